#include "TThread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>

#include "ErrorWords.h"
#include "Exception.h"
#include "GuiThread.h"
#include "PriorityKeeper.h"
#include "ThreadFailure.h"
#include "ThreadNames.h"
#include "ThreadPriority.h"

namespace {

// The class name without its namespaces, so that ps -L and debuggers tell threads apart.
std::string ReadableClassName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    const std::size_t scope = name.rfind("::");
    if (scope != std::string::npos) {
        name.erase(0, scope + 2);
    }
    return name;
}

// Written once by the GUI back end as the application starts, read by any
// thread.
std::atomic<GuiThread*> provided_gui_thread{nullptr};

bool OnGuiThread() {
    const GuiThread* gui_thread = ProvidedGuiThread();
    return gui_thread != nullptr && gui_thread->IsCurrent();
}

// Set on a thread whose body freed its own object.
thread_local bool own_object_freed = false;

[[noreturn]] void RefuseLoudly(const std::string& what) {
    std::fprintf(stderr, "TThread: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

struct FailureHandlerSlot {
    std::mutex mutex;
    ThreadFailureHandler handler;
};

// Never destroyed: a thread may still end while the process exits.
FailureHandlerSlot& FailureHandler() {
    static auto* slot = new FailureHandlerSlot;
    return *slot;
}

// Words that cannot fail: making them may run out of memory too.
std::string WordsOrNone(std::exception_ptr error) {
    try {
        return ErrorWords(error);
    } catch (...) {
        return "(its words could not be made)";
    }
}

void SayUnreported(const std::string& thread, std::exception_ptr error,
                   std::exception_ptr reporting) {
    std::fprintf(stderr, "TThread: the thread %s ended with this error: %s\n", thread.c_str(),
                 WordsOrNone(error).c_str());
    std::fprintf(stderr, "TThread: it could not be reported: %s\n", WordsOrNone(reporting).c_str());
    std::fflush(stderr);
}

void ReportFailure(const std::string& thread, std::exception_ptr error) {
    try {
        ThreadFailureHandler handler;
        {
            std::lock_guard lock(FailureHandler().mutex);
            handler = FailureHandler().handler;
        }
        if (handler) {
            handler(thread, error);
        }
    } catch (...) {
        // Nothing may escape a thread's own function, and the error must
        // not be lost with the report: it is said here.
        SayUnreported(thread, error, std::current_exception());
    }
}

}  // namespace

void SetThreadFailureHandler(ThreadFailureHandler handler) {
    std::lock_guard lock(FailureHandler().mutex);
    FailureHandler().handler = std::move(handler);
}

void ProvideGuiThread(GuiThread& gui_thread) { provided_gui_thread.store(&gui_thread); }

GuiThread* ProvidedGuiThread() { return provided_gui_thread.load(); }

TThread::TThread(bool CreateSuspended, Construction)
    : priority_keeper_(std::make_shared<PriorityKeeper>()), create_suspended_(CreateSuspended) {}

void* TThread::operator new(std::size_t size) { return ::operator new(size); }

void TThread::operator delete(void* storage) noexcept { ::operator delete(storage); }

void TThread::operator delete(TThread* thread, std::destroying_delete_t) noexcept {
    thread->Terminate();
    bool wait = false;
    {
        std::lock_guard lock(thread->mutex_);
        wait = thread->started_ && thread->thread_.get_id() != std::this_thread::get_id();
    }
    if (wait) {
        try {
            thread->WaitFor();
        } catch (const Exception& error) {
            // Freeing the object now would leave the body running against it.
            RefuseLoudly("a thread could not be waited for before it was freed: " +
                         error.Message());
        }
    }
    void* storage = dynamic_cast<void*>(thread);
    thread->~TThread();
    ::operator delete(storage);
}

TThread::~TThread() {
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        own_object_freed = true;
        thread_.detach();
        return;
    }
    if (!Finished()) {
        RefuseLoudly(
            "a thread object was destroyed while its body was still running; free threads with "
            "delete, which stops them and waits for them first");
    }
    thread_.join();
}

void TThread::AfterConstruction() {
    if (!create_suspended_) {
        Start();
    }
}

void TThread::Start() {
    std::lock_guard lock(mutex_);
    if (started_) {
        throw Exception("TThread::Start: the thread has already been started");
    }
    const std::string name = ReadableClassName(typeid(*this));
    try {
        thread_ = std::thread([this, name] { Run(name); });
    } catch (const std::system_error& error) {
        std::string message = "the thread " + name + " could not be created: " + error.what();
        if (error.code() == std::errc::resource_unavailable_try_again) {
            message +=
                "; the system's limit on threads, or its memory, is used up: close other "
                "programs and try again";
        }
        throw Exception(message);
    }
    started_ = true;
}

void TThread::Run(const std::string& name) {
    const std::shared_ptr<PriorityKeeper> keeper = priority_keeper_;
    {
        std::lock_guard lock(mutex_);
        kernel_thread_id_ = CurrentKernelThreadId();
        running_ =
            true;  // From here a SetPriority applies too; the last applied reads the last set.
    }
    ApplyRequestedPriority();
    // Named only now: a thread that asks RealtimeKit for this one starts
    // under its maker's name, and must never be taken for this one.
    NameCurrentThread(name);
    std::exception_ptr escaped;
    try {
        Execute();
    } catch (const ApplicationClosed&) {
        escaped = std::current_exception();  // The program is ending: nothing to report.
    } catch (...) {
        escaped = std::current_exception();
        ReportFailure(name, escaped);
    }
    // From here nothing is applied to this thread's kernel id: the keeper
    // refuses it under its own lock.
    keeper->End();
    if (own_object_freed) {
        // The body freed its own object: there is nothing left to record the end in.
        return;
    }
    // After any priority being applied to this thread (applying_priority_
    // before mutex_, as everywhere).
    std::scoped_lock lock(applying_priority_, mutex_);
    running_ = false;
    fatal_exception_ = escaped;
    finished_ = true;
    finished_changed_.notify_all();
}

TThreadPriority TThread::Priority() const {
    std::lock_guard lock(mutex_);
    return priority_;
}

void TThread::SetPriority(TThreadPriority priority) {
    {
        std::lock_guard lock(mutex_);
        priority_ = priority;
        if (!running_) {
            return;  // Run() applies it as the thread starts.
        }
    }
    ApplyRequestedPriority();
}

void TThread::ApplyRequestedPriority() {
    // Held until the priority is applied: the thread cannot end meanwhile.
    std::lock_guard applying(applying_priority_);
    TThreadPriority priority{};
    int kernel_thread_id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;  // It ended after SetPriority saw it running.
        }
        priority = priority_;
        kernel_thread_id = kernel_thread_id_;
    }
    priority_keeper_->Apply(priority, kernel_thread_id);
}

void TThread::WaitFor() {
    {
        std::unique_lock lock(mutex_);
        if (!started_) {
            throw Exception("TThread::WaitFor: the thread was never started");
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            throw Exception("TThread::WaitFor: a thread cannot wait for itself");
        }
        if (!OnGuiThread()) {
            finished_changed_.wait(lock, [this] { return finished_; });
            return;
        }
    }
    // The thread may be waiting in Synchronize for this very thread: its
    // calls keep running meanwhile.
    ProvidedGuiThread()->ServeUntil([this] { return Finished(); });
}

bool TThread::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lock(mutex_);
    return fatal_exception_;
}

void TThread::Synchronize(const std::function<void()>& call) {
    GuiThread* gui_thread = ProvidedGuiThread();
    if (gui_thread == nullptr) {
        throw Exception(
            "Synchronize needs the application object: call Application->Initialize() first");
    }
    if (!gui_thread->Run(call)) {
        throw ApplicationClosed("Synchronize: the application has closed, so the call was not run");
    }
}
