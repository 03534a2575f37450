#include "GuiHandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "Exception.h"
#include "GuiThread.h"
#include "InputOrder.h"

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

void RunOnGuiThread(const std::shared_ptr<PendingCall>& pending) {
    HandOffState& state = State();
    if (!StillQueued(pending)) {
        return;
    }
    InputOrder::TakeEarlierInput();
    {
        std::lock_guard lock(state.mutex);
        if (pending->state != PendingCall::State::Queued) {
            return;  // The input closed the hand-off.
        }
        pending->state = PendingCall::State::Running;
        std::erase(state.queued, pending);
    }
    const int depth = InputOrder::CallBegins();
    std::exception_ptr error;
    try {
        pending->call();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(state.mutex);
        pending->error = error;
        pending->state = PendingCall::State::Ran;
        state.changed.notify_all();
    }
    InputOrder::CallReturned(depth);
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
