// The frame the window manager will put around the program's windows, asked
// before any of them is shown.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <optional>

#include "Ewmh.h"

class QEventLoop;

// Asks with _NET_REQUEST_FRAME_EXTENTS, for a stand-in window of the same
// kind as a form's (the real one must not exist yet, so that the toolkit
// still places it by its frame), where the window manager lists that
// request. Asked as the application starts, it is often answered while the
// first form is read and built; where it is not, Await() lets the window
// manager get to it before the first window is made.
class FrameQuestion : public QAbstractNativeEventFilter {
  public:
    explicit FrameQuestion(Ewmh& ewmh);
    ~FrameQuestion() override;

    FrameQuestion(const FrameQuestion&) = delete;
    FrameQuestion& operator=(const FrameQuestion&) = delete;

    // What is known by now, with no wait for the window manager: no frame
    // when none runs, the frame it has answered with, nothing otherwise (not
    // answered yet, or not a question it takes).
    std::optional<FrameSides> Known();

    // Returns once the window manager has answered, or has shown that it
    // will not: it has carried out the stand-in's resize, sent right after
    // the question (a window manager configures a window it does not manage
    // as asked), without answering first, or it has gone. Runs the
    // toolkit's event loop meanwhile, with no time limit: the window
    // manager maps the program's windows too, so one that never gets to
    // that resize would never map a window either. At once where nothing
    // is outstanding, the question not asked included.
    void Await();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    void Settle();

    Ewmh& ewmh_;
    bool window_manager_ = false;
    xcb_window_t manager_window_ = XCB_WINDOW_NONE;  // Its check window, which goes with it.
    xcb_window_t stand_in_ = XCB_WINDOW_NONE;
    std::optional<FrameSides> answer_;
    bool watching_ = false;  // The event filter is installed.
    bool settled_ = false;   // Answered, or it will not be.
    QEventLoop* waiting_ = nullptr;
};
