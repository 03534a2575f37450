#include "FrameFit.h"

#include <QCoreApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// None until the window exists: winId() would make it.
xcb_window_t NativeWindow(const QWidget& window) {
    const QWindow* native = window.windowHandle();
    return native != nullptr && native->handle() != nullptr
               ? static_cast<xcb_window_t>(native->winId())
               : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

void FrameFit::Watch(QWidget& window, Ewmh& ewmh, QRect outer, FrameSides assumed, QSize asked) {
    // Not findChild(): later Qt versions take only classes with meta-objects.
    for (QObject* child : window.children()) {
        if (auto* fit = dynamic_cast<FrameFit*>(child)) {
            fit->Finish();
        }
    }
    new FrameFit(window, ewmh, outer, assumed, asked);
}

FrameFit::FrameFit(QWidget& window, Ewmh& ewmh, QRect outer, FrameSides assumed, QSize asked)
    : QObject(&window),
      window_(window),
      ewmh_(ewmh),
      outer_(outer),
      fitted_(assumed),
      asked_(asked),
      placed_(!assumed.Empty()) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

FrameFit::~FrameFit() {
    if (!finished_) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

void FrameFit::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    deleteLater();
}

bool FrameFit::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) {
    if (finished_ || type != "xcb_generic_event_t") {
        return false;
    }
    const xcb_window_t native = NativeWindow(window_);
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window != native) {
                break;
            }
            if (change->atom == ewmh_.Atoms()._NET_FRAME_EXTENTS) {
                FrameTold(native);
            } else if (change->atom == ewmh_.Atoms()._NET_WM_STATE &&
                       ewmh_.SizedByWindowManager(native)) {
                Finish();
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == native) {
                mapped_ = true;
                FrameTold(native);
            }
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (mapped_ && configure->window == native &&
                QSize(configure->width, configure->height) != asked_) {
                Finish();  // Sized by the window manager or the user.
            }
            break;
        }
        default:
            break;
    }
    return false;  // The toolkit sees every event too.
}

void FrameFit::FrameTold(xcb_window_t window) {
    const std::optional<FrameSides> sides = ewmh_.FrameExtents(window);
    if (!sides) {
        if (mapped_ && ewmh_.WindowManagerRuns() &&
            !ewmh_.Supports(ewmh_.Atoms()._NET_FRAME_EXTENTS)) {
            FitToToolkitFrame();
        }
        return;  // Else none runs yet, or it tells the frame later.
    }
    if (ewmh_.SizedByWindowManager(window)) {
        Finish();
        return;
    }
    if (*sides != fitted_) {
        FitTo(window, *sides);
    }
    // A window manager may give an empty frame first, as it begins to
    // manage the window: only a frame with sides is the one it keeps.
    if (mapped_ && !sides->Empty()) {
        Finish();
    }
}

void FrameFit::FitTo(xcb_window_t window, const FrameSides& sides) {
    // Device pixels throughout: the toolkit's own resize works in logical
    // pixels, and at twice the density a frame of an odd number of device
    // pixels would round the size and move the window by one.
    asked_ = QSize(std::max(1, outer_.width() - static_cast<int>(sides.left + sides.right)),
                   std::max(1, outer_.height() - static_cast<int>(sides.top + sides.bottom)));
    const auto width = static_cast<std::uint32_t>(asked_.width());
    const auto height = static_cast<std::uint32_t>(asked_.height());
    xcb_connection_t* connection = ewmh_.Connection();
    if (placed_) {
        const std::uint32_t size[] = {width, height};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             size);
    } else {
        // A window manager that framed the window late may have kept the
        // client where it was, or moved it to keep its first size on the
        // screen: the frame's corner goes to the form's place, once.
        const std::uint32_t place[] = {static_cast<std::uint32_t>(outer_.x()),
                                       static_cast<std::uint32_t>(outer_.y()), width, height};
        xcb_configure_window(connection, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             place);
        placed_ = !sides.Empty();
    }
    xcb_flush(connection);
    fitted_ = sides;
}

void FrameFit::FitToToolkitFrame() {
    const QSize frame = window_.frameGeometry().size() - window_.geometry().size();
    if (frame.isNull()) {
        return;  // Not framed yet.
    }
    const qreal ratio = window_.devicePixelRatioF();
    window_.resize(QSize(static_cast<int>(std::lround(outer_.width() / ratio)),
                         static_cast<int>(std::lround(outer_.height() / ratio))) -
                   frame);
    Finish();
}
