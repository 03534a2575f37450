// What this machine lets a thread have, found by trying it on a scratch
// thread, so that tests expect what the kernel really grants here.
#pragma once

#include <string>

#include "ThreadNames.h"
#include "ThreadPriority.h"

struct SchedulingAllowed {
    bool real_time = false;
    int real_time_priority = 0;  // The highest one granted.
    int strongest_nice = 0;      // The lowest nice value granted.
    bool leave_idle = false;     // Whether a thread may leave SCHED_IDLE again.
};

SchedulingAllowed ProbeSchedulingAllowed();

// The real-time priority a time-critical thread gets when real-time is allowed.
int TimeCriticalPriorityAllowed(const SchedulingAllowed& allowed);
