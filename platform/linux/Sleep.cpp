#include "Sleep.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace {

// With the default timer slack a 1 ms pause ends late (bench/README.md, "Timer slack").
void TightenTimerSlackOnce() {
    thread_local bool tightened = false;
    if (!tightened) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        tightened = true;
    }
}

}  // namespace

void Sleep(unsigned milliseconds) {
    TightenTimerSlackOnce();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
