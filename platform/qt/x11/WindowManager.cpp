#include "WindowManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Ewmh.h"
#include "FrameFit.h"
#include "FrameQuestion.h"
#include "ModalKeyboard.h"
#include "ToolkitX11.h"
#include "components/TopLevelPlacement.h"

namespace {

// For the life of one application object: its connection goes with it.
struct Session {
    std::unique_ptr<Ewmh> ewmh;
    std::unique_ptr<FrameQuestion> question;
    std::unique_ptr<ModalKeyboard> keyboard;
    // Windows placed before the answer, and how each is placed again.
    std::vector<std::pair<QPointer<QWidget>, std::function<void(QWidget&)>>> again;
};

Session*& Current() {
    static Session* session = nullptr;
    return session;
}

void End() {
    delete Current();
    Current() = nullptr;
}

int Rounded(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

namespace X11WindowManager {

void Start() {
    xcb_connection_t* connection = ToolkitX11Connection();
    if (connection == nullptr || Current() != nullptr) {
        return;
    }
    std::unique_ptr<Ewmh> ewmh = Ewmh::Connect(connection);
    if (ewmh == nullptr) {
        return;  // The connection has broken: the toolkit ends the program.
    }
    auto* session = new Session;
    session->question = std::make_unique<FrameQuestion>(*ewmh);
    session->keyboard = std::make_unique<ModalKeyboard>(*ewmh);
    session->ewmh = std::move(ewmh);
    Current() = session;
    qAddPostRoutine(End);
}

std::optional<QMargins> KnownFrame() {
    Session* session = Current();
    if (session == nullptr) {
        return std::nullopt;
    }
    const std::optional<FrameSides> known = session->question->Known();
    return known ? std::optional(known->Margins()) : std::nullopt;
}

bool Place(QWidget& window, QRect outer, QMargins sides) {
    Session* session = Current();
    if (session == nullptr) {
        return false;
    }
    // The frame is measured in device pixels and is not scaled, so the
    // client size is worked out in device pixels too.
    const qreal ratio = window.devicePixelRatioF();
    const FrameSides frame{
        static_cast<std::uint32_t>(sides.left()), static_cast<std::uint32_t>(sides.right()),
        static_cast<std::uint32_t>(sides.top()), static_cast<std::uint32_t>(sides.bottom())};
    const QSize client = FrameAround(outer.size(), frame.Margins(), ratio).client;
    if (!window.testAttribute(Qt::WA_WState_Created)) {
        // Until the native window exists, move() has the window manager put
        // the frame's corner there.
        window.resize(client);
        window.move(outer.topLeft());
    } else {
        window.setGeometry(
            QRect(outer.topLeft() + QPoint(Rounded(frame.left / ratio), Rounded(frame.top / ratio)),
                  client));
    }
    // The size the toolkit asks the server for, in device pixels.
    const QSize asked(Rounded(client.width() * ratio), Rounded(client.height() * ratio));
    FrameFit::Watch(window, *session->ewmh, outer, frame, asked);
    return true;
}

void PlaceAgainOnceAnswered(QWidget& window, std::function<void(QWidget&)> again) {
    Session* session = Current();
    if (session == nullptr) {
        return;
    }
    for (auto& [placed, place] : session->again) {
        if (placed == &window) {
            place = std::move(again);
            return;
        }
    }
    session->again.emplace_back(&window, std::move(again));
}

void AwaitFrame() {
    Session* session = Current();
    if (session == nullptr) {
        return;
    }
    session->question->Await();
    const auto again = std::exchange(session->again, {});
    if (!session->question->Known()) {
        return;  // No answer: the fit follows the map.
    }
    for (const auto& [window, place] : again) {
        // A window made already is fitted by its frame.
        if (window != nullptr && !window->testAttribute(Qt::WA_WState_Created)) {
            place(*window);
        }
    }
}

}  // namespace X11WindowManager
