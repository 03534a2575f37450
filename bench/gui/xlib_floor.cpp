// The floor under the GUI benchmark's click and hand-over times: the same
// window, buttons, worker and notice as request-worker, on bare Xlib with no
// toolkit. What it takes from a click to a mapped notice is what the machine,
// the X server and the window manager cost before any toolkit does any work.
//
//   bench-xlib-floor [--client-size WIDTHxHEIGHT] [--paint-delay-ms N]
//
// The frame goes to (286, 462); the client area is 229 x 282 unless told.
// With --paint-delay-ms each window is mapped at once but drawn N ms after
// it is exposed: what the benchmark's drawn times must then show.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SleepOneMillisecond.h"

namespace {

std::atomic<std::uint8_t> read_request{0};
std::atomic<std::uint8_t> write_request{0};

// The worker names its text and pokes `wake`, which the GUI loop polls beside
// the X connection; it then waits until the notice is answered.
struct HandOver {
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex lock;
    std::condition_variable answered_changed;
    const char* text = nullptr;
    bool answered = false;
    std::atomic<bool> stopping{false};
} hand_over;

void Notify(const char* text) {
    {
        const std::lock_guard<std::mutex> hold(hand_over.lock);
        if (hand_over.stopping) {
            return;
        }
        hand_over.text = text;
        hand_over.answered = false;
    }
    const std::uint64_t one = 1;
    if (write(hand_over.wake, &one, sizeof one) != sizeof one) {
        return;
    }
    std::unique_lock<std::mutex> hold(hand_over.lock);
    hand_over.answered_changed.wait(hold, [] { return hand_over.answered || hand_over.stopping; });
}

// As request-worker's worker: the strongest real-time priority allowed, or
// whatever it already has.
void Work() {
    pthread_setname_np(pthread_self(), "Thread_1");
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!hand_over.stopping) {
        if (read_request.load() == 1) {
            Notify("Read.");
            read_request.store(0);
        } else if (write_request.load() == 1) {
            Notify("Write.");
            write_request.store(0);
        }
        SleepOneMillisecond();
    }
}

struct Area {
    const char* caption;
    int x, y, width, height;
    bool Holds(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

constexpr Area kButtons[] = {
    {"Value 1", 16, 11, 89, 33}, {"Value 2", 112, 11, 89, 33}, {"EXIT", 136, 200, 81, 41}};
constexpr Area kOk = {"OK", 60, 56, 80, 30};
constexpr int kNoticeWidth = 200;
constexpr int kNoticeHeight = 100;

// A failed XSetInputFocus (the window not yet viewable) is no reason to end.
int ReportXError(Display* display, XErrorEvent* error) {
    if (error->error_code != BadMatch) {
        char text[128];
        XGetErrorText(display, error->error_code, text, sizeof text);
        std::fprintf(stderr, "bench-xlib-floor: X error: %s\n", text);
    }
    return 0;
}

double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class Gui {
  public:
    Gui(Display* display, int width, int height, double paint_delay_ms)
        : display_(display), paint_delay_ms_(paint_delay_ms) {
        root_ = DefaultRootWindow(display_);
        gc_ = DefaultGC(display_, DefaultScreen(display_));
        font_ = XLoadQueryFont(display_, "fixed");
        if (font_ != nullptr) {
            XSetFont(display_, gc_, font_->fid);
        }
        main_ = MakeWindow(286, 462, width, height, "Form1");
        XSizeHints size{};
        size.flags = USPosition | PPosition | PSize | PWinGravity;
        size.x = 286;
        size.y = 462;
        size.width = width;
        size.height = height;
        size.win_gravity = NorthWestGravity;
        XSetWMNormalHints(display_, main_, &size);
        XMapWindow(display_, main_);
    }

    // Runs until EXIT or the window manager's close.
    void Run() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {hand_over.wake, POLLIN, 0}};
        while (running_) {
            while (running_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                Handle(event);
            }
            DrawDue();
            if (!running_ || poll(fds, 2, PollTimeout()) < 0) {
                continue;
            }
            std::uint64_t count = 0;
            if ((fds[1].revents & POLLIN) != 0 &&
                read(hand_over.wake, &count, sizeof count) == sizeof count) {
                const char* text = nullptr;
                {
                    const std::lock_guard<std::mutex> hold(hand_over.lock);
                    text = hand_over.text;
                }
                ShowNotice(text);
            }
        }
    }

  private:
    // Exposures drawn late, each at its time.
    void DrawLater(Window window) {
        for (const auto& due : due_) {
            if (due.first == window) {
                return;
            }
        }
        due_.emplace_back(window, NowMs() + paint_delay_ms_);
    }

    void DrawDue() {
        const double now = NowMs();
        std::vector<std::pair<Window, double>> later;
        for (const auto& due : due_) {
            if (due.second <= now) {
                Draw(due.first);
            } else {
                later.push_back(due);
            }
        }
        due_.swap(later);
        XFlush(display_);
    }

    int PollTimeout() const {
        if (due_.empty()) {
            return -1;
        }
        double first = due_.front().second;
        for (const auto& due : due_) {
            first = std::min(first, due.second);
        }
        return std::max(0, static_cast<int>(first - NowMs()) + 1);
    }

    Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

    void SetAtoms(Window window, const char* property, std::initializer_list<Atom> values) {
        XChangeProperty(display_, window, Intern(property), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.begin()),
                        static_cast<int>(values.size()));
    }

    Window MakeWindow(int x, int y, int width, int height, const char* title) {
        const int screen = DefaultScreen(display_);
        const Window window =
            XCreateSimpleWindow(display_, root_, x, y, width, height, 0,
                                BlackPixel(display_, screen), WhitePixel(display_, screen));
        XSelectInput(display_, window,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                         StructureNotifyMask);
        XStoreName(display_, window, title);
        XChangeProperty(display_, window, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                        static_cast<int>(std::strlen(title)));
        const long pid = getpid();
        XChangeProperty(display_, window, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        char name[] = "bench-xlib-floor";
        char class_name[] = "Bench-xlib-floor";
        XClassHint class_hint{name, class_name};
        XSetClassHint(display_, window, &class_hint);
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(display_, window, &hints);
        Atom protocols[] = {Intern("WM_DELETE_WINDOW")};
        XSetWMProtocols(display_, window, protocols, 1);
        return window;
    }

    void ShowNotice(const char* text) {
        if (notice_ != None || text == nullptr) {
            return;
        }
        text_ = text;
        notice_ = MakeWindow(0, 0, kNoticeWidth, kNoticeHeight, "request-worker");
        XSetTransientForHint(display_, notice_, main_);
        SetAtoms(notice_, "_NET_WM_WINDOW_TYPE", {Intern("_NET_WM_WINDOW_TYPE_DIALOG")});
        SetAtoms(notice_, "_NET_WM_STATE", {Intern("_NET_WM_STATE_MODAL")});
        XMapWindow(display_, notice_);
        XFlush(display_);
    }

    void Dismiss() {
        std::erase_if(due_, [this](const auto& due) { return due.first == notice_; });
        XDestroyWindow(display_, notice_);
        XFlush(display_);
        notice_ = None;
        notice_mapped_ = false;
        {
            const std::lock_guard<std::mutex> hold(hand_over.lock);
            hand_over.answered = true;
        }
        hand_over.answered_changed.notify_one();
    }

    void Press(int button) {
        if (button == 0) {
            read_request.store(1);
        } else if (button == 1) {
            write_request.store(1);
        } else {
            running_ = false;
        }
    }

    int ButtonAt(int x, int y) const {
        for (int i = 0; i < 3; ++i) {
            if (kButtons[i].Holds(x, y)) {
                return i;
            }
        }
        return -1;
    }

    void DrawArea(Window window, const Area& area, bool focused) {
        XDrawRectangle(display_, window, gc_, area.x, area.y, area.width - 1, area.height - 1);
        if (focused) {
            XDrawRectangle(display_, window, gc_, area.x + 3, area.y + 3, area.width - 7,
                           area.height - 7);
        }
        DrawText(window, area.caption, area.x + area.width / 2, area.y + area.height / 2);
    }

    void DrawText(Window window, const char* text, int center_x, int center_y) {
        const int length = static_cast<int>(std::strlen(text));
        const int width = font_ != nullptr ? XTextWidth(font_, text, length) : 0;
        const int shift = font_ != nullptr ? (font_->ascent - font_->descent) / 2 : 0;
        XDrawString(display_, window, gc_, center_x - width / 2, center_y + shift, text, length);
    }

    void Draw(Window window) {
        XClearWindow(display_, window);
        if (window == main_) {
            for (int i = 0; i < 3; ++i) {
                DrawArea(main_, kButtons[i], i == focused_);
            }
        } else if (window == notice_) {
            DrawText(notice_, text_, kNoticeWidth / 2, 30);
            DrawArea(notice_, kOk, true);
        }
    }

    void Handle(XEvent& event) {
        const Window window = event.xany.window;
        // The notice is modal once it is on the screen. Not before: the
        // driver's keys, sent in one batch, can reach us a millisecond apart,
        // after the worker has already asked for the notice.
        const bool on_main = window == main_ && !notice_mapped_;
        switch (event.type) {
            case Expose:
                if (event.xexpose.count == 0) {
                    if (paint_delay_ms_ > 0) {
                        DrawLater(window);
                    } else {
                        Draw(window);
                    }
                }
                break;
            case MapNotify:
                // Openbox gives a dialog for the focused window the keyboard by
                // itself; this covers a main window that had lost it.
                if (window == notice_) {
                    notice_mapped_ = true;
                    XSetInputFocus(display_, notice_, RevertToParent, CurrentTime);
                }
                break;
            case ButtonPress:
                if (on_main && event.xbutton.button == Button1) {
                    pressed_ = ButtonAt(event.xbutton.x, event.xbutton.y);
                    if (pressed_ >= 0 && pressed_ != focused_) {
                        focused_ = pressed_;
                        Draw(main_);
                    }
                }
                break;
            case ButtonRelease:
                if (event.xbutton.button != Button1) {
                    break;
                }
                if (on_main && pressed_ >= 0 &&
                    ButtonAt(event.xbutton.x, event.xbutton.y) == pressed_) {
                    Press(pressed_);
                } else if (window == notice_ && kOk.Holds(event.xbutton.x, event.xbutton.y)) {
                    Dismiss();
                }
                pressed_ = -1;
                break;
            case KeyPress: {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                if (window == notice_ && (key == XK_Return || key == XK_KP_Enter ||
                                          key == XK_space || key == XK_Escape)) {
                    Dismiss();
                } else if (on_main && key == XK_Tab) {
                    focused_ = (focused_ + ((event.xkey.state & ShiftMask) != 0 ? 2 : 1)) % 3;
                    Draw(main_);
                } else if (on_main && key == XK_space) {
                    Press(focused_);
                }
                break;
            }
            case ClientMessage:
                if (static_cast<Atom>(event.xclient.data.l[0]) == Intern("WM_DELETE_WINDOW")) {
                    if (window == notice_) {
                        Dismiss();
                    } else if (on_main) {
                        running_ = false;
                    }
                }
                break;
            default:
                break;
        }
    }

    Display* display_;
    double paint_delay_ms_;
    std::vector<std::pair<Window, double>> due_;
    Window root_ = None;
    GC gc_ = nullptr;
    XFontStruct* font_ = nullptr;
    Window main_ = None;
    Window notice_ = None;
    bool notice_mapped_ = false;
    const char* text_ = "";
    int focused_ = 0;
    int pressed_ = -1;
    bool running_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    int width = 229;
    int height = 282;
    double paint_delay_ms = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--client-size") {
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        } else if (std::string(argv[i]) == "--paint-delay-ms") {
            paint_delay_ms = std::atof(argv[i + 1]);
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "bench-xlib-floor: cannot open the X display\n");
        return 1;
    }
    XSetErrorHandler(ReportXError);
    Gui gui(display, width, height, paint_delay_ms);
    std::thread worker(Work);
    gui.Run();

    {
        const std::lock_guard<std::mutex> hold(hand_over.lock);
        hand_over.stopping = true;
    }
    hand_over.answered_changed.notify_all();
    worker.join();
    XCloseDisplay(display);
    return 0;
}
