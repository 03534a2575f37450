/*
 * Measures how late this machine wakes a thread, once from a 1 ms sleep and once from a byte sent
 * through a pipe to another thread and back, and reports the median and 99th percentile of each in
 * microseconds.
 */
#include "machine.h"

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "driver.h"

namespace driver {

void MeasureMachine(Report& report) {
    // Linux may otherwise delay a thread's timers by its default slack, which would be counted as
    // overshoot.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<double> overshoot;
    for (int i = 0; i < 300; ++i) {
        const double before = Now();
        timespec pause{0, 1'000'000L};
        // An interrupted sleep writes the time left into pause, so the next call sleeps only the
        // rest.
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
        }
        overshoot.push_back((Now() - before - 1.0) * 1e3);
    }
    int there[2];
    int back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        Fail("pipe failed");
    }
    constexpr int kTrips = 300;
    std::thread echo([&] {
        char byte = 0;
        for (int i = 0; i < kTrips; ++i) {
            if (read(there[0], &byte, 1) != 1 || write(back[1], &byte, 1) != 1) {
                return;
            }
        }
    });
    std::vector<double> trips;
    for (int i = 0; i < kTrips; ++i) {
        char byte = 0;
        const double before = Now();
        if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) {
            break;
        }
        trips.push_back((Now() - before) * 1e3);
    }
    // The echo thread uses the pipes until it ends, so they are closed after the join.
    echo.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
    const auto at = [](std::vector<double> values, double rank) {
        std::sort(values.begin(), values.end());
        // For 300 values the ranks pick indexes 149 and 296.
        return values.empty() ? 0.0 : values[static_cast<std::size_t>(rank * (values.size() - 1))];
    };
    report.Microseconds("sleep_overshoot_us", at(overshoot, 0.5), at(overshoot, 0.99));
    report.Microseconds("thread_round_trip_us", at(trips, 0.5), at(trips, 0.99));
}

}  // namespace driver
