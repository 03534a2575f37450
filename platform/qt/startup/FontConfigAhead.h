// Reading the font configuration on a thread of its own at start-up.
#pragma once

// Loading fontconfig's configuration (its XML files and the font caches it
// maps) takes a few milliseconds, and Qt would do it on the GUI thread when
// the first window is drawn. Read on a thread of its own while the window is
// made and shown, it is loaded by then, and Qt's own FcInit() finds it so.
// Should Qt need it before the reading is over, fontconfig loads it once
// more for Qt and keeps one of the two.

// Starts the reading, once a process; with no thread to spare, Qt reads the
// configuration when it first needs it. The application's end waits for the
// reading, before Qt takes its font database down.
void ReadFontConfigurationAhead();
