/*
 * Prints each figure as one line through stdio, in the order of the calls; lines may wait in the
 * buffer until Flush or a normal exit.
 */
#include "report.h"

#include <cstdio>

namespace driver {

void Report::Time(const char* name, double ms, bool late) {
    std::printf("%s %.3f%s\n", name, ms, late ? " late" : "");
}

void Report::Times(const char* name, const std::vector<double>& ms) {
    // An empty list still prints its name, so the line is there with no values after it.
    std::printf("%s", name);
    for (double time : ms) {
        std::printf(" %.3f", time);
    }
    std::printf("\n");
}

void Report::Count(const char* name, long count) { std::printf("%s %ld\n", name, count); }

void Report::Numbers(const char* name, const std::vector<long>& numbers) {
    std::printf("%s", name);
    for (long number : numbers) {
        std::printf(" %ld", number);
    }
    std::printf("\n");
}

void Report::Microseconds(const char* name, double median, double p99) {
    std::printf("%s %.1f %.1f\n", name, median, p99);
}

void Report::Flush() { std::fflush(stdout); }

}  // namespace driver
