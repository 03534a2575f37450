// Runs calls on the GUI thread on behalf of other threads.
//
// The rules, each with the file in qt/ that keeps it:
// - Any thread may hand over a call. On the GUI thread itself the call runs at
//   once; from another thread it is queued to the GUI thread's event loop and
//   the caller waits until it has run. (GuiHandOff.cpp, the queue)
// - A call handed over before the loop runs waits until the loop runs it.
//   (GuiHandOff.cpp)
// - Before a call runs, the GUI thread takes all the user input the display
//   had sent before the call came up, and acts on it, so a click already made
//   (on "EXIT", say) acts first; once a notice the call shows has been
//   answered, user input is held until the call has returned and then
//   delivered in the order it came, so that what the call does after the
//   notice (lowering a request) comes first. Input to the modal window on
//   screen is never held. (handoff/InputOrder.h, which each notice arms in
//   MessageBox.cpp)
// - Calls from several threads run one at a time, but in no promised order;
//   one may run inside another's modal box, while that box is up.
//   (GuiHandOff.cpp)
// - A GUI thread that waits for another thread (TThread::WaitFor) keeps
//   running the calls handed over meanwhile, so the other thread can finish.
//   (GuiHandOff.cpp, ServeUntil)
// - Once the hand-off is closed (as the main window's close is asked for, and again
//   as the application is torn down) nothing more runs: Run() returns false at
//   once, and callers still waiting are woken and get false. A call that has
//   begun is never cut short. (GuiHandOff.cpp)
// - An exception thrown by the call is caught on the GUI thread and thrown
//   again to the caller; it never passes through the event loop.
//   (GuiHandOff.cpp)
// - The state behind the hand-off is never destroyed, so a caller that is
//   still waiting while the process exits touches nothing that has gone.
//   (GuiHandOff.cpp, handoff/InputOrder.cpp)
#pragma once

#include <cstddef>
#include <functional>

namespace GuiHandOff {

// True when the call ran. Throws Exception when there is no application object
// yet, and whatever the call threw.
bool Run(const std::function<void()>& call);

// On the GUI thread: runs the calls other threads hand over until `done`
// holds; `done` is asked at least every millisecond.
void ServeUntil(const std::function<bool()>& done);

// How many handed-over calls wait to run.
std::size_t Queued();

// The application object opens the hand-off once its event loop can take
// calls and closes it for good when the program winds down. Opening it also
// gives the thread class its GUI thread (GuiThread.h).
void Open();
void Close();
bool IsOpen();

bool OnGuiThread();

}  // namespace GuiHandOff
