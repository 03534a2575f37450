// The toolkit's start on a display, watched: Qt chooses the platform
// (QT_QPA_PLATFORM, else the session's own), and aborts the process when
// none of those it tries will start.
#pragma once

// From before the application object is made until the first window is on
// its way to the screen (some platforms fail only then), the platform
// plugins' warnings are held back; everything else Qt says is passed on as
// it comes. Should Qt give up meanwhile, the program ends with one line on
// standard error saying what Qt tried and why it failed (NoDisplayWords),
// and status 1, where Qt would abort: an exception cannot pass through Qt's
// own start, so the watch ends the process itself. As the watch ends, what
// it held is passed on as it came. Where Qt is made to abort on a warning
// (QT_FATAL_WARNINGS, QT_FATAL_CRITICALS), nothing is held, so that the
// warning is said before the abort. One a process; any thread's messages.
class PlatformStart {
  public:
    PlatformStart();
    ~PlatformStart();

    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;
};
