// What every part of the GUI benchmark's driver shares: its clock, its
// errors and its trace.
#pragma once

#include <time.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace driver {

// Milliseconds on the monotonic clock.
inline double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

[[noreturn]] inline void Fail(const std::string& what) { throw std::runtime_error(what); }

// Steps with their clock times on stderr, to line up with the program's.
inline bool tracing = false;

inline void Trace(const char* step, double at) {
    if (tracing) {
        std::fprintf(stderr, "trace %.3f %s\n", at, step);
    }
}

}  // namespace driver
