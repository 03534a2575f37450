// Reading the font configuration on a thread of its own at start-up.
#pragma once

// Loading fontconfig's configuration (its XML files and the font caches it
// maps) takes a few milliseconds, and Qt would do it on the GUI thread when
// the first window is drawn. Read on a thread of its own while the window is
// made and shown, it is ready by then. On a single CPU the two take turns,
// and the first drawing comes no later than without it.
//
// Whatever first measures or draws text, Qt's font database starts by
// calling FcInit(); the layer's own FcInit() waits there for the reading to
// end, so that Qt never loads a second configuration beside the one being
// read (fontconfig would drop one of the two). No other code waits for it.

// Starts the reading, once a process; with no thread to spare, Qt reads the
// configuration when it first needs it. The application's end waits for the
// reading too, before Qt takes its font database down.
void ReadFontConfigurationAhead();
