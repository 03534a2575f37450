#include "PrePaint.h"

#include <QImage>
#include <QWidget>
#include <QWindow>

#include "windowsystem/WindowSystem.h"

void PaintWhileMapping(QWidget& window) {
    TheWindowSystem().SendRequestsNow();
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
