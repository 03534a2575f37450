// Fits a form's window to the frame its window manager gives it, once, as
// the window is first framed.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "Ewmh.h"

// The window was sized for the frame `assumed` (what the window manager
// said it would give, or none), its client area `asked` in device pixels. When the frame the window
// manager then sets
// (_NET_FRAME_EXTENTS) is another, the client area is resized, in device
// pixels, so that the frame around it is `outer`, and the frame's corner put
// at `outer`'s the first time. Some window managers tell the frame only as
// they map the window (KWin, fluxbox), and one that starts after the window
// frames it anew: both are fitted here.
//
// The fit is for the start. It ends once the window has been mapped inside
// a frame and fitted to it, or as soon as the window manager or the user has
// sized the window otherwise (maximised, full screen, resized): no later
// change of the frame is fought. A window manager that keeps no
// _NET_FRAME_EXTENTS is asked through the toolkit's reading of the window
// tree once it has mapped the window.
class FrameFit : public QObject, public QAbstractNativeEventFilter {
  public:
    // Replaces a fit already watching `window`; it goes with the window.
    static void Watch(QWidget& window, Ewmh& ewmh, QRect outer, FrameSides assumed, QSize asked);
    ~FrameFit() override;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    FrameFit(QWidget& window, Ewmh& ewmh, QRect outer, FrameSides assumed, QSize asked);

    // The window manager has set the frame, or has mapped the window.
    void FrameTold(xcb_window_t window);
    void FitTo(xcb_window_t window, const FrameSides& sides);
    // A window manager without _NET_FRAME_EXTENTS: the toolkit's reading.
    void FitToToolkitFrame();
    void Finish();

    QWidget& window_;
    Ewmh& ewmh_;
    QRect outer_;        // Device pixels.
    FrameSides fitted_;  // The frame the client size allows for.
    QSize asked_;        // The client size asked for, device pixels.
    bool mapped_ = false;
    bool placed_ = false;  // The frame's corner has been put in place.
    bool finished_ = false;
};
