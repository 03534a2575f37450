#include "PriorityKeeper.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "ThreadNames.h"
#include "ThreadPriority.h"

namespace {

// Nobody waits for the answer, so this only stops a RealtimeKit that never
// answers from keeping a thread for ever; the bus's own default for a call.
constexpr std::chrono::milliseconds kRealtimeKitPatience{25000};

}  // namespace

void PriorityKeeper::Apply(TThreadPriority priority, int kernel_thread_id) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return;
    }
    priority_ = priority;
    kernel_thread_id_ = kernel_thread_id;
    const ThreadScheduling got = ApplyThreadPriority(priority, kernel_thread_id);
    if (asking_) {
        changed_ = true;  // The asking thread applies it again after its answer.
        return;
    }
    if (!RealtimeKitMayRaise(priority, got)) {
        return;
    }
    try {
        std::thread asker([keeper = shared_from_this()] { keeper->AskUntilCurrent(); });
        NameThread(asker, kRealtimeKitAskerName);
        asker.detach();
        asking_ = true;
    } catch (const std::system_error&) {
        // No thread to ask on: the thread keeps what it could take itself,
        // as it does when RealtimeKit is missing.
    }
}

void PriorityKeeper::End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
}

void PriorityKeeper::AskUntilCurrent() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const TThreadPriority priority = priority_;
        const int kernel_thread_id = kernel_thread_id_;
        changed_ = false;
        lock.unlock();
        AskRealtimeKit(priority, kernel_thread_id, kRealtimeKitPatience);
        lock.lock();
        if (ended_ || !changed_) {
            break;
        }
        // Applied again while RealtimeKit was answering, whose answer may
        // have undone it: the latest priority is applied over the answer.
        const ThreadScheduling got = ApplyThreadPriority(priority_, kernel_thread_id_);
        if (!RealtimeKitMayRaise(priority_, got)) {
            break;
        }
    }
    asking_ = false;
}
