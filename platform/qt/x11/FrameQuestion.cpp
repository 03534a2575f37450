#include "FrameQuestion.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <cstdlib>

namespace {

// The stand-in's size once the window manager has got past the question.
constexpr std::uint16_t kMarkerSize = 2;

// WM_CLASS as the toolkit gives the program's windows, so that the window
// manager's rules for the program apply to the stand-in too: the instance
// from RESOURCE_NAME or the program's file name, the class the
// application's name.
QByteArray WindowClass() {
    QString instance = qEnvironmentVariable("RESOURCE_NAME");
    const QStringList arguments = QCoreApplication::arguments();
    if (instance.isEmpty() && !arguments.isEmpty()) {
        instance = QFileInfo(arguments.front()).fileName();
    }
    return instance.toLocal8Bit() + '\0' + QCoreApplication::applicationName().toLocal8Bit() + '\0';
}

}  // namespace

FrameQuestion::FrameQuestion(Ewmh& ewmh) : ewmh_(ewmh) {
    manager_window_ = ewmh_.WindowManagerWindow();
    window_manager_ = manager_window_ != XCB_WINDOW_NONE;
    if (!window_manager_) {
        return;
    }
    xcb_connection_t* connection = ewmh_.Connection();
    // Its check window goes as it ends: then no answer is coming. Checked,
    // so that one gone already is an answer here, not an error in the
    // toolkit's queue; read with the reply below, with no round trip of
    // its own.
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t watched = xcb_change_window_attributes_checked(
        connection, manager_window_, XCB_CW_EVENT_MASK, &structure);
    const bool asks = ewmh_.Supports(ewmh_.Atoms()._NET_REQUEST_FRAME_EXTENTS);
    if (xcb_generic_error_t* error = xcb_request_check(connection, watched)) {
        std::free(error);
        window_manager_ = false;
        return;
    }
    if (!asks) {
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    watching_ = true;
    stand_in_ = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, stand_in_, ewmh_.Root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    const QByteArray window_class = WindowClass();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, stand_in_, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(window_class.size()),
                        window_class.constData());
    xcb_atom_t normal = ewmh_.Atoms()._NET_WM_WINDOW_TYPE_NORMAL;
    xcb_ewmh_set_wm_window_type(&ewmh_.Atoms(), stand_in_, 1, &normal);
    xcb_ewmh_request_frame_extents(&ewmh_.Atoms(), ewmh_.Screen(), stand_in_);
    // The window manager gets this after the question, and carries it out
    // once it has answered, if it answers at all. A size of its own: one
    // window manager moves the stand-in about as it works out the answer.
    const std::uint32_t size[] = {kMarkerSize, kMarkerSize};
    xcb_configure_window(connection, stand_in_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
    xcb_flush(connection);
}

FrameQuestion::~FrameQuestion() {
    if (watching_) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    if (stand_in_ != XCB_WINDOW_NONE) {
        xcb_destroy_window(ewmh_.Connection(), stand_in_);
        xcb_flush(ewmh_.Connection());
    }
}

std::optional<FrameSides> FrameQuestion::Known() {
    if (!window_manager_) {
        return FrameSides{};
    }
    if (!answer_ && stand_in_ != XCB_WINDOW_NONE) {
        // The window manager answers by setting the property: one read.
        answer_ = ewmh_.FrameExtents(stand_in_);
    }
    return answer_;
}

void FrameQuestion::Await() {
    if (stand_in_ == XCB_WINDOW_NONE || settled_ || Known()) {
        return;
    }
    QEventLoop loop;
    waiting_ = &loop;
    loop.exec();
    waiting_ = nullptr;
}

void FrameQuestion::Settle() {
    settled_ = true;
    if (watching_) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        watching_ = false;
    }
    if (waiting_ != nullptr) {
        waiting_->quit();
    }
}

bool FrameQuestion::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) {
    if (settled_ || type != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == stand_in_ && change->atom == ewmh_.Atoms()._NET_FRAME_EXTENTS) {
                Settle();
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configure->window == stand_in_ && configure->width == kMarkerSize &&
                configure->height == kMarkerSize) {
                Settle();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window ==
                manager_window_) {
                Settle();
            }
            break;
        default:
            break;
    }
    return false;  // The toolkit sees every event too.
}
