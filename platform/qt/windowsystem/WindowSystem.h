// What the back end asks of the window system it runs on, chosen once.
//
// The toolkit's platform is known once the application object exists; then
// the back end picks the one implementation for it, from Qt's platform name:
// X11's (x11/X11WindowSystem.h), Wayland's where the toolkit needs a guard
// there (wayland/WaylandWindowSystem.h), or the plain one, which leaves
// everything to Qt. The rest of the back end talks to this interface only and
// never asks which platform it is on. GUI thread only.
#pragma once

#include <QMargins>
#include <QRect>
#include <functional>
#include <optional>

class QWidget;

class WindowSystem {
  public:
    WindowSystem() = default;
    virtual ~WindowSystem() = default;

    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    // The frame the window manager has said it gives around a window, in
    // device pixels, if it has by now.
    virtual std::optional<QMargins> KnownFrame();

    // Sizes and places a form's window so that its outer frame is `outer`
    // (logical pixels), by `frame`, what KnownFrame() gave as the place was
    // chosen (empty where it gave nothing). The plain one gives the window
    // `outer` itself: the frame is the platform's to add.
    virtual void PlaceByFrame(QWidget& window, QRect outer, QMargins frame);

    // Before the first window is shown: where the window manager takes the
    // question of the frame it gives and has not answered yet, runs the
    // event loop until it answers or shows that it will not (with no time
    // limit: it is the window manager's own handling of the program's
    // requests, which a window's map waits for in any case). At once where
    // the answer is in, where the question was not asked, and in the plain
    // one.
    virtual void AwaitFrame();

    // Delivers every event the display had sent before this call.
    virtual void TakeEarlierInput();

    // Sends the requests queued for the display now, rather than when the
    // event loop next waits.
    virtual void SendRequestsNow();

    // `box` is a modal box that may be shown many times: its keyboard and
    // its activation are kept as the user expects of a box on top.
    virtual void KeepModalBoxReachable(QWidget& box);

    // Whether `window`, on its way to be hidden or closed, must wait first;
    // if so, `go` (which hides or closes it) runs once it may, and is not
    // run if the window is destroyed first.
    virtual bool GoesLater(QWidget& window, std::function<void()> go);

    // Called once the program's windows have gone and the event loop will
    // not run again, right before the application object goes.
    virtual void SettleBeforeTheEnd();
};

// Chooses the implementation for the toolkit's platform, once the
// application object exists; it lasts as long as that object.
void StartWindowSystem();

// The implementation chosen, or the plain one before the choice and after
// the application object has gone.
WindowSystem& TheWindowSystem();
