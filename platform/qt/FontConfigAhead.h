// Reading the font configuration on a thread of its own at start-up.
#pragma once

// Loading fontconfig's configuration (its XML files and the font caches it
// maps) takes a few milliseconds, and Qt would do it on the GUI thread when
// the first window is drawn. Read on a thread of its own while the window is
// made and shown, it is ready by then. On a single CPU the two take turns,
// and the first drawing comes no later than without it.

// Starts the reading, once a process; with no thread to spare, Qt reads the
// configuration when it first needs it.
void ReadFontConfigurationAhead();

// Returns once the reading has ended, at once when none was started. Called
// before anything measures or draws text: Qt would otherwise load a second
// configuration beside the one being read, which fontconfig then drops.
void WaitForFontConfiguration();
