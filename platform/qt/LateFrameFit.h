// Fits a top-level window to a frame the window manager tells of late, on
// X11: once the frame is known, the client area is resized, in device
// pixels, so that the frame around it has the size the form asked for.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QSize>
#include <QWidget>

class LateFrameFit : public QAbstractNativeEventFilter {
  public:
    // `outer` in device pixels. Watches the toolkit's X events from now on.
    LateFrameFit(QWidget& window, QSize outer);
    ~LateFrameFit() override;

    LateFrameFit(const LateFrameFit&) = delete;
    LateFrameFit& operator=(const LateFrameFit&) = delete;

    // Fits the window if its frame is known by now; true once it has been.
    bool TryNow();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    // The frame's sides from _NET_FRAME_EXTENTS (left, right, top, bottom),
    // or false while the window manager has not set it.
    bool ReadExtents(xcb_window_t window, std::uint32_t (&sides)[4]) const;
    // Whether the window manager sets _NET_FRAME_EXTENTS at all.
    bool WindowManagerSetsExtents() const;

    QPointer<QWidget> window_;
    QSize outer_;
    xcb_connection_t* connection_;
    xcb_atom_t frame_extents_ = XCB_ATOM_NONE;
    xcb_atom_t supported_ = XCB_ATOM_NONE;
    bool done_ = false;
};
