#include "TopLevelPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "x11/WindowManager.h"

namespace {

int Device(int logical, qreal ratio) { return static_cast<int>(std::lround(logical * ratio)); }

// One axis: `start` and `size` of the frame, the area from `low` to `high`
// (exclusive), all logical. The device pixels of a logical position are
// what the toolkit makes of it (rounded), so the position is stepped until
// its device pixels lie inside.
int Inside(int start, int size, int low, int high, qreal ratio) {
    const int device_size = Device(size, ratio);
    const int device_low = static_cast<int>(std::ceil(low * ratio));
    const int device_high = static_cast<int>(std::floor(high * ratio));
    if (Device(start, ratio) + device_size > device_high) {
        start = static_cast<int>(std::floor((device_high - device_size) / ratio));
        while (Device(start, ratio) + device_size > device_high) {
            --start;
        }
    }
    if (Device(start, ratio) < device_low) {
        start = static_cast<int>(std::ceil(device_low / ratio));
        while (Device(start, ratio) < device_low) {
            ++start;
        }
    }
    return start;
}

}  // namespace

QPoint PlaceInside(QRect outer, QRect available, qreal ratio) {
    return {Inside(outer.x(), outer.width(), available.left(), available.left() + available.width(),
                   ratio),
            Inside(outer.y(), outer.height(), available.top(), available.top() + available.height(),
                   ratio)};
}

void PlaceTopLevel(QWidget& window, QRect outer) {
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        outer.moveTopLeft(
            PlaceInside(outer, screen->availableGeometry(), window.devicePixelRatioF()));
    }
    if (!X11WindowManager::Place(window, outer)) {
        // Elsewhere the frame is the platform's to add (on Wayland the
        // compositor also chooses the place).
        window.resize(outer.size());
        window.move(outer.topLeft());
    }
}
