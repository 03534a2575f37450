// Lets the user input that reached the display before a handed-over call act
// before the call runs (see GuiHandOff.h).
#pragma once

// On the GUI thread: takes every event the display had sent before this call
// and delivers it. A click already made (on a button that closes the window,
// say) must not be swallowed by a modal box the call is about to show.
void TakeInputThatCameFirst();
