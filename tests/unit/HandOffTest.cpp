#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "FormClass.h"
#include "GuiHandOff.h"
#include "NoticeWatcher.h"
#include "OffscreenApplication.h"
#include "ProcessEvents.h"
#include "ShowMessage.h"
#include "TApplication.h"
#include "TButton.h"
#include "TThread.h"
#include "Wait.h"
#include "components/NativeControl.h"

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

// --- Boxes a handed-over call shows, answered with the window system's keys ---

// What the call shows, and what happens to its first box before the answer.
enum class Boxes {
    OneNotice,
    TwoNotices,
    NoticeThenDialog,
    // Minimised and restored (the window system's hide and show), as a window
    // manager does with a notice when its main window is minimised.
    NoticeHiddenAndShown,
};

struct AnswerCase {
    const char* name;
    Boxes boxes;
    int count;  // How many modal boxes the call shows.
};

void PrintTo(const AnswerCase& param, std::ostream* out) { *out << param.name; }

// Stands in for the main window: notes each key it is given.
class KeyLogWindow : public QWidget {
  public:
    explicit KeyLogWindow(std::vector<std::string>& log) : log_(log) {}

  protected:
    void keyPressEvent(QKeyEvent* /*event*/) override {
        log_.emplace_back("a key to the main window");
    }

  private:
    std::vector<std::string>& log_;
};

// Answers each modal box as a user would, by keys from the window system
// (spontaneous, as the input hold sees them): Return for a notice, Escape for
// another dialog. With the last box's answer, in the same turn of its event
// loop, a key goes to the main window, as a quick user's next key would.
// Works from a timer, which keeps firing inside each box's exec().
class BoxAnswerer : public QObject {
  public:
    BoxAnswerer(const AnswerCase& answer_case, QWindow& main_window)
        : case_(answer_case), main_window_(main_window) {
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(1);
    }

    int answered = 0;
    int spontaneous_keys_at_boxes = 0;
    int other_keys_at_boxes = 0;
    bool saw_hide = false;
    bool saw_show = false;
    std::vector<std::string> problems;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:  // On the box's window, behind the hold.
                if (watched->isWindowType()) {
                    ++(event->spontaneous() ? spontaneous_keys_at_boxes : other_keys_at_boxes);
                }
                break;
            case QEvent::Hide:  // On the box itself.
                saw_hide = saw_hide || event->spontaneous();
                break;
            case QEvent::Show:
                saw_show = saw_show || (saw_hide && event->spontaneous());
                break;
            default:
                break;
        }
        return false;
    }

  private:
    enum class Step { Minimise, Restore, Answer };

    void Tick() {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->windowHandle() == nullptr) {
            return;
        }
        if (box != current_) {
            current_ = box;
            box->installEventFilter(this);
            box->windowHandle()->installEventFilter(this);
            const bool hide_first = case_.boxes == Boxes::NoticeHiddenAndShown && answered == 0;
            step_ = hide_first ? Step::Minimise : Step::Answer;
        }
        switch (step_) {
            case Step::Minimise:
                // Through the platform, which reports it back as the window
                // system's hide.
                box->windowHandle()->setWindowState(Qt::WindowMinimized);
                step_ = Step::Restore;
                return;
            case Step::Restore:
                if (saw_hide) {
                    box->windowHandle()->setWindowState(Qt::WindowNoState);
                    step_ = Step::Answer;
                }
                return;
            case Step::Answer:
                if (case_.boxes == Boxes::NoticeHiddenAndShown && !saw_show) {
                    return;
                }
                break;
        }
        const bool notice = qobject_cast<QMessageBox*>(box) != nullptr;
        QTest::keyClick(box->windowHandle(), notice ? Qt::Key_Return : Qt::Key_Escape);
        ++answered;
        // The keys were delivered as they were sent: a box still up had its
        // input held, and only its call's return, which waits for the box,
        // would deliver it. Hidden directly, so that the test ends (done()
        // would close it through the window system, which may be held too).
        if (box->isVisible()) {
            problems.push_back("box " + std::to_string(answered) +
                               " could not be answered: its keys were held while it was up");
            box->hide();
        }
        if (answered == case_.count) {
            QTest::keyClick(&main_window_, Qt::Key_A);
        }
    }

    const AnswerCase& case_;
    QWindow& main_window_;
    QTimer timer_;
    QPointer<QDialog> current_;
    Step step_ = Step::Answer;
};

class AnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, EachBoxTakesItsKeysAndAKeyAfterTheLastWaitsForTheCallToReturn) {
    const AnswerCase& answer_case = GetParam();
    InitializeOffscreenApplication();
    std::vector<std::string> log;
    KeyLogWindow main_window(log);
    main_window.show();
    BoxAnswerer answerer(answer_case, *main_window.windowHandle());
    auto result = HandOverFromAnotherThread([&] {
        ShowMessage("Read.");
        if (answer_case.boxes == Boxes::TwoNotices) {
            ShowMessage("Write.");
        } else if (answer_case.boxes == Boxes::NoticeThenDialog) {
            QDialog dialog;
            dialog.exec();
        }
        log.emplace_back("the call's last step");  // Lowering the request, in the worker.
    });
    const bool ended = ProcessEventsUntil([&] { return Ready(result) && log.size() >= 2; }, 20s);
    EXPECT_EQ(answerer.problems, std::vector<std::string>{});
    ASSERT_TRUE(ended) << "the call returned: " << Ready(result)
                       << "; log: " << testing::PrintToString(log);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(answerer.answered, answer_case.count);
    EXPECT_EQ(answerer.spontaneous_keys_at_boxes, answer_case.count);
    EXPECT_EQ(answerer.other_keys_at_boxes, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"the call's last step", "a key to the main window"}))
        << "the key that followed the answer came first";
    if (answer_case.boxes == Boxes::NoticeHiddenAndShown) {
        EXPECT_TRUE(answerer.saw_hide && answerer.saw_show)
            << "the notice was not hidden and shown by the window system";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, AnswerTest,
    testing::Values(AnswerCase{"OneNotice", Boxes::OneNotice, 1},
                    AnswerCase{"TwoNotices", Boxes::TwoNotices, 2},
                    AnswerCase{"NoticeThenDialog", Boxes::NoticeThenDialog, 2},
                    AnswerCase{"NoticeHiddenAndShown", Boxes::NoticeHiddenAndShown, 1}),
    [](const testing::TestParamInfo<AnswerCase>& row) { return std::string(row.param.name); });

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

// --- A click Qt animates, as for AT-SPI's "Press", against what follows it ---

enum class Press {
    // QAbstractButton::animateClick(), what Qt's AT-SPI "Press" does: the
    // click comes 100 ms later, on the button's own timer.
    Animated,
    // The pointer's button held down on it: the click is the user's release.
    HeldByThePointer,
};

enum class Then { CallHandedOver, KeyFromTheWindowSystem, ClickFromTheWindowSystem };

struct PressCase {
    const char* name;
    Press press;
    Then then;
    std::vector<std::string> order;
};

void PrintTo(const PressCase& param, std::ostream* out) { *out << param.name; }

// Notes the window system's input that reaches the form's window.
class InputLog : public QObject {
  public:
    explicit InputLog(std::vector<std::string>& log) : log_(log) {}

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
            log_.emplace_back("the later input");
        }
        return false;
    }

  private:
    std::vector<std::string>& log_;
};

class PressOrderTest : public testing::TestWithParam<PressCase> {};

TEST_P(PressOrderTest, ThePressActsInTheOrderItCame) {
    const PressCase& press_case = GetParam();
    InitializeOffscreenApplication();
    TAppTestForm* form = nullptr;
    Application->CreateForm(&form);
    form->Show();
    std::vector<std::string> log;
    form->Button1->OnClick = [&log](TObject*) { log.emplace_back("the button's click"); };
    auto* button = static_cast<QPushButton*>(form->Button1->Native().widget.data());
    button->setGeometry(10, 10, 80, 30);  // The form's description gives it no size.
    QWindow* window = form->Native().widget->windowHandle();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isExposed(); }));
    InputLog input(log);
    const QPoint on_the_button = button->mapTo(button->window(), button->rect().center());
    if (press_case.press == Press::Animated) {
        button->animateClick();
    } else {
        QTest::mousePress(window, Qt::LeftButton, {}, on_the_button);
    }
    window->installEventFilter(&input);
    std::future<bool> result;
    switch (press_case.then) {
        case Then::CallHandedOver:
            result = HandOverFromAnotherThread([&log] { log.emplace_back("the call"); });
            ASSERT_TRUE(ProcessEventsUntil([&] { return Ready(result); }));
            EXPECT_TRUE(result.get());
            break;
        case Then::KeyFromTheWindowSystem:
            QTest::keyClick(window, Qt::Key_A);
            break;
        case Then::ClickFromTheWindowSystem:
            // Beside the button, on the form.
            QTest::mouseClick(window, Qt::LeftButton, {},
                              on_the_button + QPoint(0, button->height()));
            break;
    }
    if (press_case.press == Press::HeldByThePointer) {
        window->removeEventFilter(&input);
        QTest::mouseRelease(window, Qt::LeftButton, {}, on_the_button);
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return log.size() >= press_case.order.size(); }))
        << testing::PrintToString(log);
    ProcessEventsPostedSoFar();
    EXPECT_EQ(log, press_case.order);
}

const std::vector<std::string> kClickFirst{"the button's click", "the later input"};

INSTANTIATE_TEST_SUITE_P(EachPress, PressOrderTest,
                         testing::Values(PressCase{"AnimatedThenCall",
                                                   Press::Animated,
                                                   Then::CallHandedOver,
                                                   {"the button's click", "the call"}},
                                         PressCase{"AnimatedThenKey", Press::Animated,
                                                   Then::KeyFromTheWindowSystem, kClickFirst},
                                         PressCase{"AnimatedThenClick", Press::Animated,
                                                   Then::ClickFromTheWindowSystem, kClickFirst},
                                         PressCase{"HeldThenCall",
                                                   Press::HeldByThePointer,
                                                   Then::CallHandedOver,
                                                   {"the call", "the button's click"}}),
                         [](const testing::TestParamInfo<PressCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
