#include "TThread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "Exception.h"
#include "GuiHandOff.h"
#include "ThreadPriority.h"

namespace {

// The class name without its namespaces, so that ps -L and debuggers tell threads apart. Linux
// keeps 15 characters of it.
std::string ReadableClassName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    const std::size_t scope = name.rfind("::");
    if (scope != std::string::npos) {
        name.erase(0, scope + 2);
    }
    return name.substr(0, 15);
}

}  // namespace

TThread::TThread(bool CreateSuspended, Construction) : create_suspended_(CreateSuspended) {}

TThread::~TThread() {
    Terminate();
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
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
    thread_ = std::thread([this, name] {
        pthread_setname_np(pthread_self(), name.c_str());
        Run();
    });
    started_ = true;
}

void TThread::Run() {
    {
        std::lock_guard lock(mutex_);
        kernel_thread_id_ = CurrentKernelThreadId();
        ApplyPriorityLocked();
        running_ = true;
    }
    std::exception_ptr escaped;
    try {
        Execute();
    } catch (...) {
        escaped = std::current_exception();
    }
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    priority_ = priority;
    if (running_) {
        ApplyPriorityLocked();
    }
}

void TThread::ApplyPriorityLocked() { ApplyThreadPriority(priority_, kernel_thread_id_); }

void TThread::WaitFor() {
    {
        std::unique_lock lock(mutex_);
        if (!started_) {
            throw Exception("TThread::WaitFor: the thread was never started");
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            throw Exception("TThread::WaitFor: a thread cannot wait for itself");
        }
        if (!GuiHandOff::OnGuiThread()) {
            finished_changed_.wait(lock, [this] { return finished_; });
            return;
        }
    }
    // The thread may be waiting in Synchronize for this very thread: its
    // calls keep running meanwhile.
    GuiHandOff::ServeUntil([this] { return Finished(); });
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
    if (!GuiHandOff::Run(call)) {
        throw Exception("Synchronize: the application has closed, so the call was not run");
    }
}
