/*
 * Forces Qt's offscreen platform, overriding the environment, before initializing the application.
 */
#include "OffscreenApplication.h"

#include <cstdlib>

#include "TApplication.h"

void InitializeOffscreenApplication() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
}
