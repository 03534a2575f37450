#include "Ewmh.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The screen the toolkit opened its windows on: the one DISPLAY names, as
// xcb_connect() takes it.
int DisplayScreen() {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        return 0;
    }
    std::free(host);
    return screen;
}

// Every read asks for its errors with the reply, so that a window gone in
// the meantime is an answer here and never an error in the toolkit's queue.
void Drop(xcb_generic_error_t* error) { std::free(error); }

}  // namespace

std::unique_ptr<Ewmh> Ewmh::Connect(xcb_connection_t* connection) {
    xcb_ewmh_connection_t atoms{};
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &atoms);
    xcb_generic_error_t* error = nullptr;
    const bool interned = xcb_ewmh_init_atoms_replies(&atoms, cookies, &error) != 0;
    Drop(error);
    if (!interned) {
        return nullptr;
    }
    const int screen = std::clamp(DisplayScreen(), 0, std::max(0, atoms.nb_screens - 1));
    return std::unique_ptr<Ewmh>(new Ewmh(atoms, screen));
}

Ewmh::Ewmh(xcb_ewmh_connection_t atoms, int screen) : atoms_(atoms), screen_(screen) {}

Ewmh::~Ewmh() { xcb_ewmh_connection_wipe(&atoms_); }

std::optional<xcb_window_t> Ewmh::CheckWindow(xcb_window_t window) {
    xcb_window_t named = XCB_WINDOW_NONE;
    xcb_generic_error_t* error = nullptr;
    const bool read =
        xcb_ewmh_get_supporting_wm_check_reply(
            &atoms_, xcb_ewmh_get_supporting_wm_check(&atoms_, window), &named, &error) != 0;
    Drop(error);
    return read ? std::optional(named) : std::nullopt;
}

bool Ewmh::WindowManagerRuns() { return WindowManagerWindow() != XCB_WINDOW_NONE; }

xcb_window_t Ewmh::WindowManagerWindow() {
    const std::optional<xcb_window_t> named = CheckWindow(Root());
    return named && *named != XCB_WINDOW_NONE && CheckWindow(*named) == named
               ? *named
               : xcb_window_t{XCB_WINDOW_NONE};
}

bool Ewmh::Supports(xcb_atom_t atom) {
    xcb_ewmh_get_atoms_reply_t supported{};
    xcb_generic_error_t* error = nullptr;
    const bool read =
        xcb_ewmh_get_supported_reply(&atoms_, xcb_ewmh_get_supported(&atoms_, screen_), &supported,
                                     &error) != 0;
    Drop(error);
    if (!read) {
        return false;
    }
    const bool listed = std::find(supported.atoms, supported.atoms + supported.atoms_len, atom) !=
                        supported.atoms + supported.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&supported);
    return listed;
}

std::optional<FrameSides> Ewmh::FrameExtents(xcb_window_t window) {
    xcb_ewmh_get_extents_reply_t extents{};
    xcb_generic_error_t* error = nullptr;
    const bool read =
        xcb_ewmh_get_frame_extents_reply(&atoms_, xcb_ewmh_get_frame_extents(&atoms_, window),
                                         &extents, &error) != 0;
    Drop(error);
    if (!read) {
        return std::nullopt;
    }
    return FrameSides{extents.left, extents.right, extents.top, extents.bottom};
}

bool Ewmh::SizedByWindowManager(xcb_window_t window) {
    xcb_ewmh_get_atoms_reply_t states{};
    xcb_generic_error_t* error = nullptr;
    const bool read = xcb_ewmh_get_wm_state_reply(&atoms_, xcb_ewmh_get_wm_state(&atoms_, window),
                                                  &states, &error) != 0;
    Drop(error);
    if (!read) {
        return false;
    }
    const xcb_atom_t sized[] = {atoms_._NET_WM_STATE_MAXIMIZED_VERT,
                                atoms_._NET_WM_STATE_MAXIMIZED_HORZ,
                                atoms_._NET_WM_STATE_FULLSCREEN};
    const bool any =
        std::any_of(states.atoms, states.atoms + states.atoms_len, [&sized](xcb_atom_t state) {
            return std::find(std::begin(sized), std::end(sized), state) != std::end(sized);
        });
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return any;
}
