#include "LateFrameFit.h"

#include <QCoreApplication>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FormWindow.h"
#include "ToolkitX11.h"
#include "XcbProperty.h"

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// None until the window exists: winId() would make it.
xcb_window_t NativeWindow(const QWidget& window) {
    const QWindow* native = window.windowHandle();
    return native != nullptr && native->handle() != nullptr
               ? static_cast<xcb_window_t>(native->winId())
               : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

LateFrameFit::LateFrameFit(QWidget& window, QRect outer)
    : window_(&window), outer_(outer), connection_(ToolkitX11Connection()) {
    if (connection_ != nullptr) {
        frame_extents_ = Atom(connection_, "_NET_FRAME_EXTENTS");
        supported_ = Atom(connection_, "_NET_SUPPORTED");
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

LateFrameFit::~LateFrameFit() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
    }
}

bool LateFrameFit::ReadExtents(xcb_window_t window, Sides& sides) const {
    const auto reply = XcbProperty(connection_, window, frame_extents_, XCB_ATOM_CARDINAL, 4);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) {
        return false;
    }
    std::memcpy(sides.data(), xcb_get_property_value(reply.get()), sizeof sides);
    return true;
}

void LateFrameFit::FitTo(xcb_window_t window, const Sides& sides) {
    // Device pixels throughout: the toolkit's own resize works in logical
    // pixels, and at twice the density a frame of an odd number of device
    // pixels would round the size and move the window by one.
    const auto width = static_cast<std::uint32_t>(
        std::max(1, outer_.width() - static_cast<int>(sides[0] + sides[1])));
    const auto height = static_cast<std::uint32_t>(
        std::max(1, outer_.height() - static_cast<int>(sides[2] + sides[3])));
    if (placed_) {
        const std::uint32_t size[] = {width, height};
        xcb_configure_window(connection_, window,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    } else {
        // Until a frame with sides has been fitted, the frame's corner goes
        // back to the form's place too: a window manager that gave an empty
        // frame first may have moved the window to keep its first size on
        // the screen. A later frame (a new window manager) leaves the window
        // where it is, wherever the person put it.
        const std::uint32_t place[] = {static_cast<std::uint32_t>(outer_.x()),
                                       static_cast<std::uint32_t>(outer_.y()), width, height};
        xcb_configure_window(connection_, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             place);
        placed_ = sides != Sides{};
    }
    xcb_flush(connection_);
    fitted_ = sides;
}

bool LateFrameFit::WindowManagerSetsExtents() const {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const auto reply = XcbProperty(connection_, root, supported_, XCB_ATOM_ATOM, 4096);
    if (!reply || reply->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == frame_extents_) {
            return true;
        }
    }
    return false;
}

bool LateFrameFit::TryNow() {
    if (done_ || window_ == nullptr || connection_ == nullptr) {
        return done_ = true;
    }
    const xcb_window_t window = NativeWindow(*window_);
    if (window == XCB_WINDOW_NONE) {
        return false;
    }
    Sides sides{};
    if (ReadExtents(window, sides)) {
        FitTo(window, sides);
        return done_ = true;
    }
    if (WindowManagerSetsExtents()) {
        return false;  // It will: a property change says when.
    }
    // A window manager that never tells: the toolkit's own reading of the
    // frame from the window tree, once the window is framed.
    const QSize frame = window_->frameGeometry().size() - window_->geometry().size();
    if (const auto client =
            ClientSizeInFrame(outer_.size() / window_->devicePixelRatioF(), frame)) {
        window_->resize(*client);
        return done_ = true;
    }
    return false;
}

bool LateFrameFit::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) {
    if (type != "xcb_generic_event_t" || window_ == nullptr || connection_ == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (change->atom != frame_extents_ || change->window != NativeWindow(*window_)) {
        return false;
    }
    if (!done_) {
        TryNow();
    } else if (Sides sides{}; ReadExtents(change->window, sides) && fitted_ != sides) {
        FitTo(change->window, sides);
    }
    return false;  // The toolkit sees every event too.
}
