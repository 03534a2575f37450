#include "GuiHandOff.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "Exception.h"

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

// User input that reached the display before the call goes first: a click
// on a button that closes the window must not be swallowed by a modal box
// the call is about to show.
void TakeInputThatCameFirst() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        // Takes the events, makes a round trip to the display so that all
        // input sent before it is here, and takes those too.
        QGuiApplication::sync();
    }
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
    std::exception_ptr error;
    try {
        pending->call();
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(state.mutex);
    pending->error = error;
    pending->state = PendingCall::State::Ran;
    state.changed.notify_all();
}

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

void Open() {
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
