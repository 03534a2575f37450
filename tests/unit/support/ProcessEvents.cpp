/*
 * Alternates event processing with short sleeps until the condition holds. It is tested before the
 * clock, so an already true condition succeeds even with a zero deadline.
 */
#include "ProcessEvents.h"

#include <QCoreApplication>
#include <thread>

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(200us);
    }
    return true;
}
