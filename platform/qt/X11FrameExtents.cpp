#include "X11FrameExtents.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "System.h"
#include "XcbProperty.h"

namespace {

// How long the window manager may take to answer; openbox answers in a few
// milliseconds.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(300);

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// A question sent for a stand-in window of the same kind as a form's: the
// real window must not exist yet, so that the toolkit still places it by
// its frame. It has a connection of its own, on which nothing else reads, so
// that it can wait for the window manager's answer on the connection's file
// descriptor: the toolkit's reader thread takes every event from the
// toolkit's connection. The display check's connection serves, where it
// left one.
class Question {
  public:
    explicit Question(X11Connection connection)
        : connection_(connection ? std::move(connection)
                                 : X11Connection(xcb_connect(nullptr, nullptr))) {
        if (xcb_connection_has_error(connection_.get()) != 0) {
            return;  // Answer() says nothing, as for a window manager that does not answer.
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
        InternAtoms();
        stand_in_ = xcb_generate_id(connection_.get());
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, stand_in_, screen_->root, 0, 0,
                          1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_EVENT_MASK, &events);
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = stand_in_;
        request.type = request_frame_extents_;
        // Sent whether or not a window manager runs: without one it reaches
        // nobody, and Answer() finds that out only if it has to.
        xcb_send_event(connection_.get(), 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(connection_.get());
    }

    std::optional<QMargins> Answer() const {
        if (xcb_connection_has_error(connection_.get()) != 0) {
            return std::nullopt;
        }
        if (auto answer = Answered()) {
            return answer;
        }
        if (!WindowManagerRuns()) {
            return QMargins();
        }
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        for (;;) {
            // The window manager answers by setting the property.
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
                changed = changed || (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
                std::free(event);
            }
            if (changed) {
                if (auto answer = Answered()) {
                    return answer;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(connection_.get()) != 0 ||
                !WaitForInput(xcb_get_file_descriptor(connection_.get()), left)) {
                return std::nullopt;
            }
        }
    }

  private:
    // All three asked before any answer is read: one round trip, not three.
    void InternAtoms() {
        static constexpr std::array<const char*, 3> kNames = {
            "_NET_SUPPORTING_WM_CHECK", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS"};
        std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies{};
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            cookies[i] = xcb_intern_atom(connection_.get(), 0,
                                         static_cast<uint16_t>(std::strlen(kNames[i])), kNames[i]);
        }
        std::array<xcb_atom_t, kNames.size()> atoms{};
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            XcbReply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(connection_.get(), cookies[i], nullptr), &std::free);
            atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        supporting_wm_check_ = atoms[0];
        frame_extents_ = atoms[1];
        request_frame_extents_ = atoms[2];
    }

    std::optional<QMargins> Answered() const {
        const auto reply =
            XcbProperty(connection_.get(), stand_in_, frame_extents_, XCB_ATOM_CARDINAL, 4);
        if (!reply || xcb_get_property_value_length(reply.get()) != 16) {
            return std::nullopt;
        }
        const auto* sides = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                        static_cast<int>(sides[1]), static_cast<int>(sides[3]));
    }

    // A running window manager names a window of its own on the root, and
    // that window names itself in turn. One that has died leaves the root's
    // marker behind, naming a window that is gone (its property cannot be
    // read) or has been reused by another client.
    bool WindowManagerRuns() const {
        const xcb_window_t named = MarkedWindow(screen_->root);
        return named != XCB_WINDOW_NONE && MarkedWindow(named) == named;
    }

    xcb_window_t MarkedWindow(xcb_window_t window) const {
        const auto marker =
            XcbProperty(connection_.get(), window, supporting_wm_check_, XCB_ATOM_WINDOW, 1);
        if (!marker || xcb_get_property_value_length(marker.get()) < 4) {
            return XCB_WINDOW_NONE;
        }
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(marker.get()));
    }

    X11Connection connection_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_window_t stand_in_ = XCB_WINDOW_NONE;
    xcb_atom_t supporting_wm_check_ = XCB_ATOM_NONE;
    xcb_atom_t frame_extents_ = XCB_ATOM_NONE;
    xcb_atom_t request_frame_extents_ = XCB_ATOM_NONE;
};

// The frame is the same for every normal top-level window, so the window
// manager is asked once an application. Only the GUI thread asks, so this
// needs no lock. A question still unanswered when the application goes is
// dropped with it.
struct Asked {
    std::unique_ptr<Question> early;  // Sent, its answer not yet read.
    bool answered = false;
    std::optional<QMargins> answer;
};

Asked& State() {
    static auto* asked = new Asked;
    return *asked;
}

void Forget() { State() = Asked(); }

}  // namespace

void AskFrameExtentsEarly(X11Connection checked) {
    if (!OnX11()) {
        return;
    }
    State().early = std::make_unique<Question>(std::move(checked));
    qAddPostRoutine(Forget);
}

std::optional<QMargins> FrameExtents() {
    Asked& asked = State();
    if (!asked.answered && OnX11()) {
        std::unique_ptr<Question> question = std::move(asked.early);
        if (!question) {
            question = std::make_unique<Question>(nullptr);
            qAddPostRoutine(Forget);
        }
        asked.answer = question->Answer();
        asked.answered = true;
    }
    return asked.answer;
}
