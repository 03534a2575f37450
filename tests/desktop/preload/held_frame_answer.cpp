// Preloaded into the program under Wayland: the thread on which the toolkit
// handles the compositor's answers to frames is held for a while each time
// it has freed a frame's callback, before the toolkit's handler has forgotten
// the callback and woken the window. A window that goes meanwhile meets the
// handler halfway, as it would by chance only once in thousands of runs. The
// program's exit waits for a held answer to have been handled, so that a
// window that went while it was held is met by the handler before the end.
//
// The hold, in milliseconds, is HELD_FRAME_ANSWER_MS (default 300).
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

struct wl_proxy;
struct wl_display;
struct wl_event_queue;

namespace {

using Destroy = void (*)(wl_proxy*);
using ClassOf = const char* (*)(wl_proxy*);
using Dispatch = int (*)(wl_display*, wl_event_queue*);

struct Wayland {
    Destroy destroy = nullptr;
    ClassOf class_of = nullptr;
    Dispatch dispatch = nullptr;
    std::chrono::milliseconds hold{300};
};

const Wayland& Library() {
    static const Wayland wayland = [] {
        // Loaded with the toolkit's platform plugin, so not next in line
        // after this library: looked up where it is.
        void* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr) {
            std::abort();
        }
        Wayland found;
        found.destroy = reinterpret_cast<Destroy>(dlsym(library, "wl_proxy_destroy"));
        found.class_of = reinterpret_cast<ClassOf>(dlsym(library, "wl_proxy_get_class"));
        found.dispatch =
            reinterpret_cast<Dispatch>(dlsym(library, "wl_display_dispatch_queue_pending"));
        if (const char* hold = std::getenv("HELD_FRAME_ANSWER_MS")) {
            found.hold = std::chrono::milliseconds(std::atoi(hold));
        }
        return found;
    }();
    return wayland;
}

bool OnToolkitsEventThread() {
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strncmp(name, "WaylandEventThr", 15) == 0;
}

// Whether an answer held is still being handled: from its hold until the
// dispatch that handles it has returned.
struct Handling {
    std::mutex mutex;
    std::condition_variable done;
    bool held = false;
};

Handling& Held() {
    static auto* handling = new Handling;  // Never destroyed: used at exit.
    return *handling;
}

struct ExitAfterHeldAnswers {
    ~ExitAfterHeldAnswers() {
        Handling& handling = Held();
        std::unique_lock lock(handling.mutex);
        handling.done.wait(lock, [&] { return !handling.held; });
    }
} exit_after_held_answers;

}  // namespace

extern "C" int wl_display_dispatch_queue_pending(wl_display* display, wl_event_queue* queue) {
    const int dispatched = Library().dispatch(display, queue);
    Handling& handling = Held();
    const std::lock_guard lock(handling.mutex);
    if (handling.held && OnToolkitsEventThread()) {
        handling.held = false;
        handling.done.notify_all();
    }
    return dispatched;
}

extern "C" void wl_proxy_destroy(wl_proxy* proxy) {
    const Wayland& wayland = Library();
    // Only that thread's handler frees callbacks there: the other event
    // thread hands its events to the GUI thread.
    const bool answer =
        OnToolkitsEventThread() && std::strcmp(wayland.class_of(proxy), "wl_callback") == 0;
    if (answer) {
        const std::lock_guard lock(Held().mutex);
        Held().held = true;
    }
    wayland.destroy(proxy);
    if (answer) {
        std::this_thread::sleep_for(wayland.hold);
    }
}
