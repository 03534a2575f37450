// The application object: creates forms, runs the event loop, and shows the
// exceptions that reach the top of the program.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "Exception.h"
#include "TComponent.h"
#include "TForm.h"

class TApplication : public TComponent {
  public:
    TApplication();
    ~TApplication() override;

    // Initialize, CreateForm and Run throw only Exception: any other error
    // that comes out of them (std::bad_alloc, a handler's std::runtime_error,
    // ...) comes out as an Exception carrying its words (platform/internal/ErrorWords.h).

    // Connects to the display the toolkit chooses. The toolkit sees the
    // program's name only, never the command line. Where it finds no display
    // to start on, the program ends with one line on standard error saying
    // what was tried, and status 1 (the toolkit would abort).
    void Initialize();

    // Builds a form of class T owned by the application and stores it in
    // *reference. The first form created becomes the main window.
    template <class T>
    void CreateForm(T** reference) {
        RequireInitialized("CreateForm");
        T* form = nullptr;
        try {
            form = New<T>(this);
        } catch (...) {
            RethrowWithWords(std::current_exception());
        }
        *reference = form;
        if (main_form_ == nullptr) {
            MainFormCreated(form);
        }
    }

    // Shows the main window and runs the event loop until it has closed. An
    // exception thrown by an event handler ends the loop and is thrown again
    // from here, and so is one that ended a thread's body (TThread.h). As
    // the process then ends, the application object goes with its forms
    // before the toolkit's statics do; threads are left running.
    void Run();

    // The standard exception display: a modal box with the message, or a line
    // on standard error when there is no display to show it on. An error
    // whose message is empty is shown with a sentence saying so, never as an
    // empty box.
    void ShowException(const std::exception& error);

    TForm* MainForm() const { return main_form_; }
    bool Initialized() const;

    // The program's name, the default title of every window and box.
    static std::string DefaultTitle();

  private:
    [[noreturn]] static void RethrowWithWords(std::exception_ptr error);
    void InitializeToolkit();
    void RunMainForm();
    void RequireInitialized(const char* operation) const;
    static void DestroyAsTheProcessEnds();
    void MainFormCreated(TForm* form);
    // What the back end calls back as the main window closes and as an
    // exception escapes an event handler or ends a thread.
    void MainFormClosed();
    void HandleEventException(std::exception_ptr error);
    void HandleThreadFailure(const std::string& thread, std::exception_ptr error);

    struct Toolkit;
    std::unique_ptr<Toolkit> toolkit_;
    TForm* main_form_ = nullptr;
    std::exception_ptr event_exception_;
};

// The process-wide application object.
extern TApplication* Application;
