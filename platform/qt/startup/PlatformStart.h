// The toolkit's start on a display, watched: Qt chooses the platform
// (QT_QPA_PLATFORM, else the session's own), and aborts the process when
// none of those it tries will start.
#pragma once

// From before the application object is made until the first window is on
// its way to the screen (some platforms fail only then), what Qt says is
// held back. Should Qt give up meanwhile, the program ends with one line on
// standard error saying what Qt tried and why it failed, and status 1, where
// Qt would abort: an exception cannot pass through Qt's own start, so the
// watch ends the process itself. As the watch ends, what Qt said is passed
// on as it came. One a process; any thread's messages.
class PlatformStart {
  public:
    PlatformStart();
    ~PlatformStart();

    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;
};
