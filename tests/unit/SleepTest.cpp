/*
 * Checks Sleep from both sides: the wall clock shows that a pause is not cut short, the thread's
 * CPU clock that it is not spent spinning, and prctl that a call tightens the timer slack.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>
#include <ctime>

#include "Sleep.h"

namespace {

double ThreadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST(SleepTest, PausesAtLeastTheTimeAskedWithoutSpinning) {
    Sleep(1);  // The first call's one-off costs (and a sanitizer's) are no spin.
    for (const unsigned milliseconds : {1U, 5U, 20U}) {
        const double cpu_before = ThreadCpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        // Ten pauses are summed: at 5 ms the wall clock must show 50 ms or more, and the CPU clock
        // less than half of that reading.
        for (int i = 0; i < 10; ++i) {
            Sleep(milliseconds);
        }
        const std::chrono::duration<double, std::milli> slept =
            std::chrono::steady_clock::now() - start;
        const double cpu = ThreadCpuMilliseconds() - cpu_before;
        EXPECT_GE(slept.count(), 10.0 * milliseconds);
        // A spin would burn the whole pause.
        EXPECT_LT(cpu, 0.5 * slept.count()) << milliseconds << " ms pauses";
    }
}

TEST(SleepTest, TightensTheCallingThreadsTimerSlack) {
    Sleep(0);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
}

}  // namespace
