// How the seven thread priority levels map onto Linux scheduling.
#pragma once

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

// Gives the calling thread the strongest scheduling allowed for `priority`,
// and returns what it got. Never fails: what is not allowed falls back.
ThreadScheduling ApplyThreadPriority(TThreadPriority priority, int kernel_thread_id);

ThreadScheduling CurrentThreadScheduling(int kernel_thread_id);

int CurrentKernelThreadId();
