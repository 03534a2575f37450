// Watching the X server: every map of a top-level window with the time its
// MapNotify arrived, titles and pids read as they are asked for, focus and
// geometry, and XTest input. The tests' harness watches windows too (in
// Python); this one is here because a trial times what it sees to the
// tenth of a millisecond, on the same clock as the input it sends.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "damage.h"

namespace driver {

struct Mapping {
    Window window;
    double at;
    bool late;  // Already mapped when we first saw it: `at` is an upper bound.
};

class Screen {
  public:
    Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen();

    // Handles what has arrived, waiting at most until `deadline` for more,
    // then calls the batch watcher if there is one.
    void Pump(double deadline);
    // Called after each batch of events: what follows a window's drawing.
    void WatchBatches(std::function<void()> watcher) { batch_watcher_ = std::move(watcher); }
    bool WaitUntil(const std::function<bool()>& done, double timeout_ms);

    // The next window mapped after mapping number `from` whose title is
    // `title` and that belongs to `pid`.
    std::optional<Mapping> MappedSince(std::size_t from, const std::string& title, pid_t pid);
    std::optional<Mapping> WaitMapped(std::size_t from, const std::string& title, pid_t pid,
                                      double timeout_ms);
    std::size_t MappingCount() const { return mappings_.size(); }
    bool IsMapped(Window window);

    Window Focus();
    bool HasFocus(Window window) { return Focus() == window; }
    // Asks the window manager to give `window` the keyboard, as a pager would.
    void Activate(Window window);

    // The client area in root coordinates.
    XRectangle ClientGeometry(Window window);
    // _NET_FRAME_EXTENTS (left, right, top, bottom), or nothing.
    std::vector<long> FrameExtents(Window window);

    // `window` as it is now, with the last drawing to it since `since`.
    Shot Capture(Window window, double since);
    // Whether it was drawn to since `since` and after `shot` was read.
    bool DrawnAfter(Window window, const Shot& shot, double since) const {
        return damage_->DrawnAfter(window, shot.serial, since);
    }

    void MovePointer(int x, int y);
    void Click();
    void Press(bool down);
    void PressKey(unsigned long keysym);
    void PressReturn();
    void Flush();
    void Sync();

  private:
    struct Tracked {
        bool mapped = false;
        bool gone = false;
        double unmapped_at = 0;
        std::optional<std::string> title;
        std::optional<long> pid;
    };

    void Handle(const XEvent& event, double arrived);
    void CatchUp();
    std::string Title(Window window);
    // The 32-bit values of a property when it has exactly `count` of them.
    std::vector<long> Cardinals(Window window, Atom property, long count);

    Display* display_ = nullptr;
    Window root_ = None;
    Atom net_wm_name_ = None;
    Atom net_wm_pid_ = None;
    Atom utf8_string_ = None;
    Atom net_frame_extents_ = None;
    std::unique_ptr<DamageLog> damage_;
    std::function<void()> batch_watcher_;
    bool in_batch_watcher_ = false;
    std::map<Window, Tracked> windows_;
    std::vector<Window> unchecked_;
    std::vector<Mapping> mappings_;
};

}  // namespace driver
