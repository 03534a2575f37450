#include "FrameFit.h"

#include <QCoreApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "FitRule.h"
#include "NativeWindow.h"
#include "components/TopLevelPlacement.h"

namespace {

int Device(int logical, qreal ratio) { return static_cast<int>(std::lround(logical * ratio)); }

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
    const xcb_window_t native = ExistingWindow(window_);
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == native && change->atom == ewmh_.Atoms()._NET_FRAME_EXTENTS) {
                Decide(native, false);
            } else if (change->window == native && change->atom == ewmh_.Atoms()._NET_WM_STATE) {
                Decide(native, true);
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == native) {
                mapped_ = true;
                Decide(native, false);
            }
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (mapped_ && configure->window == native &&
                QSize(configure->width, configure->height) != asked_) {
                resized_ = true;  // By the window manager or the user.
                Decide(native, false);
            }
            break;
        }
        default:
            break;
    }
    return false;  // The toolkit sees every event too.
}

void FrameFit::Decide(xcb_window_t window, bool state_changed) {
    // Each reading is a round trip: only what the rule needs now is read.
    FitSituation situation;
    situation.fitted = fitted_;
    situation.mapped = mapped_;
    situation.moved_or_resized = resized_;
    situation.told = ewmh_.FrameExtents(window);
    if (situation.told || state_changed) {
        situation.sized_by_window_manager = ewmh_.SizedByWindowManager(window);
    }
    if (!situation.told && mapped_) {
        situation.window_manager = ewmh_.WindowManagerRuns();
        situation.keeps_frame_extents =
            situation.window_manager && ewmh_.Supports(ewmh_.Atoms()._NET_FRAME_EXTENTS);
    }
    const FitDecision decision = DecideFit(situation);
    switch (decision.fit) {
        case FitDecision::Fit::ToFrameExtents:
            FitTo(window, *situation.told);
            break;
        case FitDecision::Fit::ToToolkitFrame:
            if (!FitToToolkitFrame()) {
                return;  // Not framed in the toolkit's eyes yet.
            }
            break;
        case FitDecision::Fit::None:
            break;
    }
    if (decision.end) {
        Finish();
    }
}

void FrameFit::FitTo(xcb_window_t window, const FrameSides& sides) {
    // The window manager draws its frame around the client the toolkit
    // asks for in whole logical pixels: the frame's corner goes where that
    // frame lies inside the screen's free area, to the device pixel.
    const qreal ratio = window_.devicePixelRatioF();
    const DrawnFrame drawn = FrameAround(outer_.size(), sides.Margins(), ratio);
    QPoint corner = outer_.topLeft();
    if (const QScreen* screen = window_.screen()) {
        corner = PlaceInside(corner, drawn.device, screen->availableGeometry(), ratio);
    }
    asked_ = QSize(Device(drawn.client.width(), ratio), Device(drawn.client.height(), ratio));
    const auto width = static_cast<std::uint32_t>(asked_.width());
    const auto height = static_cast<std::uint32_t>(asked_.height());
    xcb_connection_t* connection = ewmh_.Connection();
    if (placed_ && corner == outer_.topLeft()) {
        const std::uint32_t size[] = {width, height};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             size);
    } else {
        // A window manager that framed the window late may have kept the
        // client where it was, or moved it to keep its first size on the
        // screen: the frame's corner goes to the form's place.
        const std::uint32_t place[] = {static_cast<std::uint32_t>(Device(corner.x(), ratio)),
                                       static_cast<std::uint32_t>(Device(corner.y(), ratio)), width,
                                       height};
        xcb_configure_window(connection, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             place);
        outer_.moveTopLeft(corner);
        placed_ = !sides.Empty();
    }
    xcb_flush(connection);
    fitted_ = sides;
}

bool FrameFit::FitToToolkitFrame() {
    const QSize frame = window_.frameGeometry().size() - window_.geometry().size();
    if (frame.isNull()) {
        return false;
    }
    window_.resize(outer_.size() - frame);
    return true;
}
