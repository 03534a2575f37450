// Preloaded into the program under Wayland: the thread on which the toolkit
// handles the compositor's answers to frames is held for a while at two
// points of each answer's handling, as it could be by chance on a busy
// machine, once in thousands of runs:
//  - right after it has freed the frame's callback, before it has forgotten
//    the callback: a window that goes meanwhile has the callback freed again;
//  - right after it has woken the window, still in the toolkit's lock: the
//    window may go then, but the program may not end while the handler is
//    still at work.
// A program that ends during a hold is ended at once with status 3, saying
// so: its end would otherwise pull the toolkit down under the handler.
//
// Each hold lasts HELD_FRAME_ANSWER_MS milliseconds (default 300).
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

struct wl_proxy;

namespace {

using Destroy = void (*)(wl_proxy*);
using ClassOf = const char* (*)(wl_proxy*);
using Invoke = bool (*)(void*, void*, int, void*);

// QMetaObject::invokeMethodImpl(QObject*, QtPrivate::QSlotObjectBase*,
// Qt::ConnectionType, void*), with which the handler wakes the window.
#define INVOKE_METHOD                                                                  \
    "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14" \
    "ConnectionTypeEPv"

struct Hooks {
    Destroy destroy = nullptr;
    ClassOf class_of = nullptr;
    Invoke invoke = nullptr;
    std::chrono::milliseconds hold{300};
};

const Hooks& Library() {
    static const Hooks hooks = [] {
        // Loaded with the toolkit's platform plugin, so not next in line
        // after this library: looked up where it is.
        void* wayland = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (wayland == nullptr) {
            std::abort();
        }
        Hooks found;
        found.destroy = reinterpret_cast<Destroy>(dlsym(wayland, "wl_proxy_destroy"));
        found.class_of = reinterpret_cast<ClassOf>(dlsym(wayland, "wl_proxy_get_class"));
        found.invoke = reinterpret_cast<Invoke>(dlsym(RTLD_NEXT, INVOKE_METHOD));
        if (const char* hold = std::getenv("HELD_FRAME_ANSWER_MS")) {
            found.hold = std::chrono::milliseconds(std::atoi(hold));
        }
        return found;
    }();
    return hooks;
}

bool OnToolkitsEventThread() {
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strncmp(name, "WaylandEventThr", 15) == 0;
}

std::atomic<int> holds_under_way{0};

void Hold() {
    holds_under_way.fetch_add(1);
    std::this_thread::sleep_for(Library().hold);
    holds_under_way.fetch_sub(1);
}

struct NoEndDuringAHold {
    ~NoEndDuringAHold() {
        if (holds_under_way.load() > 0) {
            static const char kMessage[] =
                "held-frame-answer: the program ended while the toolkit was handling the "
                "answer to a frame\n";
            (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
            _exit(3);
        }
    }
} no_end_during_a_hold;

}  // namespace

extern "C" void wl_proxy_destroy(wl_proxy* proxy) {
    const Hooks& hooks = Library();
    // Only the handler of frame answers frees callbacks on that thread: the
    // toolkit's other event thread hands its events to the GUI thread.
    const bool answer =
        OnToolkitsEventThread() && std::strcmp(hooks.class_of(proxy), "wl_callback") == 0;
    hooks.destroy(proxy);
    if (answer) {
        Hold();
    }
}

extern "C" bool InvokeMethod(void* object, void* slot, int type, void* ret) __asm__(INVOKE_METHOD);

extern "C" bool InvokeMethod(void* object, void* slot, int type, void* ret) {
    const bool invoked = Library().invoke(object, slot, type, ret);
    if (OnToolkitsEventThread()) {
        Hold();
    }
    return invoked;
}
