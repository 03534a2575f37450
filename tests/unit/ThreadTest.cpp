/*
 * Takes TThread objects from construction to the end of their bodies and checks what each stage
 * leaves behind. Small subclasses note what they see inside the body; a test builds one through
 * New, waits until the body has ended or has raised its flag, and then reads those notes. Thread
 * creation is intercepted, so that a refusal by the system can be staged. That switch and the
 * failure handler are shared by the whole process, so a test that sets either puts it back.
 */
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "Exception.h"
#include "Scheduling.h"
#include "TThread.h"
#include "ThreadFailure.h"
#include "ThreadPriority.h"
#include "Wait.h"

namespace {

// While set, the system has no thread to give, as at the user's limit.
std::atomic<bool> refuse_new_threads{false};

}  // namespace

// Stands in for the C library's for every thread this process creates.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
    if (refuse_new_threads) {
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the definition that follows this one in the search order, the real one;
    // calling pthread_create by name here would recurse. The static keeps the address after the
    // first lookup.
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return create(thread, attributes, start, argument);
}

namespace {

// The object may only be built through New<T>(), which starts the body after
// the most-derived constructor: a plain `new` does not even compile.
class Recorder : public TThread {
  public:
    Recorder(bool suspended, TThreadPriority priority, Construction construction)
        : TThread(suspended, construction) {
        // Gives a body started too early every chance to run first.
        std::this_thread::sleep_for(20ms);
        // The body has no thread yet, so the level has to be kept and be in force by the time
        // Execute reads its scheduling.
        SetPriority(priority);
        constructed_ = true;
    }
    ~Recorder() override { Terminate(); }

    std::atomic<bool> ran{false};
    std::atomic<bool> saw_constructed{false};
    // Not atomic: the tests read it after Finished or WaitFor has shown that the body is over.
    ThreadScheduling scheduling_at_start;
    std::atomic<int> tid{0};
    std::atomic<bool> keep_running{false};

  protected:
    void Execute() override {
        saw_constructed = constructed_;
        scheduling_at_start = CurrentThreadScheduling(CurrentKernelThreadId());
        tid = CurrentKernelThreadId();
        // Set after the other notes, so a test that has seen ran may read tid at once.
        ran = true;
        while (keep_running && !Terminated()) {
            std::this_thread::sleep_for(1ms);
        }
    }

  private:
    // Plain because the constructor writes it before the thread is created, and creation orders
    // that write before the body's read; a body started inside the base constructor would race
    // with it.
    bool constructed_ = false;
};

// Without a Construction argument no constructor fits, and a caller cannot make a Construction by
// default, which leaves New as the way in.
static_assert(!std::is_constructible_v<Recorder, bool, TThreadPriority>);
static_assert(!std::is_default_constructible_v<Construction>);

TEST(ThreadTest, BodyStartsOnlyOnceTheWholeObjectIsBuiltAndItsPriorityIsSet) {
    std::unique_ptr<Recorder> thread(New<Recorder>(false, TThreadPriority::tpLowest));
    ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }));
    EXPECT_TRUE(thread->saw_constructed);
    EXPECT_EQ(thread->scheduling_at_start.policy, SCHED_OTHER);
    EXPECT_EQ(thread->scheduling_at_start.nice, 10) << thread->scheduling_at_start.Describe();
}

TEST(ThreadTest, SuspendedThreadWaitsForStartAndStartsOnce) {
    std::unique_ptr<Recorder> thread(New<Recorder>(true, TThreadPriority::tpNormal));
    EXPECT_FALSE(thread->ran);
    EXPECT_FALSE(thread->Finished());
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }));
    EXPECT_TRUE(thread->ran);
    EXPECT_THROW(thread->Start(), Exception);
}

TEST(ThreadTest, TerminateEndsTheBodysLoopAndWaitForReturns) {
    std::unique_ptr<Recorder> thread(New<Recorder>(true, TThreadPriority::tpNormal));
    // Set before Start, or the body could see false and leave its loop before Terminate is tried.
    thread->keep_running = true;
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return thread->ran.load(); }));
    EXPECT_FALSE(thread->Finished());
    thread->Terminate();
    EXPECT_TRUE(thread->Terminated());
    thread->WaitFor();
    EXPECT_TRUE(thread->Finished());
    EXPECT_EQ(thread->FatalException(), nullptr);
}

TEST(ThreadTest, WaitForAThreadNeverStartedIsAnError) {
    std::unique_ptr<Recorder> thread(New<Recorder>(true, TThreadPriority::tpNormal));
    // No body will run to end the wait, so the call must throw rather than block for good.
    EXPECT_THROW(thread->WaitFor(), Exception);
}

// A thread the system cannot create is an Exception that names the thread
// and says what the system said; the object can be started again later.
TEST(ThreadTest, ThreadTheSystemCannotCreateIsAnExceptionWithTheSystemsWords) {
    refuse_new_threads = true;
    try {
        // Not suspended, so New itself tries to create the thread and the exception comes out of
        // it, with no object to hold.
        New<Recorder>(false, TThreadPriority::tpNormal);
        FAIL() << "the thread was created";
    } catch (const Exception& error) {
        EXPECT_NE(error.Message().find("the thread Recorder could not be created"),
                  std::string::npos)
            << error.Message();
        EXPECT_NE(error.Message().find(std::strerror(EAGAIN)), std::string::npos)
            << error.Message();
    }
    // A suspended object needs no thread yet, so New succeeds while creation is still refused, and
    // Start is where it fails. After that failure the object must count as not started, or the
    // second Start would throw as it does for a finished thread.
    std::unique_ptr<Recorder> thread(New<Recorder>(true, TThreadPriority::tpNormal));
    EXPECT_THROW(thread->Start(), Exception);
    refuse_new_threads = false;
    thread->Start();
    thread->WaitFor();
    EXPECT_TRUE(thread->ran);
}

class Thrower : public TThread {
  public:
    // The base constructor runs before fail_ is filled; this holds up because New starts the body
    // after the whole object is built.
    Thrower(std::function<void()> fail, Construction construction)
        : TThread(false, construction), fail_(std::move(fail)) {}

  protected:
    void Execute() override { fail_(); }

  private:
    std::function<void()> fail_;
};

// Rethrows and asks the C++ runtime for the type in flight, which also works for a thrown int,
// where there is no base class to catch. The pointer must not be null: rethrow_exception has no
// defined result for it.
std::type_index TypeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return *abi::__cxa_current_exception_type();
    }
}

// What the application object would be told.
struct ReportedFailures {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::exception_ptr>> seen;

    ReportedFailures() {
        // The handler holds this object's address, so the object must stay where it is and outlive
        // the reports; the destructor takes the handler away before the list and the mutex go.
        SetThreadFailureHandler([this](const std::string& thread, std::exception_ptr error) {
            std::lock_guard lock(mutex);
            seen.emplace_back(thread, error);
        });
    }
    ~ReportedFailures() { SetThreadFailureHandler({}); }
};

struct EndingCase {
    const char* name;
    std::function<void()> fail;
    bool reported;
};

void PrintTo(const EndingCase& param, std::ostream* out) { *out << param.name; }

class BodyEndingTest : public ::testing::TestWithParam<EndingCase> {};

// An exception that escapes the body ends that thread only and is kept; it
// is reported to the application, unless it is Synchronize's refusal at the
// program's end.
TEST_P(BodyEndingTest, EscapedExceptionIsKeptAndReportedUnlessItIsTheRefusalAtClose) {
    for (const bool with_handler : {false, true}) {
        // Declared before the thread, so destroyed after it: the handler is still in place for as
        // long as the thread object exists.
        std::unique_ptr<ReportedFailures> reported;
        if (with_handler) {
            reported = std::make_unique<ReportedFailures>();
        }
        std::unique_ptr<Thrower> thread(New<Thrower>(GetParam().fail));
        thread->WaitFor();
        const std::exception_ptr kept = thread->FatalException();
        ASSERT_NE(kept, nullptr);
        std::exception_ptr thrown;
        try {
            GetParam().fail();
        } catch (...) {
            thrown = std::current_exception();
        }
        // The two calls of fail throw separate objects, so types are compared here; the reported
        // pointer below must be the very object that was kept.
        EXPECT_EQ(TypeOf(kept), TypeOf(thrown));
        if (with_handler) {
            std::lock_guard lock(reported->mutex);
            if (GetParam().reported) {
                ASSERT_EQ(reported->seen.size(), 1U);
                EXPECT_EQ(reported->seen[0].first, "Thrower");
                EXPECT_EQ(reported->seen[0].second, kept);
            } else {
                EXPECT_TRUE(reported->seen.empty());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BodyEndingTest,
    ::testing::Values(EndingCase{"Exception", [] { throw Exception("the body failed"); }, true},
                      EndingCase{"StdException", [] { throw std::bad_alloc(); }, true},
                      EndingCase{"NoStdException", [] { throw 42; }, true},
                      EndingCase{"RefusedAtClose",
                                 [] { throw ApplicationClosed("the application has closed"); },
                                 false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Where the report itself fails, the thread's error is still said, and so
// is why the report failed.
TEST(ThreadTest, ErrorThatCannotBeReportedIsStillSaid) {
    SetThreadFailureHandler(
        [](const std::string&, std::exception_ptr) { throw Exception("the display has gone"); });
    // Capture begins before the thread is made, because its body throws at once, and ends after
    // WaitFor, when all that is said has been written.
    testing::internal::CaptureStderr();
    std::unique_ptr<Thrower> thread(New<Thrower>([] { throw Exception("the body failed"); }));
    thread->WaitFor();
    const std::string said = testing::internal::GetCapturedStderr();
    SetThreadFailureHandler({});
    EXPECT_NE(said.find("Thrower"), std::string::npos) << said;
    EXPECT_NE(said.find("the body failed"), std::string::npos) << said;
    EXPECT_NE(said.find("the display has gone"), std::string::npos) << said;
}

TEST(ThreadTest, ThreadIsNamedAfterItsClass) {
    std::unique_ptr<Recorder> thread(New<Recorder>(true, TThreadPriority::tpNormal));
    // Keeps the thread alive while it is looked up by name; waiting for ran also ensures that tid
    // is filled.
    thread->keep_running = true;
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return thread->ran.load(); }));
    EXPECT_EQ(FindThreadByName("Recorder"), thread->tid.load());
}

struct LevelCase {
    TThreadPriority level;
    const char* name;
};

void PrintTo(const LevelCase& param, std::ostream* out) { *out << param.name; }

class PriorityLevelTest : public ::testing::TestWithParam<LevelCase> {};

// What each level must get here, given what the machine allows. A nice value
// can be weakened but not strengthened without privilege, so a suite started
// from `nice -n 10` gets no stronger than 10 for any level.
ThreadScheduling Expected(TThreadPriority level, const SchedulingAllowed& allowed) {
    ThreadScheduling expected;
    expected.policy = SCHED_OTHER;
    // A larger nice value is a weaker one, so max picks the weaker of what is wanted and what is
    // allowed: with a strongest of 0, -5 becomes 0 and 10 stays 10.
    const auto nice_at_most = [&allowed](int wanted) {
        return std::max(wanted, allowed.strongest_nice);
    };
    switch (level) {
        case TThreadPriority::tpIdle:
            // SCHED_IDLE is expected just where it can be left again; elsewhere nice 19, the
            // weakest, takes its place under SCHED_OTHER.
            if (allowed.leave_idle) {
                expected.policy = SCHED_IDLE;
            } else {
                expected.nice = 19;
            }
            break;
        case TThreadPriority::tpLowest:
            expected.nice = nice_at_most(10);
            break;
        case TThreadPriority::tpLower:
            expected.nice = nice_at_most(5);
            break;
        case TThreadPriority::tpNormal:
            expected.nice = nice_at_most(0);
            break;
        case TThreadPriority::tpHigher:
            expected.nice = nice_at_most(-5);
            break;
        case TThreadPriority::tpHighest:
            expected.nice = nice_at_most(-10);
            break;
        case TThreadPriority::tpTimeCritical:
            if (allowed.real_time) {
                expected.policy = SCHED_FIFO;
                expected.priority = TimeCriticalPriorityAllowed(allowed);
            } else {
                // With no real-time right the level falls back to the limit itself, which makes it
                // equal to tpHighest where the limit is -10 or weaker.
                expected.nice = allowed.strongest_nice;
            }
            break;
    }
    return expected;
}

TEST_P(PriorityLevelTest, LevelGetsTheStrongestSchedulingAllowed) {
    const SchedulingAllowed allowed = ProbeSchedulingAllowed();
    const ThreadScheduling expected = Expected(GetParam().level, allowed);
    std::unique_ptr<Recorder> thread(New<Recorder>(false, GetParam().level));
    thread->WaitFor();
    const ThreadScheduling& got = thread->scheduling_at_start;
    EXPECT_EQ(got.policy, expected.policy) << got.Describe();
    if (expected.IsRealTime()) {
        EXPECT_EQ(got.priority, expected.priority) << got.Describe();
    } else if (expected.policy == SCHED_OTHER) {
        EXPECT_EQ(got.nice, expected.nice) << got.Describe();
    }
    // The level asked for is reported even where the machine gave less: tpHigher at nice 0 is
    // still tpHigher.
    EXPECT_EQ(thread->Priority(), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(AllSeven, PriorityLevelTest,
                         ::testing::Values(LevelCase{TThreadPriority::tpIdle, "Idle"},
                                           LevelCase{TThreadPriority::tpLowest, "Lowest"},
                                           LevelCase{TThreadPriority::tpLower, "Lower"},
                                           LevelCase{TThreadPriority::tpNormal, "Normal"},
                                           LevelCase{TThreadPriority::tpHigher, "Higher"},
                                           LevelCase{TThreadPriority::tpHighest, "Highest"},
                                           LevelCase{TThreadPriority::tpTimeCritical,
                                                     "TimeCritical"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Where a thread could not leave SCHED_IDLE again (an ordinary user's), idle is
// nice 19 instead, and a stronger level afterwards keeps the strongest nice
// the thread may still take.
TEST(ThreadTest, SetPriorityOnARunningThreadTakesEffectAtOnce) {
    const SchedulingAllowed allowed = ProbeSchedulingAllowed();
    std::unique_ptr<Recorder> thread(New<Recorder>(true, TThreadPriority::tpNormal));
    thread->keep_running = true;
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return thread->ran.load(); }));
    // Idle comes first, so that the later levels show whether the thread can climb back from it.
    for (const TThreadPriority level :
         {TThreadPriority::tpIdle, TThreadPriority::tpLower, TThreadPriority::tpTimeCritical,
          TThreadPriority::tpLowest}) {
        thread->SetPriority(level);
        const ThreadScheduling now = CurrentThreadScheduling(thread->tid);
        ThreadScheduling expected = Expected(level, allowed);
        // A nice of 19 cannot be improved on without privilege, so tpLower then gives 19, not 5,
        // and so does tpLowest, not 10. Real time is exempt, as it does not depend on nice.
        if (!allowed.leave_idle && !expected.IsRealTime()) {
            expected.nice = 19;  // Nothing stronger since idle.
        }
        ASSERT_EQ(now.policy, expected.policy) << now.Describe();
        if (expected.IsRealTime()) {
            EXPECT_EQ(now.priority, expected.priority) << now.Describe();
        } else if (expected.policy == SCHED_OTHER) {
            EXPECT_EQ(now.nice, expected.nice) << now.Describe();
        }
    }
}

// This executable has no toolkit, so no GUI thread was ever provided: a
// thread that hands a call over is told what is missing, and a thread that
// waits for another simply waits.
class HandsOver : public TThread {
  public:
    explicit HandsOver(Construction construction) : TThread(false, construction) {}

    std::atomic<bool> call_ran{false};

  protected:
    void Execute() override {
        // Synchronize throws before it runs the call, and the exception leaves the body, which
        // ends the thread and keeps the error for FatalException.
        Synchronize([this] { call_ran = true; });
    }
};

TEST(ThreadTest, WithoutAGuiThreadSynchronizeRefusesAndWaitForJustWaits) {
    std::unique_ptr<HandsOver> thread(New<HandsOver>());
    thread->WaitFor();
    EXPECT_FALSE(thread->call_ran);
    ASSERT_NE(thread->FatalException(), nullptr);
    try {
        std::rethrow_exception(thread->FatalException());
    } catch (const Exception& error) {
        EXPECT_NE(error.Message().find("call Application->Initialize() first"), std::string::npos)
            << error.Message();
    }
}

}  // namespace
