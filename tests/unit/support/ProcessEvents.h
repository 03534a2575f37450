// A bounded wait on the GUI thread that keeps its events running.
#pragma once

#include "Wait.h"

// Runs the GUI thread's events until `done` holds. False at the deadline.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds deadline = 30s);
