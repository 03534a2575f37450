#include "FontConfigAhead.h"

#include <fontconfig/fontconfig.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "ThreadNames.h"

namespace {

// The thread is detached and says when it is done: a process that never
// asks for the configuration (a test without text, say) must not end with a
// thread nobody joined.
struct Reader {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool reading = false;
};

// Never destroyed: the process may end while the reading still runs.
Reader& TheReader() {
    static auto* reader = new Reader;
    return *reader;
}

void ReadFontConfiguration() {
    NameCurrentThread("FontConfig");
    // At the GUI thread's own priority, which it inherits. Loads the
    // configuration as FcInit() does; a failure is Qt's to meet and handle
    // when it asks.
    FcConfigGetCurrent();
    Reader& reader = TheReader();
    std::lock_guard lock(reader.mutex);
    reader.reading = false;
    reader.done.notify_all();
}

// Returns once the reading has ended, at once when none was started.
void WaitForFontConfiguration() {
    Reader& reader = TheReader();
    std::unique_lock lock(reader.mutex);
    reader.done.wait(lock, [&reader] { return !reader.reading; });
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
        reader.reading = true;
        std::thread(ReadFontConfiguration).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the configuration is read when first needed.
        reader.reading = false;
        return;
    }
    // Run as the application goes, before its font database is taken down.
    qAddPostRoutine(WaitForFontConfiguration);
}
