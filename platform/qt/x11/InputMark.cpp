#include "InputMark.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <algorithm>

InputMark::InputMark(xcb_connection_t* connection) : connection_(connection) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window_ = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

InputMark::~InputMark() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
    }
}

void InputMark::RoundTrip() {
    const std::uint32_t mark = ++sent_;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = XCB_ATOM_CARDINAL;
    message.data.data32[0] = mark;
    // No event mask: the event goes to the window's creator, which is us.
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    // The reader thread wakes the loop as it hands the mark on.
    while (seen_ < mark && xcb_connection_has_error(connection_) == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The earlier events now wait as the window system's, and sync() ends
    // by delivering all of those.
    QGuiApplication::sync();
}

bool InputMark::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) {
    if (type != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return false;
    }
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->window != window_) {
        return false;
    }
    seen_ = std::max(seen_, client->data.data32[0]);
    return true;
}
