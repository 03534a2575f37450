// The seven levels on Linux, as the README's table has them: real-time
// SCHED_FIFO 20 for time-critical where the thread may take it (root,
// CAP_SYS_NICE, RLIMIT_RTPRIO), nice values for the others, and what
// RealtimeKit grants an ordinary user. Priority 20 keeps the worker's
// millisecond as well as 99 and stays below the kernel's own real-time
// threads; it is also RealtimeKit's most by default.
//
// Nothing here fails or reports: what is not allowed falls back. A nice
// value can be raised without privilege but never lowered again, so a level
// stronger than the thread may have keeps its present nice value, and
// SCHED_IDLE is used only where the thread could leave it. What only
// RealtimeKit can give is asked for apart (AskRealtimeKit), so that the
// thread need not wait for the bus (PriorityKeeper.cpp).
#include "ThreadPriority.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "RealtimeKit.h"

namespace {

constexpr int kWeakestNice = 19;

bool SetPolicy(int tid, int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, policy, &param) == 0;
}

// A thread that RealtimeKit made real-time carries SCHED_RESET_ON_FORK, which
// only a privileged caller may clear.
bool SetNormalPolicy(int tid) {
    return SetPolicy(tid, SCHED_OTHER, 0) || SetPolicy(tid, SCHED_OTHER | SCHED_RESET_ON_FORK, 0);
}

int CurrentPolicy(int tid) { return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK; }

int CurrentNice(int tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

bool MayRaiseScheduling() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// The kernel lets a thread leave SCHED_IDLE only if it could lower its nice
// value to the present one.
bool CouldLeaveIdle(int nice) {
    rlimit limit{};
    return MayRaiseScheduling() || (getrlimit(RLIMIT_NICE, &limit) == 0 &&
                                    limit.rlim_cur >= static_cast<rlim_t>(20 - nice));
}

// Tries `wanted`, then each weaker value up to the thread's present one.
void SetStrongestNice(int tid, int wanted) {
    const int present = CurrentNice(tid);
    for (int nice = wanted; nice <= std::max(wanted, present); ++nice) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) {
            return;
        }
    }
}

bool TryRealTimeDirectly(int tid) {
    if (SetPolicy(tid, SCHED_FIFO, kTimeCriticalRealTimePriority)) {
        return true;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        const int allowed =
            static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kTimeCriticalRealTimePriority));
        return SetPolicy(tid, SCHED_FIFO, allowed);
    }
    return false;
}

// RealtimeKit refuses a process whose hard RLIMIT_RTTIME is above its
// RTTimeUSecMax (200 ms by default): the limit is what lets the kernel kill a
// real-time thread that stops blocking. It is process-wide, and the hard limit
// cannot be raised again without privilege; nothing of ours spins, the worker
// blocks in every poll.
bool LimitRealTimeRunning(RealtimeKit& kit) {
    const std::optional<std::int64_t> most = kit.RTTimeUSecMax();
    rlimit limit{};
    if (!most || *most <= 0 || getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return false;
    }
    const auto allowed = static_cast<rlim_t>(*most);
    if (limit.rlim_max <= allowed) {
        return true;
    }
    limit.rlim_cur = limit.rlim_max = allowed;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool TryRealTimeThroughRealtimeKit(int tid, RealtimeKit& kit) {
    const std::optional<std::int64_t> highest = kit.MaxRealtimePriority();
    if (!highest || *highest < 1 || !LimitRealTimeRunning(kit)) {
        return false;
    }
    const auto priority =
        static_cast<unsigned>(std::min<std::int64_t>(*highest, kTimeCriticalRealTimePriority));
    kit.MakeThreadRealtime(tid, priority);
    return CurrentThreadScheduling(tid).IsRealTime();
}

// RealtimeKit's nice, when that is stronger than what the thread has.
void AskHighNice(int tid, int wanted, RealtimeKit& kit) {
    const std::optional<std::int64_t> strongest = kit.MinNiceLevel();
    if (strongest) {
        const int nice = static_cast<int>(std::max<std::int64_t>(*strongest, wanted));
        if (nice < CurrentNice(tid)) {
            kit.MakeThreadHighPriority(tid, nice);
        }
    }
}

int WantedNice(TThreadPriority priority) {
    switch (priority) {
        case TThreadPriority::tpLowest:
            return 10;
        case TThreadPriority::tpLower:
            return 5;
        case TThreadPriority::tpHigher:
            return -5;
        case TThreadPriority::tpHighest:
            return -10;
        case TThreadPriority::tpTimeCritical:
            return -20;
        default:
            return 0;
    }
}

}  // namespace

bool ThreadScheduling::IsRealTime() const { return policy == SCHED_FIFO || policy == SCHED_RR; }

std::string ThreadScheduling::Describe() const {
    switch (policy) {
        case SCHED_FIFO:
            return "SCHED_FIFO priority " + std::to_string(priority);
        case SCHED_RR:
            return "SCHED_RR priority " + std::to_string(priority);
        case SCHED_IDLE:
            return "SCHED_IDLE";
        case SCHED_BATCH:
            return "SCHED_BATCH nice " + std::to_string(nice);
        default:
            return "SCHED_OTHER nice " + std::to_string(nice);
    }
}

int CurrentKernelThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

ThreadScheduling CurrentThreadScheduling(int kernel_thread_id) {
    ThreadScheduling scheduling;
    scheduling.policy = CurrentPolicy(kernel_thread_id);
    sched_param param{};
    if (sched_getparam(kernel_thread_id, &param) == 0) {
        scheduling.priority = param.sched_priority;
    }
    scheduling.nice = CurrentNice(kernel_thread_id);
    return scheduling;
}

ThreadScheduling ApplyThreadPriority(TThreadPriority priority, int kernel_thread_id) {
    const int tid = kernel_thread_id;
    switch (priority) {
        case TThreadPriority::tpIdle:
            if (!CouldLeaveIdle(CurrentNice(tid)) || !SetPolicy(tid, SCHED_IDLE, 0)) {
                SetNormalPolicy(tid);
                SetStrongestNice(tid, kWeakestNice);
            }
            break;
        case TThreadPriority::tpTimeCritical:
            if (!TryRealTimeDirectly(tid)) {
                SetNormalPolicy(tid);
                SetStrongestNice(tid, WantedNice(priority));
            }
            break;
        default:
            SetNormalPolicy(tid);
            SetStrongestNice(tid, WantedNice(priority));
            break;
    }
    return CurrentThreadScheduling(tid);
}

bool RealtimeKitMayRaise(TThreadPriority priority, const ThreadScheduling& got) {
    switch (priority) {
        case TThreadPriority::tpTimeCritical:
            return !got.IsRealTime();
        case TThreadPriority::tpHigher:
        case TThreadPriority::tpHighest:
            return got.policy == SCHED_OTHER && got.nice > WantedNice(priority);
        default:
            return false;
    }
}

ThreadScheduling AskRealtimeKit(TThreadPriority priority, int kernel_thread_id,
                                std::chrono::milliseconds budget) {
    const int tid = kernel_thread_id;
    RealtimeKit kit(budget);
    if (priority != TThreadPriority::tpTimeCritical || !TryRealTimeThroughRealtimeKit(tid, kit)) {
        AskHighNice(tid, WantedNice(priority), kit);
    }
    return CurrentThreadScheduling(tid);
}
