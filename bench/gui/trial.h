// One trial: start a program, time its window to its map and to its
// drawing, then (unless only the
// start-up is wanted) its memory, idle CPU, clicks and hand-overs, and end
// it with EXIT as a person would.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "screen.h"

namespace driver {

struct Options {
    std::string program;
    std::vector<std::string> args;
    std::string main_title = "Form1";
    std::string notice_title = "request-worker";
    std::string bare;  // The bare poll loop, measured beside the program's idle time.
    std::string log = "/dev/null";
    bool startup_only = false;
    double settle_ms = 1000;
    double idle_ms = 10000;
    int clicks = 50;
    int handovers = 20;
    double gap_ms = 450;  // Longer than Qt's double-click interval.
    double timeout_ms = 3000;
    // A notice counts as settled, and is read for the last time, once
    // nothing has been drawn to it for this long.
    double quiet_ms = 100;
    std::string dump;    // A directory for the images judged, to check the judging.
    bool trace = false;  // Steps with their clock times on stderr, to line up with the program's.
};

class Trial {
  public:
    Trial(Screen& screen, const Options& options, Report& report)
        : screen_(screen), options_(options), report_(report) {}

    // 0 when the program ended with status 0 after EXIT.
    int Run();

  private:
    void Idle(double ms);
    void MeasureMemoryAndIdle();
    void MeasureClicks();
    void MeasureHandOvers();
    void FocusFirstButton();

    // Waits until the notice has the keyboard, so that Return reaches it.
    bool WaitFocus(Window notice);
    bool Dismiss(Window notice);
    void DismissOrFail(Window notice);
    // After a lost request: dismisses whatever notice still turns up.
    void Recover(std::size_t from);
    // The notice mapped after mapping number `before` (and, if `focused`,
    // holding the keyboard); when none comes it is counted in `lost`.
    std::optional<Mapping> NoticeSince(std::size_t before, int& lost, bool focused = false);
    // Sends input with `send` and times the notice that follows it to its
    // map and to its drawing, then dismisses it.
    void TimeNotice(const char* sent_step, const std::function<void()>& send,
                    const char* mapped_step, std::vector<double>& mapped,
                    std::vector<double>& drawn, int& lost);
    // When the notice first showed what it settled on, after `since`.
    double NoticeDrawn(Window notice, double since, const char* step);
    void Dump(const Image& image, const char* what);

    Screen& screen_;
    const Options& options_;
    Report& report_;
    pid_t pid_ = -1;
    Window main_ = None;
    int client_x_ = 0;
    int client_y_ = 0;
    double drawn_at_ = 0;  // The main window's first complete drawing.
    int dumped_ = 0;
};

}  // namespace driver
