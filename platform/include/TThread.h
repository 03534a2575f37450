// A thread object: the body is the overridable Execute(), run on a thread of
// its own once the object is fully built (see New<T>() in TObject.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "Exception.h"
#include "TObject.h"

class PriorityKeeper;

// Synchronize's refusal when the application has closed, as it does when the
// program ends: the call was not run. A body that lets it escape ends
// quietly.
class ApplicationClosed : public Exception {
  public:
    using Exception::Exception;
};

// The seven priority levels, weakest first. ThreadPriority.cpp maps them onto
// Linux scheduling.
enum class TThreadPriority {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

class TThread : public TObject {
  public:
    // Created suspended, the thread waits for Start(); otherwise it starts as
    // soon as construction is complete.
    TThread(bool CreateSuspended, Construction);
    // Only delete may end a started thread's object: the destructor refuses
    // loudly (aborts) if the body still runs, since the derived parts are gone.
    ~TThread() override;

    // `delete` asks the thread to stop and waits for it (WaitFor) before any
    // part of the object is destroyed, so that Execute() never runs against a
    // half-destroyed object. Called from the thread's own body, it frees the
    // object at once and the thread runs on without it: nothing else may then
    // hold the object, and Execute() must return without touching it. The
    // program's own worker is never freed.
    static void operator delete(TThread* thread, std::destroying_delete_t) noexcept;
    // The storage the delete above frees; the second frees a thread whose
    // constructor threw. Over-aligned threads are refused at compile time.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::align_val_t) = delete;
    static void operator delete(void* storage) noexcept;

    // Throws Exception when the system cannot create the thread (at its
    // limit of threads, say); the thread can be started again later.
    void Start();

    // The requested level; SetPriority applies it at once when the thread
    // runs, or when it starts.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority priority);

    void Terminate() noexcept { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const noexcept { return terminated_.load(std::memory_order_relaxed); }

    // Waits until the body has returned or thrown.
    void WaitFor();
    bool Finished() const;
    // The exception that escaped Execute(), if one did. Any other than
    // ApplicationClosed also goes to the application object, which shows it
    // and ends the program with status 1 (platform/internal/ThreadFailure.h).
    std::exception_ptr FatalException() const;

  protected:
    virtual void Execute() = 0;

    // Runs `call` on the GUI thread and waits for it. An exception thrown by the
    // call is thrown again here. Throws ApplicationClosed when the call cannot
    // run because the application has closed; the rules are the GUI
    // hand-off's (platform/internal/GuiHandOff.h).
    static void Synchronize(const std::function<void()>& call);

    void AfterConstruction() override;

  private:
    void Run(const std::string& name);
    void ApplyRequestedPriority();

    mutable std::mutex mutex_;
    // Held while a priority is applied, so that the last one applied is the
    // last one set. The thread takes it too as it ends, so that no priority
    // is applied through the kernel id of a thread that has ended: the id may
    // be another thread's by then.
    std::mutex applying_priority_;
    // Shared with the thread that asks RealtimeKit, which may outlive this.
    std::shared_ptr<PriorityKeeper> priority_keeper_;
    std::condition_variable finished_changed_;
    std::thread thread_;
    bool create_suspended_;
    bool started_ = false;
    bool finished_ = false;
    bool running_ = false;  // From the start-up priority to the end of Execute().
    TThreadPriority priority_ = TThreadPriority::tpNormal;
    std::exception_ptr fatal_exception_;
    std::atomic<bool> terminated_{false};
    int kernel_thread_id_ = 0;
};
