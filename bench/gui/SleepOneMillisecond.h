// The benchmark programs' 1 ms pause, the same in each: an absolute deadline,
// resumed after signals. They stay clear of the program's own platform code.
#pragma once

#include <time.h>

#include <cerrno>

inline void SleepOneMillisecond() {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
