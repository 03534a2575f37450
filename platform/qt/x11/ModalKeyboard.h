// The keyboard kept on a modal box when the X focus goes to a window it
// blocks.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>

#include "Ewmh.h"

// The toolkit answers such a focus change itself, but asks for the box's
// focus with the time of the last event it saw. When another program gave
// the blocked window the focus with no time, as tools such as xdotool do and
// as happens with no window manager to hand it to the box, the server's
// record of that change is later, and it ignores the toolkit's request: the
// keyboard then stays on the blocked window, where every key is dropped.
//
// So on such a change the box is given the focus here, with a time the
// server has just given out: a zero-length change of one of the box's
// properties, whose notice carries it. A change made after that time (the
// user moving on to another program) still wins over it, and a box that is
// not on the screen (minimised with its owner) is left alone.
class ModalKeyboard : public QAbstractNativeEventFilter {
  public:
    explicit ModalKeyboard(Ewmh& ewmh);
    ~ModalKeyboard() override;

    ModalKeyboard(const ModalKeyboard&) = delete;
    ModalKeyboard& operator=(const ModalKeyboard&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    void FocusMoved(const xcb_focus_in_event_t& focus);
    void TimeGiven(const xcb_property_notify_event_t& change);
    bool Viewable(xcb_window_t window) const;

    Ewmh& ewmh_;
    xcb_atom_t time_property_ = XCB_ATOM_NONE;
};
