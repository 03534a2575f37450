// The Wayland display settled before the toolkit stops reading it.
//
// Qt's Wayland client (6.3 and later: qtwayland's EventThread, no fixed
// release known) has the GUI thread prepare a read of the display and hand
// it to the thread that reads the display's default queue. When the toolkit
// ends, it stops that thread first; stopped between the hand-over and its
// poll, the thread leaves without reading or cancelling (waitForReading()
// returns on m_quitting), and libwayland then waits for that read for ever:
// the thread of frame answers, stopped next, hangs in
// wl_display_read_events() as soon as anything comes from the compositor,
// and the program with it. A program that ends as its main window goes, on a
// busy machine, meets that now and then.
//
// So once the program's windows are gone, the GUI thread makes a round trip
// of its own: it takes the hand-over's read with it, the compositor has
// answered everything the windows' going sent, and the reader thread is left
// waiting for a hand-over that no longer comes, which the toolkit's stop ends
// cleanly.
#pragma once

struct wl_display;

namespace DisplayAtTheEnd {

// The toolkit's own display, or null where it has none.
wl_display* ToolkitDisplay();

// To be called once the last of the program's windows has gone and the
// event loop will not run again, right before the application object goes.
// GUI thread only.
void Settle(wl_display& display);

}  // namespace DisplayAtTheEnd
