// Bounded waits for tests: every wait ends, with a failure, at its deadline.
// A deadline only guards against a hang: long enough for a loaded two-core
// machine under a sanitizer.
#pragma once

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// Waits without an event loop, checking `done` every millisecond.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 30s);
