/*
 * Follows top-level windows through X events and sends input over the same connection. Pump and
 * Capture drain the queue into Handle, which updates windows_ and appends to mappings_, and passes
 * what it does not know to the damage log. Callers take MappingCount before they cause a window,
 * then look for mappings from that index on. State such as IsMapped moves on just when events are
 * handled, so waiting has to go through Pump, as WaitUntil does. Input requests stay in Xlib's
 * buffer until something flushes it.
 */
#include "screen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include "driver.h"

namespace driver {
namespace {

// Windows that go while we ask about them are no error for us.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Screen::Screen() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        Fail("cannot open the X display");
    }
    // Xlib's default handler ends the process on a protocol error, which a window closing at the
    // wrong moment would cause.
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
    damage_ = std::make_unique<DamageLog>(display_);
    // Creation of the root's children is reported from here on; the XSync makes sure the server
    // knows before the constructor returns.
    XSelectInput(display_, root_, SubstructureNotifyMask | PropertyChangeMask);
    XSync(display_, False);
}

Screen::~Screen() { XCloseDisplay(display_); }

void Screen::Pump(double deadline) {
    if (XPending(display_) == 0) {
        const double wait = deadline - Now();
        if (wait <= 0) {
            return;
        }
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // Rounded up, since a wait of 0.4 ms cut to 0 would make poll return at once and the
        // caller spin.
        poll(&fd, 1, static_cast<int>(wait) + 1);
    }
    // The whole batch shares one time, taken before any handling, so slow handling does not make
    // later events look later.
    const double arrived = Now();
    bool handled = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event, arrived);
        handled = true;
    }
    // Runs after the queue is drained, because it asks the server about each new window and waits
    // for the replies.
    CatchUp();
    // The watcher reads windows, which pumps again: not from inside itself.
    if (handled && batch_watcher_ && !in_batch_watcher_) {
        in_batch_watcher_ = true;
        batch_watcher_();
        in_batch_watcher_ = false;
    }
}

// Reads the window between two drains of the queue. Events already waiting are stamped with the
// time before the read, those that came with the reply with the time after it. The serial from the
// read then picks the last drawing the image can contain; if there is none since `since`, the shot
// takes the time of the read and is marked late.
Shot Screen::Capture(Window window, double since) {
    Shot shot;
    const double before = Now();
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event, before);
    }
    shot.image = damage_->Read(window, shot.serial);
    // The drawing reported while the reply was on its way arrived with it.
    const double read_at = Now();
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event, read_at);
    }
    const std::optional<double> drawn = damage_->LastBefore(window, shot.serial, since);
    shot.drawn_at = drawn ? *drawn : read_at;
    shot.late = !drawn;
    return shot;
}

bool Screen::WaitUntil(const std::function<bool()>& done, double timeout_ms) {
    const double deadline = Now() + timeout_ms;
    // The condition is tested before the clock, so a timeout of 0 still tests it once.
    while (!done()) {
        if (Now() >= deadline) {
            return false;
        }
        Pump(deadline);
    }
    return true;
}

// Titles and pids are fetched on the first look and kept until a title change clears them, so
// repeated calls from WaitMapped cost few round trips. A window that states no pid matches on its
// title alone.
std::optional<Mapping> Screen::MappedSince(std::size_t from, const std::string& title, pid_t pid) {
    for (std::size_t i = from; i < mappings_.size(); ++i) {
        Tracked& window = windows_[mappings_[i].window];
        if (!window.title) {
            window.title = Title(mappings_[i].window);
            const std::vector<long> owner = Cardinals(mappings_[i].window, net_wm_pid_, 1);
            window.pid = owner.empty() ? std::nullopt : std::optional<long>(owner[0]);
        }
        if (*window.title == title && (!window.pid || *window.pid == pid)) {
            return mappings_[i];
        }
    }
    return std::nullopt;
}

std::optional<Mapping> Screen::WaitMapped(std::size_t from, const std::string& title, pid_t pid,
                                          double timeout_ms) {
    std::optional<Mapping> found;
    // Each test overwrites `found`, so after a timeout it is empty.
    WaitUntil([&] { return (found = MappedSince(from, title, pid)).has_value(); }, timeout_ms);
    return found;
}

bool Screen::IsMapped(Window window) {
    const auto it = windows_.find(window);
    return it != windows_.end() && it->second.mapped && !it->second.gone;
}

Window Screen::Focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

void Screen::Activate(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication 2 marks the request as coming from a pager, in the window manager's
    // protocol.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the substructure masks, which is where a window manager listens; it is
    // a request, so callers must still wait for the focus.
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
}

XRectangle Screen::ClientGeometry(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = None;
    // The position in the attributes is relative to the parent, which is a frame once the window
    // manager has reparented the window; translating the window's own origin gives root
    // coordinates.
    XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
    return {static_cast<short>(x), static_cast<short>(y),
            static_cast<unsigned short>(attributes.width),
            static_cast<unsigned short>(attributes.height)};
}

std::vector<long> Screen::FrameExtents(Window window) {
    return Cardinals(window, net_frame_extents_, 4);
}

// Screen -1 stands for the one the pointer is on; x and y are absolute.
void Screen::MovePointer(int x, int y) { XTestFakeMotionEvent(display_, -1, x, y, CurrentTime); }

// Both halves go into the buffer together, so one flush sends the whole click.
void Screen::Click() {
    Press(true);
    Press(false);
}

void Screen::Press(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
}

void Screen::PressKey(unsigned long keysym) {
    const KeyCode key = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
}

void Screen::PressReturn() { PressKey(XK_Return); }

void Screen::Flush() { XFlush(display_); }

void Screen::Sync() { XSync(display_, False); }

void Screen::Handle(const XEvent& event, double arrived) {
    switch (event.type) {
        case CreateNotify:
            if (event.xcreatewindow.parent == root_) {
                // Openbox's frames come here too; watching them is harmless.
                XSelectInput(display_, event.xcreatewindow.window,
                             StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
                damage_->Watch(event.xcreatewindow.window);
                windows_[event.xcreatewindow.window] = Tracked{};
                // Left for CatchUp, as the window may have been mapped before the selection above
                // took effect.
                unchecked_.push_back(event.xcreatewindow.window);
            }
            break;
        case MapNotify: {
            // The client's own map, seen both on it and (before any
            // reparenting) on the root: the first one counts.
            const auto it = windows_.find(event.xmap.window);
            // The flag drops the second report of the same map; after an unmap it is false again,
            // so a window shown anew gets a new mapping.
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
                // The next MappedSince reads the title again, and the pid with it. This matters
                // for programs that name a window after creating it.
                it->second.title.reset();
            }
            break;
        }
        default:
            damage_->Handle(event, arrived);
            break;
    }
}

// A window may have been mapped before our interest in it reached the
// server; such a map is recorded now and marked late.
void Screen::CatchUp() {
    if (unchecked_.empty()) {
        return;
    }
    std::vector<Window> windows;
    // Empties the member list, so each new window is checked once.
    windows.swap(unchecked_);
    for (Window window : windows) {
        XWindowAttributes attributes{};
        // The window is already destroyed; there is nothing to record.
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

// Prefers the UTF-8 title and falls back to WM_NAME. A missing property comes back with format 0,
// which leads to the fallback. The length of 1024 counts 32-bit units, so up to 4096 bytes are
// read.
std::string Screen::Title(Window window) {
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

std::vector<long> Screen::Cardinals(Window window, Atom property, long count) {
    Atom type = None;
    int format = 0;
    unsigned long got = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display_, window, property, 0, count, False, XA_CARDINAL, &type, &format,
                           &got, &left, &data) == Success &&
        got == static_cast<unsigned long>(count) && format == 32) {
        // Xlib hands out 32-bit items as an array of long, even where long has 64 bits, hence the
        // cast. The check on `got` keeps the copy within the data.
        const auto* first = reinterpret_cast<const long*>(data);
        values.assign(first, first + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

}  // namespace driver
