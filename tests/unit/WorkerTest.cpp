// The worker against real Qt on the offscreen platform: the notices it has
// the GUI thread show, and when it lowers the flags.
#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <optional>

#include "Exception.h"
#include "GuiHandOff.h"
#include "NoticeWatcher.h"
#include "OffscreenApplication.h"
#include "ProcessEvents.h"
#include "Scheduling.h"
#include "TApplication.h"
#include "Unit2.h"
#include "Wait.h"

namespace {

// The order fixes the indices used below: observed[0] is ReadRequest, observed[1] WriteRequest.
std::vector<int> Flags() { return {ReadRequest.load(), WriteRequest.load()}; }

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeOffscreenApplication();
        // Flags becomes the observer: its result is stored with a notice as observed, taken while
        // that notice is up.
        watcher_.emplace(Flags);
        // The flags are globals that outlive a test, so a value left by the last one must go
        // before a worker polls.
        ReadRequest = 0;
        WriteRequest = 0;
    }

    void TearDown() override {
        if (worker_ != nullptr) {
            worker_->Terminate();
            // Events are served during the wait, because a worker held up by a notice needs this
            // thread to dismiss it before its body can end.
            ASSERT_TRUE(ProcessEventsUntil([this] { return worker_->Finished(); }));
        }
    }

    void StartWorker() { worker_.reset(New<Thread_1>(false)); }

    // The notices served until `done` holds, dismissing each.
    bool ServeUntil(const std::function<bool()>& done) { return ProcessEventsUntil(done); }

    std::optional<NoticeWatcher> watcher_;  // Its timer needs the application.
    std::unique_ptr<Thread_1> worker_;
};

struct RequestCase {
    std::atomic<std::uint8_t>* flag;
    std::atomic<std::uint8_t>* other;
    const char* text;
    const char* other_text;
};

void PrintTo(const RequestCase& param, std::ostream* out) { *out << param.text; }

class RequestTest : public WorkerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, RaisedFlagGetsOneNoticeAndIsLoweredOnlyAfterItsDismissal) {
    const RequestCase& request = GetParam();
    StartWorker();
    *request.flag = 1;
    // The notice is seen before the flag goes down, so both are awaited.
    ASSERT_TRUE(ServeUntil([&] { return watcher_->Seen().size() == 1 && *request.flag == 0; }));
    // The other request, served on a later poll, shows that no second notice
    // for the first one came in between.
    *request.other = 1;
    // At least two, not exactly two, lets an extra notice through to the comparison of texts,
    // which then names it.
    ASSERT_TRUE(ServeUntil([&] { return watcher_->Seen().size() >= 2 && *request.other == 0; }));

    EXPECT_EQ(watcher_->Texts(), (std::vector<std::string>{request.text, request.other_text}));
    const SeenNotice& notice = watcher_->Seen().front();
    EXPECT_EQ(notice.button_count, 1);
    EXPECT_EQ(notice.button_text, "OK");
    EXPECT_TRUE(notice.application_modal);
    EXPECT_EQ(notice.title, TApplication::DefaultTitle());
    // Index of the tested flag in what Flags returns: a Write notice must have observed 1 at index
    // 1.
    const int raised = request.flag == &ReadRequest ? 0 : 1;
    EXPECT_EQ(notice.observed[raised], 1) << "the flag was lowered while its notice was up";
}

INSTANTIATE_TEST_SUITE_P(
    ReadAndWrite, RequestTest,
    ::testing::Values(RequestCase{&ReadRequest, &WriteRequest, "Read.", "Write."},
                      RequestCase{&WriteRequest, &ReadRequest, "Write.", "Read."}),
    [](const auto& param_info) {
        return std::string(param_info.param.flag == &ReadRequest ? "Read" : "Write");
    });

TEST_F(WorkerTest, BothRaisedGivesReadThenWriteWithoutAnotherRaise) {
    ReadRequest = 1;
    WriteRequest = 1;
    // Both flags are up before the worker exists, so its first poll finds them together.
    StartWorker();
    ASSERT_TRUE(ServeUntil([&] { return Flags() == std::vector<int>{0, 0}; }));
    ASSERT_EQ(watcher_->Texts(), (std::vector<std::string>{"Read.", "Write."}));
    EXPECT_EQ(watcher_->Seen()[0].observed, (std::vector<int>{1, 1}));
    // Read is lowered before Write's notice appears, hence 0 and 1.
    EXPECT_EQ(watcher_->Seen()[1].observed, (std::vector<int>{0, 1}));
}

TEST_F(WorkerTest, RaiseWhileTheNoticeIsUpMergesWithIt) {
    watcher_->SetObserver([] {
        // Runs while the notice is up and the flag is still 1, so the raise changes nothing and is
        // cleared with the first. The Write notice that follows shows that no second Read came.
        ReadRequest = 1;
        return Flags();
    });
    ReadRequest = 1;
    StartWorker();
    ASSERT_TRUE(ServeUntil([&] { return ReadRequest == 0; }));
    WriteRequest = 1;
    ASSERT_TRUE(ServeUntil([&] { return WriteRequest == 0; }));
    EXPECT_EQ(watcher_->Texts(), (std::vector<std::string>{"Read.", "Write."}));
}

TEST_F(WorkerTest, OnlyAFlagHoldingExactlyOneIsServed) {
    // 2 would pass a test for non-zero, and 3, 0x81 and 0xFF one for the lowest bit as well; a
    // comparison with 1 turns all four away.
    for (const std::uint8_t value : {2, 3, 0x81, 0xFF}) {
        ReadRequest = value;
        WriteRequest = 1;
        if (worker_ == nullptr) {
            StartWorker();
        }
        // Notices are shown by this thread inside ServeUntil, so none can arrive between raising
        // WriteRequest and this count, even with the worker running.
        const std::size_t before = watcher_->Seen().size();
        ASSERT_TRUE(ServeUntil([&] { return WriteRequest == 0; }));
        ASSERT_EQ(watcher_->Seen().size(), before + 1);
        EXPECT_EQ(watcher_->Seen().back().text, "Write.") << "ReadRequest held " << int(value);
        EXPECT_EQ(ReadRequest, value);
    }
}

TEST_F(WorkerTest, WorkerHasItsSchedulingFromItsFirstPoll) {
    const SchedulingAllowed allowed = ProbeSchedulingAllowed();
    ThreadScheduling during_first_poll;
    watcher_->SetObserver([&] {
        // Looks at the worker from the GUI thread during the notice of its first poll, finding it
        // by its class name, which is the name a thread is given.
        during_first_poll = CurrentThreadScheduling(FindThreadByName("Thread_1"));
        return Flags();
    });
    ReadRequest = 1;  // Served by the very first poll.
    StartWorker();
    ASSERT_TRUE(ServeUntil([&] { return ReadRequest == 0; }));
    if (allowed.real_time) {
        EXPECT_EQ(during_first_poll.policy, SCHED_FIFO) << during_first_poll.Describe();
        EXPECT_EQ(during_first_poll.priority, TimeCriticalPriorityAllowed(allowed));
    } else {
        EXPECT_EQ(during_first_poll.policy, SCHED_OTHER) << during_first_poll.Describe();
        EXPECT_EQ(during_first_poll.nice, allowed.strongest_nice);
    }
    EXPECT_EQ(worker_->Priority(), TThreadPriority::tpTimeCritical);
}

TEST_F(WorkerTest, RequestAfterTheLoopHasEndedShowsNothingAndEndsTheWorker) {
    StartWorker();
    // Closed before the flag is raised, so the request meets a closed hand-off; the other way
    // round, the worker could hand its notice over first.
    GuiHandOff::Close();  // What the end of the event loop does.
    ReadRequest = 1;
    ASSERT_TRUE(ProcessEventsUntil([&] { return worker_->Finished(); }));
    EXPECT_TRUE(watcher_->Seen().empty());
    EXPECT_EQ(ReadRequest, 1) << "a request that was never shown must not count as served";
    ASSERT_NE(worker_->FatalException(), nullptr);
    EXPECT_THROW(std::rethrow_exception(worker_->FatalException()), ApplicationClosed);
}

}  // namespace
