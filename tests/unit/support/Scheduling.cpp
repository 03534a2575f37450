#include "Scheduling.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

// These tests expect what the kernel grants by itself: a RealtimeKit on the
// developer's system bus would grant more. tests/realtime/ tests RealtimeKit.
[[maybe_unused]] const bool kNoSystemBus = [] {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    return true;
}();

}  // namespace

SchedulingAllowed ProbeSchedulingAllowed() {
    SchedulingAllowed allowed;
    std::thread([&allowed] {
        const int tid = CurrentKernelThreadId();
        sched_param param{};
        rlimit limit{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (sched_setscheduler(tid, SCHED_FIFO, &param) == 0) {
            allowed.real_time = true;
            allowed.real_time_priority = param.sched_priority;
        } else if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
            param.sched_priority = static_cast<int>(limit.rlim_cur);
            allowed.real_time = sched_setscheduler(tid, SCHED_FIFO, &param) == 0;
            allowed.real_time_priority = allowed.real_time ? param.sched_priority : 0;
        }
        param.sched_priority = 0;
        sched_setscheduler(tid, SCHED_OTHER, &param);
        // A thread starts with its creator's nice value, which it may always keep.
        for (int nice = -20; nice <= 19; ++nice) {
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) {
                allowed.strongest_nice = nice;
                break;
            }
        }
        // The last probe: a thread that cannot leave SCHED_IDLE stays in it.
        allowed.leave_idle = sched_setscheduler(tid, SCHED_IDLE, &param) == 0 &&
                             sched_setscheduler(tid, SCHED_OTHER, &param) == 0;
    }).join();
    return allowed;
}

int TimeCriticalPriorityAllowed(const SchedulingAllowed& allowed) {
    return std::min(allowed.real_time_priority, kTimeCriticalRealTimePriority);
}
