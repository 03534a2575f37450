// Bounded waits for tests: every wait ends, with a failure, at its deadline.
#pragma once

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// Waits without an event loop, checking `done` every millisecond.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5s);
