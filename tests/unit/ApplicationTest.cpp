// The application object on the offscreen platform: creating forms, the
// event loop's end, and where exceptions go.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>

#include "Exception.h"
#include "FormClass.h"
#include "GuiHandOff.h"
#include "NoticeWatcher.h"
#include "OffscreenApplication.h"
#include "ShowMessage.h"
#include "TApplication.h"
#include "TButton.h"
#include "TThread.h"
#include "Wait.h"

namespace {

class TAppTestForm : public TForm {
  public:
    TAppTestForm(TComponent* Owner, Construction construction) : TForm(Owner, construction) {}

    TButton* Button1 = nullptr;
    int created = 0;
    bool visible_when_created = true;
    bool button_bound_when_created = false;
    // What the next form's OnCreate throws, if anything.
    static inline std::function<void()> fail_when_created;

    void Created(TObject*) {
        ++created;
        visible_when_created = Visible();
        button_bound_when_created = Button1 != nullptr;
        if (fail_when_created) {
            fail_when_created();
        }
    }
    // Not the layer's Exception: it comes out of Run as one, with its words.
    void Fail(TObject*) { throw std::runtime_error("the handler failed"); }
};

const RegisterForm<TAppTestForm> kAppTestFormClass{
    "TAppTestForm",
    {PublishField("Button1", &TAppTestForm::Button1)},
    {PublishHandler("Created", &TAppTestForm::Created),
     PublishHandler("Fail", &TAppTestForm::Fail)},
};

TEST(ApplicationTest, FirstFormCreatedIsTheMainWindowAndOnCreateRunsOnceBeforeItIsShown) {
    InitializeOffscreenApplication();
    TAppTestForm* first = nullptr;
    TAppTestForm* second = nullptr;
    Application->CreateForm(&first);
    Application->CreateForm(&second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Application->MainForm(), first);
    EXPECT_EQ(first->Owner(), Application);
    EXPECT_EQ(first->created, 1);
    EXPECT_TRUE(first->button_bound_when_created);
    EXPECT_FALSE(first->visible_when_created);
    EXPECT_EQ(first->Caption(), "App test");
}

TEST(ApplicationTest, ClosingTheMainWindowEndsRunAndClosesTheHandOff) {
    InitializeOffscreenApplication();
    TAppTestForm* form = nullptr;
    Application->CreateForm(&form);
    bool shown_while_running = false;
    QTimer::singleShot(0, [&] {
        shown_while_running = form->Visible();
        form->Close();
    });
    Application->Run();
    EXPECT_TRUE(shown_while_running);
    EXPECT_FALSE(GuiHandOff::IsOpen());
}

TEST(ApplicationTest, ExceptionInAHandlerEndsTheLoopAndIsThrownAgainFromRun) {
    InitializeOffscreenApplication();
    TAppTestForm* form = nullptr;
    Application->CreateForm(&form);
    bool loop_went_on = false;
    QTimer::singleShot(0, [&] {
        form->Button1->Click();
        QTimer::singleShot(0, [&] { loop_went_on = true; });
    });
    try {
        Application->Run();
        FAIL() << "Run returned normally";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "the handler failed") << "the handler's std::runtime_error";
    }
    EXPECT_FALSE(loop_went_on);
    EXPECT_FALSE(GuiHandOff::IsOpen());
}

// Over the main window one box serves every notice in turn: each must still
// show its own text, one button, and fit its own text.
// Whatever start-up throws comes out of CreateForm as an Exception whose
// message a person can read: never empty, never bare.
class ExceptionWithWords : public Exception {
  public:
    using Exception::Exception;
};

struct WordsCase {
    const char* name;
    std::function<void()> fail;
    std::vector<std::string> words;  // The message holds each.
};

void PrintTo(const WordsCase& param, std::ostream* out) { *out << param.name; }

class ErrorWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ErrorWordsTest, ErrorOutOfCreateFormIsAnExceptionWithWords) {
    InitializeOffscreenApplication();
    TAppTestForm::fail_when_created = GetParam().fail;
    TAppTestForm* form = nullptr;
    try {
        Application->CreateForm(&form);
        FAIL() << "CreateForm returned";
    } catch (const Exception& error) {
        ASSERT_FALSE(error.Message().empty());
        for (const std::string& word : GetParam().words) {
            EXPECT_NE(error.Message().find(word), std::string::npos) << error.Message();
        }
    }
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorWordsTest,
    ::testing::Values(
        WordsCase{"Exception", [] { throw Exception("the form failed"); }, {"the form failed"}},
        WordsCase{"StdException",
                  [] { throw std::runtime_error("the disk is full"); },
                  {"the disk is full"}},
        WordsCase{"OutOfMemory",
                  [] { throw std::bad_alloc(); },
                  {"not enough memory", "std::bad_alloc", "close other programs"}},
        WordsCase{"EmptyWhat",
                  [] { throw std::runtime_error(""); },
                  {"no description", "std::runtime_error", "start the program again"}},
        WordsCase{"NoStdException",
                  [] { throw 42; },
                  {"no description", "type int", "start the program again"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ApplicationTest, AnExceptionOutOfCreateFormKeepsItsClass) {
    InitializeOffscreenApplication();
    TAppTestForm::fail_when_created = [] { throw ExceptionWithWords("derived"); };
    TAppTestForm* form = nullptr;
    EXPECT_THROW(Application->CreateForm(&form), ExceptionWithWords);
}

// An error that ends a thread's body ends the loop, as a handler's does, and
// comes out of Run naming the thread, with its words.
class FailingThread : public TThread {
  public:
    explicit FailingThread(Construction construction) : TThread(false, construction) {}

  protected:
    void Execute() override {
        Synchronize([] { throw std::bad_alloc(); });
    }
};

TEST(ApplicationTest, AnErrorThatEndsAThreadEndsTheLoopAndIsThrownFromRun) {
    InitializeOffscreenApplication();
    TAppTestForm* form = nullptr;
    Application->CreateForm(&form);
    std::unique_ptr<FailingThread> thread(New<FailingThread>());
    QTimer::singleShot(10s, [&] { form->Close(); });  // Hang guard: Run then returns.
    try {
        Application->Run();
        FAIL() << "Run returned normally";
    } catch (const Exception& error) {
        EXPECT_NE(error.Message().find("the thread FailingThread stopped"), std::string::npos)
            << error.Message();
        EXPECT_NE(error.Message().find("std::bad_alloc"), std::string::npos) << error.Message();
    }
    EXPECT_FALSE(GuiHandOff::IsOpen());
    thread->WaitFor();
}

// Only the first error is shown: one that ends a thread while the start-up
// error is on screen neither takes that box down nor shows another.
TEST(ApplicationTest, AThreadFailingWhileAnErrorIsShownLeavesThatBoxUp) {
    InitializeOffscreenApplication();
    NoticeWatcher watcher;
    watcher.Dismiss(false);
    std::unique_ptr<FailingThread> thread(New<FailingThread>());
    bool box_up_after_the_failure = false;
    QTimer poll;
    poll.callOnTimeout([&] {
        if (thread->Finished()) {  // Its failure has been handed over by now.
            const QWidget* box = QApplication::activeModalWidget();
            box_up_after_the_failure = box != nullptr && box->isVisible();
            watcher.Dismiss(true);
            poll.stop();
        }
    });
    poll.start(1);
    Application->ShowException(Exception("the start-up failed"));
    EXPECT_TRUE(box_up_after_the_failure);
    EXPECT_EQ(watcher.Texts(), std::vector<std::string>{"the start-up failed"});
}

// The second top-level handler shows an Exception with no message at all.
TEST(ApplicationTest, AnErrorWithoutWordsIsShownWithASentenceNeverAnEmptyBox) {
    InitializeOffscreenApplication();
    NoticeWatcher watcher;
    Application->ShowException(Exception(""));
    ASSERT_EQ(watcher.Seen().size(), 1U);
    EXPECT_NE(watcher.Seen()[0].text.find("no description"), std::string::npos)
        << watcher.Seen()[0].text;
}

TEST(ApplicationTest, NoticesOverTheMainWindowEachShowOnlyTheirOwnText) {
    InitializeOffscreenApplication();
    TAppTestForm* form = nullptr;
    Application->CreateForm(&form);
    NoticeWatcher watcher;
    const std::string long_text = "A notice a good deal longer than the two short ones around it.";
    QTimer::singleShot(0, [&] {
        ShowMessage("Write.");
        ShowMessage(long_text);
        ShowMessage("Write.");
        form->Close();
    });
    Application->Run();

    ASSERT_EQ(watcher.Texts(), (std::vector<std::string>{"Write.", long_text, "Write."}));
    for (const SeenNotice& notice : watcher.Seen()) {
        EXPECT_EQ(notice.button_count, 1) << notice.text;
        EXPECT_TRUE(notice.application_modal) << notice.text;
    }
    const std::vector<SeenNotice>& seen = watcher.Seen();
    EXPECT_GT(seen[1].width, seen[0].width);
    EXPECT_EQ(seen[2].width, seen[0].width) << "the box kept the size of the longer text";
    EXPECT_EQ(seen[2].height, seen[0].height);
}

TEST(ApplicationTest, CallsOutOfOrderSayWhatIsMissing) {
    TAppTestForm* form = nullptr;
    EXPECT_THROW(Application->CreateForm(&form), Exception);
    InitializeOffscreenApplication();
    try {
        Application->Run();
        FAIL() << "Run without a main window returned";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(),
                  "TApplication::Run: there is no main window; create one with CreateForm first");
    }
}

TEST(ApplicationTest, WithoutADisplayTheExceptionDisplayIsALineOnStandardError) {
    testing::internal::CaptureStderr();
    Application->ShowException(Exception("something broke"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              TApplication::DefaultTitle() + ": something broke\n");
}

}  // namespace
