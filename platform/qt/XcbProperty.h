// Reading a window property on an X connection, for the layer's parts that
// ask the window manager themselves.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// The property, up to `length` 32-bit units of it; null when it cannot be read.
inline XcbReply<xcb_get_property_reply_t> XcbProperty(xcb_connection_t* connection,
                                                      xcb_window_t window, xcb_atom_t property,
                                                      xcb_atom_t type, std::uint32_t length) {
    return {xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, property, type, 0, length),
                nullptr),
            &std::free};
}
