#include "X11ModalFocus.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "ToolkitX11.h"

namespace {

// Qt answers such a focus change itself, but asks for the box's focus with the
// time of the last event it saw. When the focus was moved without a window
// manager, by a program giving no time (as tools do), the server's record of
// the change is later than that, and it ignores Qt's request: the keyboard
// then stays on the blocked window, where every key is dropped. The program
// holds the focus at this moment, so it may move it between its own windows.
class ModalFocusKeeper : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_FOCUS_IN) {
            return false;
        }
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
        // Grabs and the pointer's own focus moves are no change of the window
        // that has the keyboard.
        if (focus->mode != XCB_NOTIFY_MODE_NORMAL || focus->detail == XCB_NOTIFY_DETAIL_POINTER ||
            focus->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT ||
            focus->detail == XCB_NOTIFY_DETAIL_NONE) {
            return false;
        }
        const QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal->windowHandle() == nullptr) {
            return false;
        }
        const auto box = static_cast<xcb_window_t>(modal->windowHandle()->winId());
        if (focus->event == box || !BlockedByTheBox(focus->event)) {
            return false;
        }
        xcb_connection_t* connection = ToolkitX11Connection();
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, box, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return false;  // Qt still learns of the change, and follows it to the box.
    }

  private:
    // One of the program's top-level windows, other than the box: all of them
    // wait while an application-modal box is up.
    static bool BlockedByTheBox(xcb_window_t window) {
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowHandle() != nullptr &&
                static_cast<xcb_window_t>(widget->windowHandle()->winId()) == window) {
                return widget != QApplication::activeModalWidget();
            }
        }
        return false;
    }
};

}  // namespace

void KeepKeyboardOnModalBox() {
    if (ToolkitX11Connection() == nullptr) {
        return;
    }
    // One for the life of the process: each application object keeps a pointer to it.
    static auto* keeper = new ModalFocusKeeper;
    QCoreApplication::instance()->installNativeEventFilter(keeper);
}
