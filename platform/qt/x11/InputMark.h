// A mark sent to ourselves through the X server, to take all earlier input.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <cstdint>

// The mark comes back behind every event the server had sent us before it,
// and the toolkit's reader thread hands events on in order, so once the mark
// has been seen on the GUI thread all earlier input has been taken from the
// connection. QGuiApplication::sync() alone does not do it: its round trip
// ends once the reply is read, while input that came before the reply may
// still wait for the reader thread (Qt 6.4 and 6.8 alike).
class InputMark : public QAbstractNativeEventFilter {
  public:
    explicit InputMark(xcb_connection_t* connection);
    ~InputMark() override;

    InputMark(const InputMark&) = delete;
    InputMark& operator=(const InputMark&) = delete;

    // Sends a mark and returns once it has come back, or the connection has
    // broken (the toolkit then ends the program), and every earlier event
    // has been delivered.
    void RoundTrip();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    std::uint32_t sent_ = 0;
    std::uint32_t seen_ = 0;
};
