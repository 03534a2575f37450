#include "X11FrameExtents.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// How long the window manager may take to answer; openbox answers in well
// under a millisecond.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(300);

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

ReplyPtr<xcb_get_property_reply_t> Property(xcb_connection_t* connection, xcb_window_t window,
                                            xcb_atom_t property, xcb_atom_t type, uint32_t length) {
    return {xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, property, type, 0, length),
                nullptr),
            &std::free};
}

bool WindowManagerRuns(xcb_connection_t* connection, xcb_window_t root) {
    const auto check = Property(connection, root, Atom(connection, "_NET_SUPPORTING_WM_CHECK"),
                                XCB_ATOM_WINDOW, 1);
    return check && xcb_get_property_value_length(check.get()) >= 4;
}

}  // namespace

std::optional<QMargins> RequestFrameExtents() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr ||
        x11->connection() == nullptr) {
        return std::nullopt;
    }
    xcb_connection_t* connection = x11->connection();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!WindowManagerRuns(connection, screen->root)) {
        return QMargins();
    }
    // Asked for a stand-in window of the same kind: the real one must not
    // exist yet, so that the toolkit still places it by its frame.
    const xcb_window_t native = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, native, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    struct StandIn {
        xcb_connection_t* connection;
        xcb_window_t window;
        ~StandIn() {
            xcb_destroy_window(connection, window);
            xcb_flush(connection);
        }
    } stand_in{connection, native};

    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = native;
    request.type = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);

    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto reply = Property(connection, native, extents, XCB_ATOM_CARDINAL, 4);
        if (reply && xcb_get_property_value_length(reply.get()) == 16) {
            const auto* sides = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
            return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                            static_cast<int>(sides[1]), static_cast<int>(sides[3]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}
