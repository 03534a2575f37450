// Keeps one thread's priority. What the thread may take itself is applied at
// once; what only RealtimeKit can give is asked for on a thread of its own,
// so that the thread goes on meanwhile: on a busy machine the answer can take
// far longer than anyone should wait for it, and it is worth having late.
#pragma once

#include <memory>
#include <mutex>

#include "TThread.h"

// The name of the thread that asks (ps -L shows it while it waits).
inline constexpr const char* kRealtimeKitAskerName = "RealtimeKit";

class PriorityKeeper : public std::enable_shared_from_this<PriorityKeeper> {
  public:
    // Gives the thread `priority`: the last one applied is the one it keeps,
    // even when an earlier RealtimeKit answer comes after it.
    void Apply(TThreadPriority priority, int kernel_thread_id);

    // The thread has ended: nothing is applied to its kernel id any more, as
    // that may be another thread's by then. An answer already on its way can
    // still come; RealtimeKit refuses it for a thread that is gone.
    void End();

  private:
    void AskUntilCurrent();

    std::mutex mutex_;
    TThreadPriority priority_ = TThreadPriority::tpNormal;
    int kernel_thread_id_ = 0;
    bool ended_ = false;
    bool asking_ = false;   // A thread is asking RealtimeKit.
    bool changed_ = false;  // Applied again since that thread asked.
};
