// The keyboard kept on a modal box when the X focus goes to a window it blocks.
#pragma once

// Once installed (the application object exists, on X11), an X focus change
// onto one of the program's windows that a modal box blocks hands the
// keyboard back to the box at once, so that Return, Space and Escape keep
// answering it. Does nothing on other platforms.
void KeepKeyboardOnModalBox();
