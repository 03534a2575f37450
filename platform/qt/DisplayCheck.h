// Whether the toolkit will find a display, asked before it is started: Qt
// aborts the process when it finds none.
#pragma once

// Throws Exception, saying what to do, when there is no display to use.
void RequireDisplay();

struct xcb_connection_t;

// The X connection the check opened, now the caller's to keep or close; null
// when the check opened none. Kept so that the first question to the X
// server (the window manager's frame) needs no connection of its own.
xcb_connection_t* TakeCheckedX11Connection();
