#include "ModalKeyboard.h"

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "NativeWindow.h"

namespace {

// The application-modal box on the screen, or none.
xcb_window_t ModalBox() {
    const QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() ? ExistingWindow(*modal)
                                                  : xcb_window_t{XCB_WINDOW_NONE};
}

// One of the program's top-level windows other than the box: all of them
// wait while an application-modal box is up.
bool BlockedByTheBox(xcb_window_t window) {
    const QWidget* modal = QApplication::activeModalWidget();
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != modal && widget->isVisible() && ExistingWindow(*widget) == window) {
            return true;
        }
    }
    return false;
}

}  // namespace

ModalKeyboard::ModalKeyboard(Ewmh& ewmh) : ewmh_(ewmh) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ModalKeyboard::~ModalKeyboard() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
    }
}

bool ModalKeyboard::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) {
    if (type != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_FOCUS_IN:
            FocusMoved(*reinterpret_cast<const xcb_focus_in_event_t*>(event));
            break;
        case XCB_PROPERTY_NOTIFY:
            TimeGiven(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
            break;
        default:
            break;
    }
    return false;  // The toolkit still learns of the change, and follows it to the box.
}

void ModalKeyboard::FocusMoved(const xcb_focus_in_event_t& focus) {
    // Grabs and the pointer's own focus moves are no change of the window
    // that has the keyboard.
    if (focus.mode != XCB_NOTIFY_MODE_NORMAL || focus.detail == XCB_NOTIFY_DETAIL_POINTER ||
        focus.detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || focus.detail == XCB_NOTIFY_DETAIL_NONE) {
        return;
    }
    const xcb_window_t box = ModalBox();
    if (box == XCB_WINDOW_NONE || focus.event == box || !BlockedByTheBox(focus.event) ||
        !Viewable(box)) {
        return;
    }
    xcb_connection_t* connection = ewmh_.Connection();
    if (time_property_ == XCB_ATOM_NONE) {
        static constexpr char kName[] = "_REQUEST_WORKER_FOCUS_TIME";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(kName), kName), nullptr);
        if (atom == nullptr) {
            return;  // The connection has broken; the toolkit ends the program.
        }
        time_property_ = atom->atom;
        std::free(atom);
    }
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, box, time_property_, XCB_ATOM_CARDINAL,
                        32, 0, nullptr);
    xcb_flush(connection);
}

void ModalKeyboard::TimeGiven(const xcb_property_notify_event_t& change) {
    if (time_property_ == XCB_ATOM_NONE || change.atom != time_property_) {
        return;
    }
    const xcb_window_t box = ModalBox();
    if (box == XCB_WINDOW_NONE || change.window != box || !Viewable(box)) {
        return;
    }
    // Only while a window the box blocks still has the keyboard: a change
    // since then was somebody's choice.
    xcb_connection_t* connection = ewmh_.Connection();
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool blocked = focus != nullptr && BlockedByTheBox(focus->focus);
    std::free(focus);
    if (blocked) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, box, change.time);
        xcb_flush(connection);
    }
}

bool ModalKeyboard::Viewable(xcb_window_t window) const {
    xcb_connection_t* connection = ewmh_.Connection();
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), &error);
    std::free(error);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}
