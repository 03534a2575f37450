#include "FirstPaint.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

void SendRequestsNow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;  // Elsewhere the request goes out as the toolkit sees fit.
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->connection() != nullptr) {
        xcb_flush(x11->connection());
    }
}

void PaintWhileMapping(QWidget& window) {
    const QWindow* native = window.windowHandle();
    if (native == nullptr || native->isExposed() || window.size().isEmpty()) {
        return;
    }
    // Opaque, as the window's own backing store is, so that the glyphs are
    // rendered and cached in the form the real paint uses.
    const qreal ratio = window.devicePixelRatio();
    QImage image(window.size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    window.render(&image);
}
