// Holds the window system's input from a notice's answer until the
// handed-over call that showed it has returned, then delivers it in the order
// it came (see GuiHandOff.h). Input to the modal window on screen is never
// held. GUI thread only.
#pragma once

namespace InputHold {

// Around each handed-over call the GUI thread runs: CallBegins() gives the
// call's depth (calls run one inside another's modal box), and
// CallReturned() delivers what was held for the call once it has returned.
int CallBegins();
void CallReturned(int depth);

// Called by a notice as its exec() begins: from then until the handed-over
// call that shows it returns, input to any window but the modal window on
// screen (and those it owns) is held. While the notice is up it is that
// window, and the toolkit drops input to the windows it blocks, so what is
// held is the input that follows its answer: in the last turn of exec()'s
// loop, and after. A second box the call shows is the modal window in its
// turn and takes its input. Outside a handed-over call it does nothing.
void FromTheNoticesAnswer();

}  // namespace InputHold
