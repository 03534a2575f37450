#include "FrameQuestion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

namespace {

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
    window_manager_ = ewmh_.WindowManagerRuns();
    if (!window_manager_ || !ewmh_.Supports(ewmh_.Atoms()._NET_REQUEST_FRAME_EXTENTS)) {
        return;
    }
    xcb_connection_t* connection = ewmh_.Connection();
    stand_in_ = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, stand_in_, ewmh_.Root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const QByteArray window_class = WindowClass();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, stand_in_, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(window_class.size()),
                        window_class.constData());
    xcb_atom_t normal = ewmh_.Atoms()._NET_WM_WINDOW_TYPE_NORMAL;
    xcb_ewmh_set_wm_window_type(&ewmh_.Atoms(), stand_in_, 1, &normal);
    xcb_ewmh_request_frame_extents(&ewmh_.Atoms(), ewmh_.Screen(), stand_in_);
    xcb_flush(connection);
}

FrameQuestion::~FrameQuestion() {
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
