#include "FontConfigAhead.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "ThreadNames.h"

namespace {

struct Reader {
    std::mutex mutex;
    std::thread thread;
    bool started = false;
};

// Never destroyed: the process may end while the reading still runs.
Reader& TheReader() {
    static auto* reader = new Reader;
    return *reader;
}

void ReadFontConfiguration() {
    NameCurrentThread("FontConfig");
    // At the GUI thread's own priority, which it inherits: the GUI thread
    // waits for it before the first drawing, and at a lower one a busy
    // machine could keep it from running while the GUI thread waits.
    // Qt asks for the configuration itself later and finds it loaded. A
    // failure is Qt's to meet and handle then.
    FcInit();
}

}  // namespace

void ReadFontConfigurationAhead() {
    Reader& reader = TheReader();
    std::lock_guard lock(reader.mutex);
    if (reader.started) {
        return;
    }
    reader.started = true;
    try {
        reader.thread = std::thread(ReadFontConfiguration);
    } catch (const std::system_error&) {
        // No thread to spare: the configuration is read when first needed.
    }
}

void WaitForFontConfiguration() {
    Reader& reader = TheReader();
    std::lock_guard lock(reader.mutex);
    if (reader.thread.joinable()) {
        reader.thread.join();
    }
}
