// A widget's X window, as far as it exists.
#pragma once

#include <xcb/xcb.h>

class QWidget;

// The X window of `widget`'s native window, or none until the toolkit has
// made it: QWidget::winId() and QWindow::winId() would make it.
xcb_window_t ExistingWindow(const QWidget& widget);
