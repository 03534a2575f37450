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
// said it would give, or none), its client area `asked` in device pixels,
// so that its frame is `outer` (logical pixels). When the frame the window
// manager then sets (_NET_FRAME_EXTENTS) is another, the client area is
// resized so that the frame around it is `outer` again, and the frame's
// corner put where the frame as drawn lies inside the screen's free area.
// Some window managers tell the frame only as they map the window (KWin,
// fluxbox), and one that starts after the window frames it anew: both are
// fitted here. When the fit acts and when it ends is FitRule's.
class FrameFit : public QObject, public QAbstractNativeEventFilter {
  public:
    // Replaces a fit already watching `window`; it goes with the window.
    static void Watch(QWidget& window, Ewmh& ewmh, QRect outer, FrameSides assumed, QSize asked);
    ~FrameFit() override;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    FrameFit(QWidget& window, Ewmh& ewmh, QRect outer, FrameSides assumed, QSize asked);

    // Something the fit depends on has changed: decides and acts.
    void Decide(xcb_window_t window, bool state_changed);
    void FitTo(xcb_window_t window, const FrameSides& sides);
    // A window manager without _NET_FRAME_EXTENTS: the toolkit's reading.
    // False while the toolkit has not seen the window framed.
    bool FitToToolkitFrame();
    void Finish();

    QWidget& window_;
    Ewmh& ewmh_;
    QRect outer_;        // Logical pixels.
    FrameSides fitted_;  // The frame the client size allows for.
    QSize asked_;        // The client size asked for, device pixels.
    bool mapped_ = false;
    bool resized_ = false;  // Since the map, to another size than asked.
    bool placed_ = false;   // The frame's corner has been put in place.
    bool finished_ = false;
};
