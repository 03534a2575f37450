#include "X11FrameExtents.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// How long the window manager may take to answer; openbox answers in a few
// milliseconds.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(300);

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* X11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

ReplyPtr<xcb_get_property_reply_t> Property(xcb_connection_t* connection, xcb_window_t window,
                                            xcb_atom_t property, xcb_atom_t type, uint32_t length) {
    return {xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, property, type, 0, length),
                nullptr),
            &std::free};
}

// A question sent for a stand-in window of the same kind as a form's: the
// real window must not exist yet, so that the toolkit still places it by
// its frame.
class Question {
  public:
    explicit Question(xcb_connection_t* connection)
        : connection_(connection),
          screen_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data) {
        InternAtoms();
        stand_in_ = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, stand_in_, screen_->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = stand_in_;
        request.type = request_frame_extents_;
        // Sent whether or not a window manager runs: without one it reaches
        // nobody, and Answer() finds that out only if it has to.
        xcb_send_event(connection, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(connection);
    }

    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

    void Withdraw() {
        xcb_destroy_window(connection_, stand_in_);
        xcb_flush(connection_);
    }

    std::optional<QMargins> Answer() const {
        if (auto answer = Answered()) {
            return answer;
        }
        if (!WindowManagerRuns()) {
            return QMargins();
        }
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (auto answer = Answered()) {
                return answer;
            }
        }
        return std::nullopt;
    }

  private:
    // All three asked before any answer is read: one round trip, not three.
    void InternAtoms() {
        static constexpr std::array<const char*, 3> kNames = {
            "_NET_SUPPORTING_WM_CHECK", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS"};
        std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies{};
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            cookies[i] = xcb_intern_atom(connection_, 0,
                                         static_cast<uint16_t>(std::strlen(kNames[i])), kNames[i]);
        }
        std::array<xcb_atom_t, kNames.size()> atoms{};
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            ReplyPtr<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(connection_, cookies[i], nullptr), &std::free);
            atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        supporting_wm_check_ = atoms[0];
        frame_extents_ = atoms[1];
        request_frame_extents_ = atoms[2];
    }

    std::optional<QMargins> Answered() const {
        const auto reply = Property(connection_, stand_in_, frame_extents_, XCB_ATOM_CARDINAL, 4);
        if (!reply || xcb_get_property_value_length(reply.get()) != 16) {
            return std::nullopt;
        }
        const auto* sides = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                        static_cast<int>(sides[1]), static_cast<int>(sides[3]));
    }

    bool WindowManagerRuns() const {
        const auto check =
            Property(connection_, screen_->root, supporting_wm_check_, XCB_ATOM_WINDOW, 1);
        return check && xcb_get_property_value_length(check.get()) >= 4;
    }

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_;
    xcb_window_t stand_in_ = XCB_WINDOW_NONE;
    xcb_atom_t supporting_wm_check_ = XCB_ATOM_NONE;
    xcb_atom_t frame_extents_ = XCB_ATOM_NONE;
    xcb_atom_t request_frame_extents_ = XCB_ATOM_NONE;
};

// Only the GUI thread asks, so the early question needs no lock. A question
// still unanswered when the application goes is dropped with it; its
// stand-in goes with the connection.
std::unique_ptr<Question>& EarlyQuestion() {
    static auto* question = new std::unique_ptr<Question>;
    return *question;
}

void DropEarlyQuestion() { EarlyQuestion().reset(); }

}  // namespace

void AskFrameExtentsEarly() {
    if (xcb_connection_t* connection = X11Connection()) {
        EarlyQuestion() = std::make_unique<Question>(connection);
        qAddPostRoutine(DropEarlyQuestion);
    }
}

std::optional<QMargins> RequestFrameExtents() {
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<Question> question = std::move(EarlyQuestion());
    if (!question) {
        question = std::make_unique<Question>(connection);
    }
    const std::optional<QMargins> answer = question->Answer();
    question->Withdraw();
    return answer;
}
