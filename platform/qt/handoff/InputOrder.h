// The order of the user's input around a call handed over to the GUI thread
// (GuiHandOff.h).
//
// It bridges three of Qt's behaviours, all in every Qt 6 release this program
// builds against (6.4 on Debian 12, 6.8 on Debian 13), and so always on:
// - Qt reads the window system's input on a thread of its own and hands it
//   to the GUI thread in turns; a call posted from another thread can come
//   up before input the display had sent earlier (a click on EXIT made
//   before the worker asked for its notice).
// - A modal box's exec() runs a loop of its own: once the box is answered,
//   the input that follows in that loop's last turn goes straight to the
//   windows behind it, before the call that showed the box has returned.
// - A press through the accessibility bus (AT-SPI "Press", as switch access
//   and voice control send it) is QAbstractButton::animateClick(): the button
//   goes down at once and clicks 100 ms later on a timer of its own, so a
//   handed-over call or input that came after the press could act first.
//
// The rule the program relies on: before a handed-over call runs, the input
// the display had sent acts first, and so does the animated click of every
// button that went down before it, in the order they went down (as they do
// before any later input of the window system); once a notice the call shows
// is answered, input waits until the call has returned (what it does after
// the notice, lowering a request, comes first) and is then delivered in the
// order it came. Input to the modal window on screen is never held: a
// notice minimised and restored, or a second box the call shows, takes its
// own. GUI thread only.
#pragma once

class QAbstractButton;

namespace InputOrder {

// Before a handed-over call runs: takes every event the display had sent
// before this call and delivers it, and makes the animated clicks pending.
void TakeEarlierInput();

// Around each handed-over call the GUI thread runs: CallBegins() gives the
// call's depth (calls run one inside another's modal box), and
// CallReturned() delivers what was held for the call once it has returned.
int CallBegins();
void CallReturned(int depth);

// Called by a button of the program each time it goes down, however it was
// pressed: until it is up again, a click Qt animates on it is made before
// any later input or handed-over call.
void ButtonDown(QAbstractButton& button);

// Called by a notice as its exec() begins: from then until the handed-over
// call that shows it returns, input to any window but the modal window on
// screen (and those it owns) is held. While the notice is up it is that
// window, and Qt drops input to the windows it blocks, so what is held is
// the input that follows its answer. Outside a handed-over call it does
// nothing.
void HoldFromTheAnswer();

}  // namespace InputOrder
