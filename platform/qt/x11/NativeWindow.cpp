#include "NativeWindow.h"

#include <QWidget>
#include <QWindow>

xcb_window_t ExistingWindow(const QWidget& widget) {
    const QWindow* native = widget.windowHandle();
    return native != nullptr && native->handle() != nullptr
               ? static_cast<xcb_window_t>(native->winId())
               : xcb_window_t{XCB_WINDOW_NONE};
}
