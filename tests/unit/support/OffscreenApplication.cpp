#include "OffscreenApplication.h"

#include <cstdlib>

#include "FontConfigAhead.h"
#include "TApplication.h"

void InitializeOffscreenApplication() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    // Tests measure and draw text without the application's Run().
    WaitForFontConfiguration();
}
