// The frame the window manager will put around the program's windows, asked
// before any of them is shown.
#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "Ewmh.h"

// Asks with _NET_REQUEST_FRAME_EXTENTS, for a stand-in window of the same
// kind as a form's (the real one must not exist yet, so that the toolkit
// still places it by its frame), where the window manager lists that
// request. Asked as the application starts, it is answered while the first
// form is read and built; nothing ever waits for the answer.
class FrameQuestion {
  public:
    explicit FrameQuestion(Ewmh& ewmh);
    ~FrameQuestion();

    FrameQuestion(const FrameQuestion&) = delete;
    FrameQuestion& operator=(const FrameQuestion&) = delete;

    // What is known by now, with no wait for the window manager: no frame
    // when none runs, the frame it has answered with, nothing otherwise (not
    // answered yet, or not a question it takes).
    std::optional<FrameSides> Known();

  private:
    Ewmh& ewmh_;
    bool window_manager_ = false;
    xcb_window_t stand_in_ = XCB_WINDOW_NONE;
    std::optional<FrameSides> answer_;
};
