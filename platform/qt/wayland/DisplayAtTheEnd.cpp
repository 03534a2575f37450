#include "DisplayAtTheEnd.h"

#include <wayland-client-core.h>

#include <QGuiApplication>
#include <QtGlobal>

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include <qpa/qplatformnativeinterface.h>
#endif

namespace DisplayAtTheEnd {

wl_display* ToolkitDisplay() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    auto* wayland = qApp->nativeInterface<QNativeInterface::QWaylandApplication>();
    return wayland != nullptr ? wayland->display() : nullptr;
#else
    // Before 6.5 the display is given only through the platform's interface.
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native != nullptr
               ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"))
               : nullptr;
#endif
}

void Settle(wl_display& display) {
    // -1 where the connection has broken: there is nothing left to read.
    (void)wl_display_roundtrip(&display);
}

}  // namespace DisplayAtTheEnd
