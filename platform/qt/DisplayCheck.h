// Whether the toolkit will find a display, asked before it is started: Qt
// aborts the process when it finds none.
#pragma once

// Throws Exception, saying what to do, when there is no display to use.
void RequireDisplay();
