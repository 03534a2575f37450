#include "FontConfigAhead.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

#include "ThreadNames.h"
#include "ThreadPriority.h"

namespace {

void ReadFontConfiguration() {
    NameCurrentThread("FontConfig");
    ApplyThreadPriority(TThreadPriority::tpIdle, CurrentKernelThreadId());
    // Qt asks for the configuration itself later and finds it loaded. Loaded
    // at the same time by both (a font asked for early), fontconfig keeps one
    // and drops the other. A failure is Qt's to meet and handle then.
    FcInit();
}

}  // namespace

FontConfigAhead::FontConfigAhead() {
    try {
        reader_ = std::thread(ReadFontConfiguration);
    } catch (const std::system_error&) {
        // No thread to spare: the configuration is read when first needed.
    }
}

FontConfigAhead::~FontConfigAhead() {
    if (reader_.joinable()) {
        reader_.join();
    }
}
