#include "TopLevelPlacement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "windowsystem/WindowSystem.h"

namespace {

int Device(int logical, qreal ratio) { return static_cast<int>(std::lround(logical * ratio)); }

// One axis: the frame's logical `start` and its size as drawn, in device
// pixels; the area from `low` to `high` (exclusive, logical). The device pixels of a logical
// position are what the toolkit makes of it (rounded), so the position is stepped until its device
// pixels lie inside.
int Inside(int start, int device_size, int low, int high, qreal ratio) {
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

DrawnFrame FrameAround(QSize outer, QMargins sides, qreal ratio) {
    const QSize decoration(sides.left() + sides.right(), sides.top() + sides.bottom());
    const QSize device_outer(Device(outer.width(), ratio), Device(outer.height(), ratio));
    const QSize client(static_cast<int>(std::lround(
                           std::max(1, device_outer.width() - decoration.width()) / ratio)),
                       static_cast<int>(std::lround(
                           std::max(1, device_outer.height() - decoration.height()) / ratio)));
    return {client,
            QSize(Device(client.width(), ratio), Device(client.height(), ratio)) + decoration};
}

QPoint PlaceInside(QPoint corner, QSize device, QRect available, qreal ratio) {
    return {Inside(corner.x(), device.width(), available.left(),
                   available.left() + available.width(), ratio),
            Inside(corner.y(), device.height(), available.top(),
                   available.top() + available.height(), ratio)};
}

namespace {

// Windows placed before the window manager had said what frame it gives,
// with the frame each was designed to have.
std::vector<std::pair<QPointer<QWidget>, QRect>>& PlacedUnanswered() {
    static std::vector<std::pair<QPointer<QWidget>, QRect>> placed;
    return placed;
}

}  // namespace

void PlaceTopLevel(QWidget& window, QRect outer) {
    const QRect designed = outer;
    // Read once: the answer may come in between, and the place and the
    // client size must be worked out for the same frame.
    const std::optional<QMargins> known = TheWindowSystem().KnownFrame();
    const QMargins frame = known.value_or(QMargins());
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        const qreal ratio = window.devicePixelRatioF();
        const QSize drawn = FrameAround(outer.size(), frame, ratio).device;
        outer.moveTopLeft(PlaceInside(outer.topLeft(), drawn, screen->availableGeometry(), ratio));
    }
    TheWindowSystem().PlaceByFrame(window, outer, frame);
    auto& unanswered = PlacedUnanswered();
    std::erase_if(unanswered, [&window](const auto& placed) { return placed.first == &window; });
    if (!known) {
        unanswered.emplace_back(&window, designed);
    }
}

void PlaceAgainByKnownFrame() {
    const auto placed = std::exchange(PlacedUnanswered(), {});
    if (!TheWindowSystem().KnownFrame()) {
        return;  // No answer: the fit follows the map.
    }
    for (const auto& [window, designed] : placed) {
        // A window made already is fitted by its frame.
        if (window != nullptr && !window->testAttribute(Qt::WA_WState_Created)) {
            PlaceTopLevel(*window, designed);
        }
    }
}
