// How the seven thread priority levels map onto Linux scheduling.
#pragma once

#include <chrono>
#include <string>

#include "TThread.h"

// The real-time priority of time-critical threads; ThreadPriority.cpp says why.
constexpr int kTimeCriticalRealTimePriority = 20;

// What a thread really got from the kernel.
struct ThreadScheduling {
    int policy = 0;    // SCHED_OTHER, SCHED_FIFO, SCHED_RR, SCHED_IDLE, ...
    int priority = 0;  // The real-time priority; 0 for the other policies.
    int nice = 0;      // Meaningful for SCHED_OTHER, SCHED_BATCH and SCHED_IDLE.

    bool IsRealTime() const;
    std::string Describe() const;
};

// Gives the thread the strongest scheduling it may take itself for
// `priority`, and returns what it got. Never fails: what is not allowed falls
// back. Quick: it asks nobody.
ThreadScheduling ApplyThreadPriority(TThreadPriority priority, int kernel_thread_id);

// Whether RealtimeKit could give more than `got` for `priority`.
bool RealtimeKitMayRaise(TThreadPriority priority, const ThreadScheduling& got);

// Asks RealtimeKit for what `priority` wants beyond what the thread has, and
// returns what the thread has then. Waits for the bus, `budget` at most.
ThreadScheduling AskRealtimeKit(TThreadPriority priority, int kernel_thread_id,
                                std::chrono::milliseconds budget);

ThreadScheduling CurrentThreadScheduling(int kernel_thread_id);

int CurrentKernelThreadId();
