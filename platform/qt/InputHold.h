// Holds the window system's input after a notice's dismissal until the
// handed-over call that showed it has returned, then delivers it in the order
// it came (see GuiHandOff.h). GUI thread only.
#pragma once

namespace InputHold {

// Around each handed-over call the GUI thread runs: CallBegins() gives the
// call's depth (calls run one inside another's modal box), and
// CallReturned() delivers what was held for the call once it has returned.
int CallBegins();
void CallReturned(int depth);

// Called by a notice as it is dismissed: holds user input until the
// handed-over call that showed it returns. Outside such a call it does
// nothing.
void UntilTheCallReturns();

}  // namespace InputHold
