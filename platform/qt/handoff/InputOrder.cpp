#include "InputOrder.h"

#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "GuiHandOff.h"
#include "x11/ToolkitX11.h"

namespace {

// A mark sent to ourselves through the X server: it comes back behind every
// event the server had sent us before it, and the toolkit's reader thread
// hands events on in order, so once the mark has been seen on the GUI thread
// all earlier input has been taken from the connection. QGuiApplication::sync()
// alone does not do it: its round trip ends once the reply is read, while
// input that came before the reply may still wait for the reader thread
// (without the mark stress.value1_then_exit fails on two busy cores, with
// Qt 6.4 and 6.8 alike).
class X11Mark : public QAbstractNativeEventFilter {
  public:
    explicit X11Mark(xcb_connection_t* connection) : connection_(connection) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window_ = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    // Sends a mark and returns once it has come back, or the connection has
    // broken (the toolkit then ends the program).
    void RoundTrip() {
        const std::uint32_t mark = ++sent_;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_;
        message.type = XCB_ATOM_CARDINAL;
        message.data.data32[0] = mark;
        // No event mask: the event goes to the window's creator, which is us.
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
        // The reader thread wakes the loop as it hands the mark on.
        while (seen_ < mark && xcb_connection_has_error(connection_) == 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The earlier events now wait as the window system's, and sync() ends
        // by delivering all of those.
        QGuiApplication::sync();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (client->window != window_) {
            return false;
        }
        seen_ = std::max(seen_, client->data.data32[0]);
        return true;
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    std::uint32_t sent_ = 0;
    std::uint32_t seen_ = 0;
};

// What follows a notice's answer.

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

// The modal window on screen and the windows it owns (a menu it opens, say),
// whose input is never held: a box the call shows must be answerable.
bool IsTheModalWindow(const QWindow& window) {
    const QWindow* modal = QGuiApplication::modalWindow();
    return modal != nullptr && (&window == modal || modal->isAncestorOf(&window));
}

// Holds the window system's input to windows from a notice's answer until
// the call that showed it has returned, then delivers it in the order it
// came.
class InputGate : public QObject {
  public:
    // The depth of handed-over calls running on the GUI thread, one inside
    // another's modal box.
    int depth = 0;

    void HoldUntilDepth(int call_depth) {
        if (hold_depth_ == 0 || call_depth < hold_depth_) {
            if (hold_depth_ == 0) {
                QCoreApplication::instance()->installEventFilter(this);
            }
            hold_depth_ = call_depth;
        }
    }

    // After the call at `call_depth` has returned.
    void ReleaseAfter(int call_depth) {
        if (hold_depth_ == 0 || call_depth > hold_depth_) {
            return;
        }
        hold_depth_ = 0;
        QCoreApplication::instance()->removeEventFilter(this);
        // An event may lead to another call whose notice holds input again:
        // what is left then waits for that call.
        while (!held_.empty() && hold_depth_ == 0) {
            auto [receiver, event] = std::move(held_.front());
            held_.erase(held_.begin());
            if (receiver != nullptr) {
                QCoreApplication::sendEvent(receiver, event.get());
            }
        }
    }

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (hold_depth_ == 0 || !receiver->isWindowType() || !event->spontaneous() ||
            !IsUserInput(event->type()) || IsTheModalWindow(*static_cast<QWindow*>(receiver))) {
            return false;
        }
        held_.emplace_back(receiver, std::unique_ptr<QEvent>(event->clone()));
        return true;
    }

  private:
    int hold_depth_ = 0;  // 0: input passes.
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

InputGate& Gate() {
    static auto* gate = new InputGate;
    return *gate;
}

// The buttons that went down and are not up again, in the order they went
// down; while there are any, the window system's input makes their animated
// clicks first.
class AnimatedClicks : public QObject {
  public:
    void Add(QAbstractButton& button) {
        if (std::find(down_.begin(), down_.end(), &button) != down_.end()) {
            return;
        }
        if (down_.empty()) {
            QCoreApplication::instance()->installEventFilter(this);
        }
        down_.emplace_back(&button);
        QObject::connect(
            &button, &QAbstractButton::released, this,
            [this, &button] { std::erase(down_, &button); }, Qt::SingleShotConnection);
    }

    // The click of each button whose animated click is still to come, made
    // now by the event its timer would send, in the order they went down. A
    // button held down by the pointer or a key has no such timer and stays.
    void MakeNow() {
        std::vector<QPointer<QAbstractButton>> down = std::exchange(down_, {});
        for (const QPointer<QAbstractButton>& button : down) {
            if (button == nullptr) {
                continue;
            }
            if (const int timer = ClickTimer(*button); timer != 0) {
                QTimerEvent event(timer);
                QCoreApplication::sendEvent(button, &event);
            } else if (button->isDown()) {
                down_.push_back(button);
            }
        }
        if (down_.empty()) {
            QCoreApplication::instance()->removeEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (receiver->isWindowType() && event->spontaneous() && IsUserInput(event->type())) {
            MakeNow();
        }
        return false;
    }

  private:
    // animateClick()'s timer: the one of 100 ms on a button that is down.
    static int ClickTimer(QAbstractButton& button) {
        if (!button.isDown()) {
            return 0;
        }
        for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(&button)) {
            if (timer.interval == 100) {
                return timer.timerId;
            }
        }
        return 0;
    }

    std::vector<QPointer<QAbstractButton>> down_;
};

AnimatedClicks& Animated() {
    static auto* clicks = new AnimatedClicks;
    return *clicks;
}

}  // namespace

namespace InputOrder {

void TakeEarlierInput() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    if (xcb_connection_t* connection = ToolkitX11Connection()) {
        // One per application; the application's connection goes with it.
        static QPointer<QCoreApplication> made_for;
        static std::unique_ptr<X11Mark> mark;
        if (made_for != QCoreApplication::instance()) {
            mark = std::make_unique<X11Mark>(connection);
            made_for = QCoreApplication::instance();
        }
        mark->RoundTrip();
    } else {
        // Elsewhere the platform's own round trip is all there is.
        QGuiApplication::sync();
    }
    Animated().MakeNow();
}

int CallBegins() { return ++Gate().depth; }

void ButtonDown(QAbstractButton& button) { Animated().Add(button); }

void CallReturned(int depth) {
    InputGate& gate = Gate();
    --gate.depth;
    gate.ReleaseAfter(depth);
}

void HoldFromTheAnswer() {
    if (!GuiHandOff::OnGuiThread()) {
        return;
    }
    InputGate& gate = Gate();
    if (gate.depth > 0) {
        gate.HoldUntilDepth(gate.depth);
    }
}

}  // namespace InputOrder
