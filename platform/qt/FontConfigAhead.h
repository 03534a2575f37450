// Reading the font configuration on a thread of its own at start-up.
#pragma once

#include <thread>

// Loading fontconfig's configuration (its XML files and the font caches it
// maps) takes a few milliseconds, and Qt would do it on the GUI thread when
// the first window is drawn. Read here on a thread of its own while the
// window is made and shown, it is ready by then. The thread runs at the idle
// level (SCHED_IDLE, or nice 19 where the thread could not leave that), so
// that on a busy or single-CPU machine it mostly takes time the GUI thread
// leaves.
class FontConfigAhead {
  public:
    // Starts reading; with no thread to spare, Qt reads it when first needed.
    FontConfigAhead();
    FontConfigAhead(const FontConfigAhead&) = delete;
    FontConfigAhead& operator=(const FontConfigAhead&) = delete;
    // Waits until the reading has ended.
    ~FontConfigAhead();

  private:
    std::thread reader_;
};
