// The application object on Qt's offscreen platform, for tests that need
// real widgets and a real event loop but no window on a screen.
#pragma once

void InitializeOffscreenApplication();
