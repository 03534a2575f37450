/*
 * Polls against a monotonic clock, so wall-clock changes don't move the deadline, though a slow
 * done() can overrun it.
 */
#include "Wait.h"

#include <thread>

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
