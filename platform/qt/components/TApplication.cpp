#include "TApplication.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ErrorWords.h"
#include "EventGuard.h"
#include "FormWindow.h"
#include "GuiHandOff.h"
#include "MessageBox.h"
#include "NativeControl.h"
#include "System.h"
#include "ThreadFailure.h"
#include "TopLevelPlacement.h"
#include "startup/PlatformStart.h"
#include "startup/PrePaint.h"
#include "windowsystem/WindowSystem.h"

TApplication* Application = new TApplication();

namespace {

// The forms, then the toolkit, as the process ends; the worker threads are
// left to the process's end.
void DestroyTheApplication() { delete std::exchange(Application, nullptr); }

}  // namespace

struct TApplication::Toolkit {
    // Qt keeps references to these for the life of the application.
    int argc = 1;
    std::string program_name = TApplication::DefaultTitle();
    char* argv[2] = {program_name.data(), nullptr};
    std::unique_ptr<QApplication> application;
    // Until the first window is on its way to the screen.
    std::unique_ptr<PlatformStart> start;
    bool main_form_closed = false;
    // An exit() asked for outside the loop would be lost, and one inside a
    // box before the loop (the exception display's) would end that box.
    bool in_event_loop = false;
};

TApplication::TApplication() : TComponent(nullptr) {
    SetEventExceptionHandler([this](std::exception_ptr error) { HandleEventException(error); });
}

TApplication::~TApplication() {
    SetThreadFailureHandler({});
    GuiHandOff::Close();
    // The forms' widgets go before the toolkit does.
    while (!Components().empty()) {
        delete Components().back();
    }
    if (Initialized()) {
        TheWindowSystem().SettleBeforeTheEnd();
    }
}

std::string TApplication::DefaultTitle() { return ProgramName(); }

bool TApplication::Initialized() const { return toolkit_ != nullptr; }

void TApplication::RequireInitialized(const char* operation) const {
    if (!Initialized()) {
        throw Exception(std::string("TApplication::") + operation +
                        " needs the application object: call Application->Initialize() first");
    }
}

void TApplication::RethrowWithWords(std::exception_ptr error) { RethrowAsException(error); }

void TApplication::Initialize() {
    if (Initialized()) {
        return;
    }
    try {
        InitializeToolkit();
    } catch (...) {
        RethrowWithWords(std::current_exception());
    }
}

void TApplication::InitializeToolkit() {
    // Qt drops a pointer motion when a later one is queued, which can take a
    // quick click's pointer off its button; input is handled as it came.
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    auto toolkit = std::make_unique<Toolkit>();
    toolkit->start = std::make_unique<PlatformStart>();
    // The command line stays with the program: Qt would take options such as
    // -platformpluginpath or -stylesheet from it, which load code and files.
    toolkit->application = std::make_unique<QApplication>(toolkit->argc, toolkit->argv);
    // Asked as soon as the toolkit runs: the window manager answers while
    // the first form is being built.
    StartWindowSystem();
    toolkit->application->setQuitOnLastWindowClosed(false);
    // Lets the desktop match the windows to the installed entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(REQUEST_WORKER_APP_ID));
    toolkit_ = std::move(toolkit);
    GuiHandOff::Open();
    SetThreadFailureHandler([this](const std::string& thread, std::exception_ptr error) {
        HandleThreadFailure(thread, error);
    });
}

// exit() calls a handler before it destroys the statics made before the
// handler was registered, and after those made since: registered anew each
// time the toolkit was last used, the application goes before anything the
// toolkit may still use.
void TApplication::DestroyAsTheProcessEnds() { std::atexit(DestroyTheApplication); }

void TApplication::Run() {
    RequireInitialized("Run");
    if (main_form_ == nullptr) {
        throw Exception(
            "TApplication::Run: there is no main window; create one with CreateForm first");
    }
    try {
        RunMainForm();
    } catch (...) {
        GuiHandOff::Close();
        DestroyAsTheProcessEnds();
        RethrowWithWords(std::current_exception());
    }
    GuiHandOff::Close();
    DestroyAsTheProcessEnds();
    if (event_exception_) {
        std::rethrow_exception(std::exchange(event_exception_, nullptr));
    }
}

void TApplication::RunMainForm() {
    if (toolkit_->main_form_closed) {
        return;
    }
    // Made at its size for the frame it gets, where the window manager
    // answers the question about it.
    TheWindowSystem().AwaitFrame();
    PlaceAgainByKnownFrame();
    if (toolkit_->main_form_closed) {
        return;
    }
    main_form_->Show();
    toolkit_->start.reset();
    PaintWhileMapping(*main_form_->Native().widget);
    toolkit_->in_event_loop = true;
    QApplication::exec();
    toolkit_->in_event_loop = false;
}

void TApplication::MainFormCreated(TForm* form) {
    main_form_ = form;
    QWidget* window = form->Native().widget;
    // The hand-off closes as the close is asked for, before the window
    // goes, so that no notice can appear once EXIT has been pressed.
    static_cast<FormWindow*>(window)->SetOnClose([] { GuiHandOff::Close(); },
                                                 [this] { MainFormClosed(); });
    SetBoxOwner(window);
}

void TApplication::MainFormClosed() {
    toolkit_->main_form_closed = true;
    QApplication::quit();
}

void TApplication::HandleEventException(std::exception_ptr error) {
    // Only the first is shown: the program ends with it.
    if (!event_exception_) {
        event_exception_ = AsException(error);
    }
    GuiHandOff::Close();
    toolkit_->main_form_closed = true;
    if (toolkit_->in_event_loop) {
        QApplication::exit(1);
    }
}

// On the failing thread. The error goes the way of a handler's, through the
// hand-off, so that it ends the loop on the GUI thread.
void TApplication::HandleThreadFailure(const std::string& thread, std::exception_ptr error) {
    const std::exception_ptr shown = AsException(error, "the thread " + thread + " stopped: ");
    if (!GuiHandOff::Run([this, shown] { HandleEventException(shown); })) {
        // The application has closed, and its display with it.
        std::fprintf(stderr, "%s: %s\n", DefaultTitle().c_str(), ErrorWords(shown).c_str());
    }
}

void TApplication::ShowException(const std::exception& error) {
    const std::string text = ErrorWords(error);
    if (!Initialized()) {
        // stdio, not iostreams, which keep more of libstdc++ resident (bench/README.md).
        std::fprintf(stderr, "%s: %s\n", DefaultTitle().c_str(), text.c_str());
        return;
    }
    toolkit_->start.reset();
    RunMessageBox(QMessageBox::Critical, text);
    DestroyAsTheProcessEnds();
}
