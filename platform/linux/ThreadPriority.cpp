// The seven levels on Linux:
//
//   level            policy        setting
//   tpIdle           SCHED_IDLE    -
//   tpLowest         SCHED_OTHER   nice 10
//   tpLower          SCHED_OTHER   nice 5
//   tpNormal         SCHED_OTHER   nice 0
//   tpHigher         SCHED_OTHER   nice -5, or the strongest nice allowed
//   tpHighest        SCHED_OTHER   nice -10, or the strongest nice allowed
//   tpTimeCritical   SCHED_FIFO    the highest real-time priority allowed
//                                  (root, CAP_SYS_NICE or RLIMIT_RTPRIO);
//                    SCHED_OTHER   otherwise the strongest nice allowed
//                                  (down to -20, within RLIMIT_NICE);
//                                  otherwise nice 0
//
// An ordinary user has neither RLIMIT_RTPRIO nor RLIMIT_NICE by default and
// so gets nice 0 for the top three levels. Nothing here fails: a level that
// is not allowed falls back to the next weaker setting.
#include "ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

bool SetPolicy(int tid, int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, policy, &param) == 0;
}

int CurrentNice(int tid) {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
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

bool TryRealTime(int tid) {
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (SetPolicy(tid, SCHED_FIFO, highest)) {
        return true;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        const int allowed = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, highest));
        return SetPolicy(tid, SCHED_FIFO, allowed);
    }
    return false;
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
    scheduling.policy = sched_getscheduler(kernel_thread_id);
    sched_param param{};
    if (sched_getparam(kernel_thread_id, &param) == 0) {
        scheduling.priority = param.sched_priority;
    }
    scheduling.nice = CurrentNice(kernel_thread_id);
    return scheduling;
}

ThreadScheduling ApplyThreadPriority(TThreadPriority priority, int kernel_thread_id) {
    const int tid = kernel_thread_id;
    if (priority == TThreadPriority::tpIdle) {
        SetPolicy(tid, SCHED_IDLE, 0);
    } else if (priority != TThreadPriority::tpTimeCritical || !TryRealTime(tid)) {
        SetPolicy(tid, SCHED_OTHER, 0);
        SetStrongestNice(tid, WantedNice(priority));
    }
    return CurrentThreadScheduling(tid);
}
