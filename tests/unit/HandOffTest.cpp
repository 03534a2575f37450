#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Exception.h"
#include "FormClass.h"
#include "GuiHandOff.h"
#include "NativeControl.h"
#include "NoticeWatcher.h"
#include "OffscreenApplication.h"
#include "ProcessEvents.h"
#include "ShowMessage.h"
#include "TApplication.h"
#include "TButton.h"
#include "TThread.h"
#include "Wait.h"

namespace {

// Hands `call` over from a thread of its own.
std::future<bool> HandOverFromAnotherThread(std::function<void()> call) {
    return std::async(std::launch::async,
                      [call = std::move(call)] { return GuiHandOff::Run(call); });
}

bool Ready(const std::future<bool>& result) {
    return result.wait_for(0s) == std::future_status::ready;
}

// Returns once every event posted so far has been delivered: a marker posted
// now comes after them.
void ProcessEventsPostedSoFar() {
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(ProcessEventsUntil([&] { return reached; }));
}

// Until `count` callers wait with their calls queued.
bool Queued(std::size_t count) {
    return WaitUntil([count] { return GuiHandOff::Queued() == count; });
}

TEST(HandOffTest, WithoutTheApplicationObjectTheCallIsRefusedWithAReason) {
    try {
        GuiHandOff::Run([] {});
        FAIL() << "expected an Exception";
    } catch (const Exception& error) {
        EXPECT_NE(error.Message().find("Application->Initialize()"), std::string::npos)
            << error.Message();
    }
}

TEST(HandOffTest, CallRunsOnTheGuiThreadWhileTheCallerWaits) {
    InitializeOffscreenApplication();
    std::atomic<bool> on_gui_thread{false};
    std::atomic<int> runs{0};
    auto result = HandOverFromAnotherThread([&] {
        on_gui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++runs;
    });
    // Nothing runs until the GUI thread takes its events.
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Ready(result); }));
    EXPECT_TRUE(result.get());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(on_gui_thread);
}

TEST(HandOffTest, OnTheGuiThreadTheCallRunsAtOnce) {
    InitializeOffscreenApplication();
    bool ran = false;
    EXPECT_TRUE(GuiHandOff::Run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(HandOffTest, ExceptionFromTheCallIsThrownAgainInTheWaitingThread) {
    InitializeOffscreenApplication();
    auto platform = HandOverFromAnotherThread([] { throw Exception("the call failed"); });
    ASSERT_TRUE(ProcessEventsUntil([&] { return Ready(platform); }));
    try {
        platform.get();
        FAIL() << "expected the call's Exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "the call failed");
    }
    auto other = HandOverFromAnotherThread([] { throw std::runtime_error("not ours"); });
    ASSERT_TRUE(ProcessEventsUntil([&] { return Ready(other); }));
    EXPECT_THROW(other.get(), std::runtime_error);
}

TEST(HandOffTest, AfterCloseNothingRunsAndNobodyWaits) {
    InitializeOffscreenApplication();
    GuiHandOff::Close();
    std::atomic<int> runs{0};
    auto result = HandOverFromAnotherThread([&] { ++runs; });
    ASSERT_TRUE(WaitUntil([&] { return Ready(result); }));
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(GuiHandOff::Run([&] { ++runs; }));
    ProcessEventsPostedSoFar();
    EXPECT_EQ(runs, 0);
    GuiHandOff::Open();  // Closing is for good.
    EXPECT_FALSE(GuiHandOff::IsOpen());
}

TEST(HandOffTest, CloseWakesEveryWaitingCallerAndDropsTheirCalls) {
    InitializeOffscreenApplication();
    std::atomic<int> runs{0};
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(HandOverFromAnotherThread([&] { ++runs; }));
    }
    // The GUI thread takes no events, so the calls wait in the queue.
    ASSERT_TRUE(Queued(3));
    GuiHandOff::Close();
    for (auto& result : results) {
        ASSERT_TRUE(WaitUntil([&] { return Ready(result); }));
        EXPECT_FALSE(result.get());
    }
    // Their posted runs still come to the GUI thread, and do nothing.
    ProcessEventsPostedSoFar();
    EXPECT_EQ(runs, 0);
}

TEST(HandOffTest, TearingDownTheApplicationReleasesAWaitingCaller) {
    InitializeOffscreenApplication();
    std::atomic<int> runs{0};
    auto result = HandOverFromAnotherThread([&] { ++runs; });
    ASSERT_TRUE(Queued(1));
    delete Application;
    Application = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return Ready(result); }));
    EXPECT_FALSE(result.get());
    EXPECT_EQ(runs, 0);
    // A hand-over once the toolkit has gone neither hangs nor crashes.
    EXPECT_FALSE(HandOverFromAnotherThread([&] { ++runs; }).get());
}

// A thread that shows a notice through the hand-off, then hands over once
// more.
class NoticeThread : public TThread {
  public:
    NoticeThread(bool suspended, Construction construction) : TThread(suspended, construction) {}

    std::atomic<int> calls_run{0};

  protected:
    void Execute() override {
        Synchronize([this] {
            ShowMessage("Read.");
            ++calls_run;
        });
        Synchronize([this] { ++calls_run; });
    }
};

TEST(HandOffTest, WaitForOnTheGuiThreadKeepsRunningTheCallsOfTheThreadItWaitsFor) {
    InitializeOffscreenApplication();
    NoticeWatcher watcher;
    std::unique_ptr<NoticeThread> thread(New<NoticeThread>(false));
    // Should the wait not run the calls, both threads would wait for ever:
    // closing the hand-off at a deadline releases them, and the test fails
    // instead of hanging.
    std::atomic<bool> waited{false};
    std::thread deadline([&waited] {
        if (!WaitUntil([&waited] { return waited.load(); }, 30s)) {
            GuiHandOff::Close();
        }
    });
    thread->WaitFor();
    waited = true;
    deadline.join();
    EXPECT_EQ(thread->FatalException(), nullptr) << "a call was refused";
    EXPECT_EQ(thread->calls_run, 2);
    EXPECT_EQ(watcher.Texts(), std::vector<std::string>{"Read."});
}

// --- The main window's close against a hand-over, in each order ---

class TAppTestForm : public TForm {
  public:
    TAppTestForm(TComponent* Owner, Construction construction) : TForm(Owner, construction) {}

    TButton* Button1 = nullptr;
    void Created(TObject*) {}
    void Fail(TObject*) {}
};

const RegisterForm<TAppTestForm> kAppTestFormClass{
    "TAppTestForm",
    {PublishField("Button1", &TAppTestForm::Button1)},
    {PublishHandler("Created", &TAppTestForm::Created),
     PublishHandler("Fail", &TAppTestForm::Fail)},
};

enum class Order {
    // Closed, then a thread hands a call over.
    CloseThenHandOver,
    // A call waits in the queue when the window closes.
    CloseWhileQueued,
    // The close is input that came before the call: the GUI thread takes the
    // call up and meets the close in the input it handles first.
    CloseAsInputBeforeTheCall,
};

class CloseOrderTest : public testing::TestWithParam<Order> {};

TEST_P(CloseOrderTest, NoCallRunsOnceTheMainWindowHasClosed) {
    InitializeOffscreenApplication();
    TAppTestForm* form = nullptr;
    Application->CreateForm(&form);
    form->Show();
    std::atomic<int> runs{0};
    std::future<bool> result;
    switch (GetParam()) {
        case Order::CloseThenHandOver:
            form->Close();
            result = HandOverFromAnotherThread([&] { ++runs; });
            break;
        case Order::CloseWhileQueued:
            result = HandOverFromAnotherThread([&] { ++runs; });
            ASSERT_TRUE(Queued(1));
            form->Close();
            break;
        case Order::CloseAsInputBeforeTheCall:
            result = HandOverFromAnotherThread([&] { ++runs; });
            ASSERT_TRUE(Queued(1));
            // Queued behind the call, as the window system's close would be.
            QCoreApplication::postEvent(form->Native().widget->windowHandle(), new QCloseEvent);
            // The call's run alone, as the event loop takes it up; the close
            // is still to come.
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            break;
    }
    ProcessEventsPostedSoFar();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Ready(result); }));
    EXPECT_FALSE(result.get()) << "the caller was told its call ran";
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(GuiHandOff::IsOpen());
}

INSTANTIATE_TEST_SUITE_P(EachOrder, CloseOrderTest,
                         testing::Values(Order::CloseThenHandOver, Order::CloseWhileQueued,
                                         Order::CloseAsInputBeforeTheCall),
                         [](const testing::TestParamInfo<Order>& order) {
                             switch (order.param) {
                                 case Order::CloseThenHandOver:
                                     return "CloseThenHandOver";
                                 case Order::CloseWhileQueued:
                                     return "CloseWhileQueued";
                                 case Order::CloseAsInputBeforeTheCall:
                                     return "CloseAsInputBeforeTheCall";
                             }
                             return "";
                         });

}  // namespace
