#include "GuiHandOff.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Exception.h"
#include "GuiThread.h"
#include "ToolkitX11.h"

namespace {

struct PendingCall {
    enum class State { Queued, Running, Ran, Dropped };

    std::function<void()> call;
    State state = State::Queued;
    std::exception_ptr error;
};

struct HandOffState {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool closed_for_good = false;
    std::vector<std::shared_ptr<PendingCall>> queued;
};

// Never destroyed: a thread may still wait here while the process exits.
HandOffState& State() {
    static auto* state = new HandOffState;
    return *state;
}

bool StillQueued(const std::shared_ptr<PendingCall>& pending) {
    std::lock_guard lock(State().mutex);
    return pending->state == PendingCall::State::Queued;  // Else dropped when the hand-off closed.
}

// --- Input that came first ---------------------------------------------------

// A mark sent to ourselves through the X server: it comes back behind every
// event the server had sent us before it, and the toolkit's reader thread
// hands events on in order, so once the mark has been seen on the GUI thread
// all earlier input has been taken from the connection.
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

// User input that reached the display before the call goes first: a click
// on a button that closes the window must not be swallowed by a modal box
// the call is about to show.
void TakeInputThatCameFirst() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    if (xcb_connection_t* connection = ToolkitX11Connection()) {
        // One per application; the application's connection goes with it.
        static QPointer<QCoreApplication> made_for;
        static X11Mark* mark = nullptr;
        if (made_for != QCoreApplication::instance()) {
            mark = new X11Mark(connection);
            made_for = QCoreApplication::instance();
        }
        mark->RoundTrip();
        return;
    }
    // Elsewhere the platform's own round trip is all there is.
    QGuiApplication::sync();
}

// --- Input after a dismissal -------------------------------------------------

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

// Holds the window system's input to windows from a notice's dismissal until
// the call that showed it has returned, then delivers it in the order it
// came. GUI thread only.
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
        // An event may lead to another call whose notice, dismissed, holds
        // input again: what is left then waits for that call.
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
            !IsUserInput(event->type())) {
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

void RunOnGuiThread(const std::shared_ptr<PendingCall>& pending) {
    HandOffState& state = State();
    if (!StillQueued(pending)) {
        return;
    }
    TakeInputThatCameFirst();
    {
        std::lock_guard lock(state.mutex);
        if (pending->state != PendingCall::State::Queued) {
            return;  // The input closed the hand-off.
        }
        pending->state = PendingCall::State::Running;
        std::erase(state.queued, pending);
    }
    InputGate& gate = Gate();
    const int depth = ++gate.depth;
    std::exception_ptr error;
    try {
        pending->call();
    } catch (...) {
        error = std::current_exception();
    }
    --gate.depth;
    {
        std::lock_guard lock(state.mutex);
        pending->error = error;
        pending->state = PendingCall::State::Ran;
        state.changed.notify_all();
    }
    gate.ReleaseAfter(depth);
}

// The hand-off as the thread class sees it.
class QtGuiThread final : public GuiThread {
  public:
    bool IsCurrent() const override { return GuiHandOff::OnGuiThread(); }
    bool Run(const std::function<void()>& call) override { return GuiHandOff::Run(call); }
    void ServeUntil(const std::function<bool()>& done) override { GuiHandOff::ServeUntil(done); }
};

}  // namespace

namespace GuiHandOff {

bool OnGuiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && application->thread() == QThread::currentThread();
}

bool Run(const std::function<void()>& call) {
    HandOffState& state = State();
    std::unique_lock lock(state.mutex);
    if (!state.open) {
        if (!state.closed_for_good) {
            throw Exception(
                "Synchronize needs the application object: call Application->Initialize() first");
        }
        return false;
    }
    if (OnGuiThread()) {
        lock.unlock();
        call();
        return true;
    }
    auto pending = std::make_shared<PendingCall>();
    pending->call = call;
    state.queued.push_back(pending);
    state.changed.notify_all();  // A GUI thread in ServeUntil takes it.
    // Posted while holding the lock: Close() takes it before the application
    // goes, so the application is alive here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [pending] { RunOnGuiThread(pending); }, Qt::QueuedConnection);
    state.changed.wait(lock, [&pending] {
        return pending->state == PendingCall::State::Ran ||
               pending->state == PendingCall::State::Dropped;
    });
    if (pending->state == PendingCall::State::Dropped) {
        return false;
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    return true;
}

void ServeUntil(const std::function<bool()>& done) {
    HandOffState& state = State();
    while (!done()) {
        std::shared_ptr<PendingCall> next;
        {
            std::unique_lock lock(state.mutex);
            state.changed.wait_for(lock, std::chrono::milliseconds(1),
                                   [&state] { return !state.queued.empty(); });
            if (!state.queued.empty()) {
                next = state.queued.front();
            }
        }
        if (next != nullptr) {
            RunOnGuiThread(next);
        }
    }
}

void HoldInputUntilTheCallReturns() {
    if (!OnGuiThread()) {
        return;
    }
    InputGate& gate = Gate();
    if (gate.depth > 0) {
        gate.HoldUntilDepth(gate.depth);
    }
}

std::size_t Queued() {
    HandOffState& state = State();
    std::lock_guard lock(state.mutex);
    return state.queued.size();
}

void Open() {
    static auto* gui_thread = new QtGuiThread;
    ProvideGuiThread(*gui_thread);
    HandOffState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.closed_for_good) {
        state.open = true;
    }
}

void Close() {
    HandOffState& state = State();
    std::lock_guard lock(state.mutex);
    state.open = false;
    state.closed_for_good = true;
    for (const auto& pending : state.queued) {
        pending->state = PendingCall::State::Dropped;
    }
    state.queued.clear();
    state.changed.notify_all();
}

bool IsOpen() {
    HandOffState& state = State();
    std::lock_guard lock(state.mutex);
    return state.open;
}

}  // namespace GuiHandOff
