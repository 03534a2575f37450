// Whether the toolkit will find a display, asked before it is started: Qt
// aborts the process when none of the platforms it tries connects.
#pragma once

// Tries the platforms in the order Qt 6 does, and stops at the first that
// has a display. Throws Exception, naming what was tried and what to do,
// when none has.
void RequireDisplay();
