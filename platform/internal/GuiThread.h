// What the thread class needs of the GUI thread, provided by the GUI back end
// once its event loop can take calls. Threads need nothing else of the
// toolkit, so the thread class builds and runs without it.
#pragma once

#include <functional>

class GuiThread {
  public:
    // Whether the calling thread is the GUI thread.
    virtual bool IsCurrent() const = 0;

    // Runs `call` on the GUI thread and waits for it; on the GUI thread it
    // runs at once. False when the GUI thread takes no more calls. An
    // exception thrown by the call is thrown again here.
    virtual bool Run(const std::function<void()>& call) = 0;

    // On the GUI thread: runs the calls other threads hand over until `done`
    // holds, so that a thread the GUI thread waits for can finish.
    virtual void ServeUntil(const std::function<bool()>& done) = 0;

  protected:
    ~GuiThread() = default;
};

// Called once by the GUI back end as the application starts; the object is
// never destroyed. Until then there is no GUI thread to hand calls to.
void ProvideGuiThread(GuiThread& gui_thread);

// The GUI thread, or null before the back end has provided it.
GuiThread* ProvidedGuiThread();
