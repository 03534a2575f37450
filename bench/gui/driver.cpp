// Drives one GUI program on an X display the way a person would, with XTest,
// and prints how long each step took to show on the screen. bench/gui/run
// starts the display and window manager, calls this for each trial and
// gathers the figures.
//
//   gui-bench-driver machine
//   gui-bench-driver wait-wm [--timeout-ms N]
//   gui-bench-driver trial --program PATH [--arg ARG]... [options]
//
// A trial prints one "name value..." line per figure; times in milliseconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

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
    bool trace = false;  // Steps with their clock times on stderr, to line up with the program's.
};

bool tracing = false;

void Trace(const char* step, double at) {
    if (tracing) {
        std::fprintf(stderr, "trace %.3f %s\n", at, step);
    }
}

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Windows that go while we ask about them are no error for us.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// ---- processes ------------------------------------------------------------

class Child {
  public:
    Child(const std::string& path, const std::vector<std::string>& args, const std::string& log) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ < 0) {
            Fail("fork failed");
        }
        if (pid_ == 0) {
            // Goes with the driver, however the driver ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        if (out >= 0) {
            close(out);
        }
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            Wait(5000);
        }
        if (pidfd_ >= 0) {
            close(pidfd_);
        }
    }

    pid_t Pid() const { return pid_; }

    // The exit status, or nothing when the process is still running after
    // `timeout_ms`.
    std::optional<int> Wait(double timeout_ms) {
        if (reaped_) {
            return status_;
        }
        pollfd fd{pidfd_, POLLIN, 0};
        if (pidfd_ >= 0 && poll(&fd, 1, static_cast<int>(timeout_ms)) == 0) {
            return std::nullopt;
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) {
            return std::nullopt;
        }
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    void Stop() {
        if (!reaped_) {
            kill(pid_, SIGTERM);
            if (!Wait(2000)) {
                kill(pid_, SIGKILL);
                Wait(5000);
            }
        }
    }

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Whole-process CPU time in ms: the kernel's exact figure, and utime + stime
// from /proc/<pid>/stat in clock ticks (which is what top and ps show).
struct CpuTime {
    double exact_ms = 0;
    double stat_ms = 0;
};

CpuTime ReadCpu(pid_t pid) {
    CpuTime cpu;
    clockid_t clock{};
    timespec spent{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &spent) == 0) {
        cpu.exact_ms =
            static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t after_name = line.rfind(')');
    if (after_name != std::string::npos) {
        std::istringstream fields(line.substr(after_name + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        // Fields 3..13 come before utime (14) and stime (15).
        for (int i = 3; i <= 13 && (fields >> field); ++i) {
        }
        fields >> utime >> stime;
        cpu.stat_ms =
            static_cast<double>(utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return cpu;
}

long StatusKib(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// ---- the display ------------------------------------------------------------

struct Mapping {
    Window window;
    double at;
    bool late;  // Already mapped when we first saw it: `at` is an upper bound.
};

struct Tracked {
    bool mapped = false;
    bool gone = false;
    double unmapped_at = 0;
    std::optional<std::string> title;
    std::optional<long> pid;
};

class Desktop {
  public:
    Desktop() {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            Fail("cannot open the X display");
        }
        XSetErrorHandler(IgnoreXErrors);
        root_ = DefaultRootWindow(display_);
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
            Fail("the X server has no XTEST extension");
        }
        net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
        utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
        net_frame_extents_ = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
        net_wm_check_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        XSelectInput(display_, root_, SubstructureNotifyMask | PropertyChangeMask);
        XSync(display_, False);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    ~Desktop() { XCloseDisplay(display_); }

    Display* display() const { return display_; }

    bool WindowManagerRuns() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        const bool runs = XGetWindowProperty(display_, root_, net_wm_check_, 0, 1, False, XA_WINDOW,
                                             &type, &format, &count, &left, &data) == Success &&
                          count == 1;
        if (data != nullptr) {
            XFree(data);
        }
        return runs;
    }

    // Handles what has arrived, waiting at most until `deadline` for more.
    void Pump(double deadline) {
        if (XPending(display_) == 0) {
            const double wait = deadline - Now();
            if (wait <= 0) {
                return;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(wait) + 1);
        }
        const double arrived = Now();
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            Handle(event, arrived);
        }
        CatchUp();
    }

    bool WaitUntil(const std::function<bool()>& done, double timeout_ms) {
        const double deadline = Now() + timeout_ms;
        while (!done()) {
            if (Now() >= deadline) {
                return false;
            }
            Pump(deadline);
        }
        return true;
    }

    // The next window mapped after mapping number `from` whose title is
    // `title` and that belongs to `pid`.
    std::optional<Mapping> MappedSince(std::size_t from, const std::string& title, pid_t pid) {
        for (std::size_t i = from; i < mappings_.size(); ++i) {
            Tracked& window = windows_[mappings_[i].window];
            if (!window.title) {
                window.title = Title(mappings_[i].window);
                window.pid = WindowPid(mappings_[i].window);
            }
            if (*window.title == title && (!window.pid || *window.pid == pid)) {
                return mappings_[i];
            }
        }
        return std::nullopt;
    }

    std::optional<Mapping> WaitMapped(std::size_t from, const std::string& title, pid_t pid,
                                      double timeout_ms) {
        std::optional<Mapping> found;
        WaitUntil([&] { return (found = MappedSince(from, title, pid)).has_value(); }, timeout_ms);
        return found;
    }

    std::size_t MappingCount() const { return mappings_.size(); }

    bool IsMapped(Window window) {
        const auto it = windows_.find(window);
        return it != windows_.end() && it->second.mapped && !it->second.gone;
    }

    Window Focus() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }
    bool HasFocus(Window window) { return Focus() == window; }

    // Asks the window manager to give `window` the keyboard, as a pager would.
    void Activate(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display_);
    }

    // The client area in root coordinates.
    XRectangle ClientGeometry(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
        return {static_cast<short>(x), static_cast<short>(y),
                static_cast<unsigned short>(attributes.width),
                static_cast<unsigned short>(attributes.height)};
    }

    std::vector<long> FrameExtents(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        std::vector<long> extents;
        if (XGetWindowProperty(display_, window, net_frame_extents_, 0, 4, False, XA_CARDINAL,
                               &type, &format, &count, &left, &data) == Success &&
            count == 4 && format == 32) {
            const auto* values = reinterpret_cast<const long*>(data);
            extents.assign(values, values + 4);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return extents;
    }

    void MovePointer(int x, int y) { XTestFakeMotionEvent(display_, -1, x, y, CurrentTime); }
    void Click() {
        Press(true);
        Press(false);
    }
    void Press(bool down) { XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime); }
    void PressReturn() { PressKey(XK_Return); }
    void PressKey(KeySym symbol) {
        const KeyCode key = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
    }
    void Flush() { XFlush(display_); }
    void Sync() { XSync(display_, False); }

  private:
    void Handle(const XEvent& event, double arrived) {
        switch (event.type) {
            case CreateNotify:
                if (event.xcreatewindow.parent == root_) {
                    // Openbox's frames come here too; watching them is harmless.
                    XSelectInput(display_, event.xcreatewindow.window,
                                 StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
                    windows_[event.xcreatewindow.window] = Tracked{};
                    unchecked_.push_back(event.xcreatewindow.window);
                }
                break;
            case MapNotify: {
                // The client's own map, seen both on it and (before any
                // reparenting) on the root: the first one counts.
                const auto it = windows_.find(event.xmap.window);
                if (it != windows_.end() && !it->second.mapped) {
                    it->second.mapped = true;
                    mappings_.push_back({event.xmap.window, arrived, false});
                }
                break;
            }
            case UnmapNotify: {
                const auto it = windows_.find(event.xunmap.window);
                if (it != windows_.end() && it->second.mapped) {
                    it->second.mapped = false;
                    it->second.unmapped_at = arrived;
                }
                break;
            }
            case DestroyNotify: {
                const auto it = windows_.find(event.xdestroywindow.window);
                if (it != windows_.end()) {
                    it->second.gone = true;
                    it->second.mapped = false;
                }
                break;
            }
            case PropertyNotify: {
                const auto it = windows_.find(event.xproperty.window);
                if (it != windows_.end() &&
                    (event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == net_wm_name_)) {
                    it->second.title.reset();
                }
                break;
            }
            default:
                break;
        }
    }

    // A window may have been mapped before our interest in it reached the
    // server; such a map is recorded now and marked late.
    void CatchUp() {
        if (unchecked_.empty()) {
            return;
        }
        std::vector<Window> windows;
        windows.swap(unchecked_);
        for (Window window : windows) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, window, &attributes) == 0) {
                continue;
            }
            if (attributes.map_state != IsUnmapped) {
                // Its MapNotify may be queued behind the reply; take it here.
                XEvent event;
                while (XCheckTypedWindowEvent(display_, window, MapNotify, &event)) {
                }
                Tracked& tracked = windows_[window];
                if (!tracked.mapped) {
                    tracked.mapped = true;
                    mappings_.push_back({window, Now(), true});
                }
            }
        }
    }

    std::string Title(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, window, net_wm_name_, 0, 1024, False, utf8_string_, &type,
                               &format, &count, &left, &data) == Success &&
            data != nullptr && format == 8) {
            title.assign(reinterpret_cast<const char*>(data), count);
        } else {
            char* name = nullptr;
            if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
                title = name;
                XFree(name);
            }
        }
        if (data != nullptr) {
            XFree(data);
        }
        return title;
    }

    std::optional<long> WindowPid(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        std::optional<long> pid;
        if (XGetWindowProperty(display_, window, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &left, &data) == Success &&
            count == 1 && format == 32) {
            pid = *reinterpret_cast<const long*>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return pid;
    }

    Display* display_ = nullptr;
    Window root_ = None;
    Atom net_wm_name_ = None;
    Atom net_wm_pid_ = None;
    Atom utf8_string_ = None;
    Atom net_frame_extents_ = None;
    Atom net_wm_check_ = None;
    std::map<Window, Tracked> windows_;
    std::vector<Window> unchecked_;
    std::vector<Mapping> mappings_;
};

// ---- one trial --------------------------------------------------------------

void PrintTimes(const char* name, const std::vector<double>& times) {
    std::printf("%s", name);
    for (double time : times) {
        std::printf(" %.3f", time);
    }
    std::printf("\n");
}

class Trial {
  public:
    Trial(Desktop& screen, const Options& options) : screen_(screen), options_(options) {}

    int Run() {
        const std::size_t before = screen_.MappingCount();
        const double started = Now();
        Child program(options_.program, options_.args, options_.log);
        pid_ = program.Pid();
        const std::optional<Mapping> main_window =
            screen_.WaitMapped(before, options_.main_title, pid_, options_.timeout_ms * 5);
        if (!main_window) {
            Fail("the main window \"" + options_.main_title + "\" was not mapped");
        }
        main_ = main_window->window;
        std::printf("startup_ms %.3f%s\n", main_window->at - started,
                    main_window->late ? " late" : "");
        const XRectangle client = screen_.ClientGeometry(main_);
        client_x_ = client.x;
        client_y_ = client.y;
        std::printf("client %d %d %d %d\n", client.x, client.y, client.width, client.height);
        const std::vector<long> extents = screen_.FrameExtents(main_);
        if (extents.size() == 4) {
            std::printf("frame_extents %ld %ld %ld %ld\n", extents[0], extents[1], extents[2],
                        extents[3]);
        }

        if (!options_.startup_only) {
            MeasureMemoryAndIdle();
            MeasureClicks();
            MeasureHandOvers();
            std::printf("vmrss_after_kib %ld\n", StatusKib(pid_, "VmRSS"));
        }

        // EXIT, as a person would end it.
        screen_.MovePointer(client_x_ + 176, client_y_ + 220);
        screen_.Click();
        screen_.Flush();
        const std::optional<int> status = program.Wait(options_.timeout_ms);
        std::printf("exit_status %d\n", status ? *status : -1);
        std::fflush(stdout);
        return status && *status == 0 ? 0 : 1;
    }

  private:
    void Idle(double ms) {
        const double until = Now() + ms;
        while (Now() < until) {
            screen_.Pump(until);
        }
    }

    void MeasureMemoryAndIdle() {
        std::optional<Child> bare;
        if (!options_.bare.empty()) {
            bare.emplace(options_.bare, std::vector<std::string>{}, options_.log);
        }
        Idle(options_.settle_ms);
        std::printf("vmrss_kib %ld\n", StatusKib(pid_, "VmRSS"));
        std::printf("rssanon_kib %ld\n", StatusKib(pid_, "RssAnon"));
        std::fflush(stdout);
        if (options_.idle_ms <= 0) {
            return;
        }
        const CpuTime program_before = ReadCpu(pid_);
        const CpuTime bare_before = bare ? ReadCpu(bare->Pid()) : CpuTime{};
        const double from = Now();
        Idle(options_.idle_ms);
        const CpuTime program_after = ReadCpu(pid_);
        const CpuTime bare_after = bare ? ReadCpu(bare->Pid()) : CpuTime{};
        const double span = Now() - from;
        std::printf("idle_span_ms %.3f\n", span);
        std::printf("idle_cpu_ms %.3f\n", program_after.exact_ms - program_before.exact_ms);
        std::printf("idle_stat_ms %.3f\n", program_after.stat_ms - program_before.stat_ms);
        if (bare) {
            std::printf("bare_cpu_ms %.3f\n", bare_after.exact_ms - bare_before.exact_ms);
            std::printf("bare_stat_ms %.3f\n", bare_after.stat_ms - bare_before.stat_ms);
            bare->Stop();
        }
        std::fflush(stdout);
    }

    // Waits until the notice has the keyboard, so that Return reaches it.
    bool WaitFocus(Window notice) {
        return screen_.WaitUntil([&] { return screen_.HasFocus(notice); }, options_.timeout_ms);
    }

    bool Dismiss(Window notice) {
        if (!WaitFocus(notice)) {
            return false;
        }
        screen_.PressReturn();
        screen_.Flush();
        return screen_.WaitUntil([&] { return !screen_.IsMapped(notice); }, options_.timeout_ms);
    }

    // After a lost request: dismisses whatever notice still turns up.
    void Recover(std::size_t from) {
        while (const std::optional<Mapping> late =
                   screen_.WaitMapped(from, options_.notice_title, pid_, options_.timeout_ms)) {
            from = screen_.MappingCount();
            Dismiss(late->window);
        }
    }

    void MeasureClicks() {
        std::vector<double> times;
        int lost = 0;
        screen_.MovePointer(client_x_ + 60, client_y_ + 27);
        screen_.Sync();
        for (int i = 0; i < options_.clicks; ++i) {
            Idle(options_.gap_ms);
            const std::size_t before = screen_.MappingCount();
            const double clicked = Now();
            screen_.Click();
            screen_.Flush();
            Trace("click sent", clicked);
            const std::optional<Mapping> notice =
                screen_.WaitMapped(before, options_.notice_title, pid_, options_.timeout_ms);
            if (!notice) {
                ++lost;
                Recover(before);
                continue;
            }
            Trace("notice mapped", notice->at);
            times.push_back(notice->at - clicked);
            if (!Dismiss(notice->window)) {
                Fail("a notice could not be dismissed with Return");
            }
        }
        PrintTimes("click_ms", times);
        std::printf("click_lost %d\n", lost);
        std::fflush(stdout);
    }

    // Puts the keyboard focus on "Value 1" without clicking it: pressed there,
    // released off it. The press also has openbox give the window the keyboard.
    void FocusFirstButton() {
        screen_.MovePointer(client_x_ + 60, client_y_ + 27);
        screen_.Sync();
        screen_.Press(true);
        screen_.Sync();
        screen_.MovePointer(client_x_ + 60, client_y_ + 120);
        screen_.Sync();
        screen_.Press(false);
        screen_.Sync();
    }

    void MeasureHandOvers() {
        std::vector<double> times;
        int lost = 0;
        int reactivated = 0;
        for (int i = 0; i < options_.handovers; ++i) {
            // Both buttons by the keyboard, in one batch: Space on "Value 1",
            // Tab, Space on "Value 2". Clicks cannot do it: Qt gives a button
            // release followed at once by a pointer move the move's position,
            // which loses the first click, and key events sent after pointer
            // events in one batch can overtake them.
            FocusFirstButton();
            Idle(options_.gap_ms);
            if (!screen_.WaitUntil([&] { return screen_.HasFocus(main_); }, 100)) {
                // Openbox usually gives it back on the press, but not always.
                screen_.Activate(main_);
                if (!screen_.WaitUntil([&] { return screen_.HasFocus(main_); },
                                       options_.timeout_ms)) {
                    char where[96];
                    std::snprintf(where, sizeof where, "it is on 0x%lx, the window is 0x%lx",
                                  screen_.Focus(), main_);
                    Fail(std::string("the main window did not get the keyboard back; ") + where);
                }
                ++reactivated;
            }
            std::size_t before = screen_.MappingCount();
            screen_.PressKey(XK_space);
            screen_.PressKey(XK_Tab);
            screen_.PressKey(XK_space);
            screen_.Flush();
            Trace("keys sent", Now());
            const std::optional<Mapping> read =
                screen_.WaitMapped(before, options_.notice_title, pid_, options_.timeout_ms);
            if (!read || !WaitFocus(read->window)) {
                ++lost;
                Recover(before);
                continue;
            }
            before = screen_.MappingCount();
            Trace("first notice mapped", read->at);
            const double dismissed = Now();
            screen_.PressReturn();
            screen_.Flush();
            Trace("return sent", dismissed);
            const std::optional<Mapping> write =
                screen_.WaitMapped(before, options_.notice_title, pid_, options_.timeout_ms);
            if (!write) {
                ++lost;
                Recover(before);
                continue;
            }
            Trace("second notice mapped", write->at);
            times.push_back(write->at - dismissed);
            if (!Dismiss(write->window)) {
                Fail("a notice could not be dismissed with Return");
            }
        }
        PrintTimes("handover_ms", times);
        std::printf("handover_lost %d\n", lost);
        std::printf("handover_reactivated %d\n", reactivated);
        std::fflush(stdout);
    }

    Desktop& screen_;
    const Options& options_;
    pid_t pid_ = -1;
    Window main_ = None;
    int client_x_ = 0;
    int client_y_ = 0;
};

double Number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') {
        Fail("not a number: " + text);
    }
    return value;
}

Options ParseTrial(int argc, char** argv) {
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--startup-only" || flag == "--trace") {
            (flag == "--trace" ? options.trace : options.startup_only) = true;
            continue;
        }
        if (i + 1 >= argc) {
            Fail(flag + " needs a value");
        }
        const std::string value = argv[++i];
        if (flag == "--program") {
            options.program = value;
        } else if (flag == "--arg") {
            options.args.push_back(value);
        } else if (flag == "--main-title") {
            options.main_title = value;
        } else if (flag == "--notice-title") {
            options.notice_title = value;
        } else if (flag == "--bare") {
            options.bare = value;
        } else if (flag == "--log") {
            options.log = value;
        } else if (flag == "--settle-ms") {
            options.settle_ms = Number(value);
        } else if (flag == "--idle-ms") {
            options.idle_ms = Number(value);
        } else if (flag == "--clicks") {
            options.clicks = static_cast<int>(Number(value));
        } else if (flag == "--handovers") {
            options.handovers = static_cast<int>(Number(value));
        } else if (flag == "--gap-ms") {
            options.gap_ms = Number(value);
        } else if (flag == "--timeout-ms") {
            options.timeout_ms = Number(value);
        } else {
            Fail("unknown option " + flag);
        }
    }
    if (options.program.empty()) {
        Fail("trial needs --program");
    }
    return options;
}

// How quickly this machine wakes a sleeping thread: the overshoot of a 1 ms
// sleep (as the worker sleeps) and a ping-pong between two threads. On a
// virtual machine these can dwarf everything else a notice waits for.
int MeasureMachine() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<double> overshoot;
    for (int i = 0; i < 300; ++i) {
        const double before = Now();
        timespec pause{0, 1'000'000L};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
        }
        overshoot.push_back((Now() - before - 1.0) * 1e3);
    }
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        Fail("pipe failed");
    }
    constexpr int kTrips = 300;
    std::thread echo([&] {
        char byte = 0;
        for (int i = 0; i < kTrips; ++i) {
            if (read(there[0], &byte, 1) != 1 || write(back[1], &byte, 1) != 1) {
                return;
            }
        }
    });
    std::vector<double> trips;
    for (int i = 0; i < kTrips; ++i) {
        char byte = 0;
        const double before = Now();
        if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) {
            break;
        }
        trips.push_back((Now() - before) * 1e3);
    }
    echo.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
    const auto at = [](std::vector<double> values, double rank) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[static_cast<std::size_t>(rank * (values.size() - 1))];
    };
    std::printf("sleep_overshoot_us %.1f %.1f\n", at(overshoot, 0.5), at(overshoot, 0.99));
    std::printf("thread_round_trip_us %.1f %.1f\n", at(trips, 0.5), at(trips, 0.99));
    return 0;
}

int WaitWindowManager(int argc, char** argv) {
    double timeout_ms = 10000;
    if (argc == 4 && std::string(argv[2]) == "--timeout-ms") {
        timeout_ms = Number(argv[3]);
    }
    Desktop screen;
    if (!screen.WaitUntil([&] { return screen.WindowManagerRuns(); }, timeout_ms)) {
        std::fprintf(stderr, "gui-bench-driver: no window manager came up\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "machine") {
            return MeasureMachine();
        }
        if (mode == "wait-wm") {
            return WaitWindowManager(argc, argv);
        }
        if (mode == "trial") {
            const Options options = ParseTrial(argc, argv);
            tracing = options.trace;
            Desktop screen;
            return Trial(screen, options).Run();
        }
        std::fprintf(stderr,
                     "usage: gui-bench-driver machine\n"
                     "       gui-bench-driver wait-wm [--timeout-ms N]\n"
                     "       gui-bench-driver trial --program PATH [--arg ARG]... [options]\n");
        return 2;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "gui-bench-driver: %s\n", error.what());
        return 1;
    }
}
