// Fits a top-level window to a frame the window manager tells of late, on
// X11: once the frame is known, the client area is resized, in device
// pixels, so that the frame around it has the size the form asked for. A
// window manager may tell in steps (openbox can give an empty frame first,
// as it begins to manage the window), and a new one frames the window anew:
// every later change of the frame is fitted too.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QRect>
#include <QWidget>

class LateFrameFit : public QAbstractNativeEventFilter {
  public:
    // `outer`, the frame's place and size, in device pixels. Watches the
    // toolkit's X events from now on.
    LateFrameFit(QWidget& window, QRect outer);
    ~LateFrameFit() override;

    LateFrameFit(const LateFrameFit&) = delete;
    LateFrameFit& operator=(const LateFrameFit&) = delete;

    // Fits the window if its frame is known by now; true once it has been
    // fitted (later changes of the frame need no asking: they are seen).
    bool TryNow();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    // Left, right, top and bottom, in device pixels.
    using Sides = std::array<std::uint32_t, 4>;

    // The frame's sides from _NET_FRAME_EXTENTS, or false while the window
    // manager has not set it.
    bool ReadExtents(xcb_window_t window, Sides& sides) const;
    void FitTo(xcb_window_t window, const Sides& sides);
    // Whether the window manager sets _NET_FRAME_EXTENTS at all.
    bool WindowManagerSetsExtents() const;

    QPointer<QWidget> window_;
    QRect outer_;
    xcb_connection_t* connection_;
    xcb_atom_t frame_extents_ = XCB_ATOM_NONE;
    xcb_atom_t supported_ = XCB_ATOM_NONE;
    bool done_ = false;
    std::optional<Sides> fitted_;  // The frame last fitted from _NET_FRAME_EXTENTS.
    bool placed_ = false;          // A frame with sides has been fitted.
};
