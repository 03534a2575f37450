#include "X11WindowSystem.h"

#include <QGuiApplication>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "Ewmh.h"
#include "FrameFit.h"
#include "FrameQuestion.h"
#include "InputMark.h"
#include "ModalKeyboard.h"
#include "ReshownWindowActivation.h"
#include "components/TopLevelPlacement.h"
#include "windowsystem/WindowSystem.h"

namespace {

int Rounded(double value) { return static_cast<int>(std::lround(value)); }

class X11WindowSystem : public WindowSystem {
  public:
    explicit X11WindowSystem(std::unique_ptr<Ewmh> ewmh)
        : ewmh_(std::move(ewmh)), question_(*ewmh_), keyboard_(*ewmh_) {}

    std::optional<QMargins> KnownFrame() override {
        const std::optional<FrameSides> known = question_.Known();
        return known ? std::optional(known->Margins()) : std::nullopt;
    }

    void PlaceByFrame(QWidget& window, QRect outer, QMargins sides) override {
        // The frame is measured in device pixels and is not scaled, so the
        // client size is worked out in device pixels too.
        const qreal ratio = window.devicePixelRatioF();
        const FrameSides frame{
            static_cast<std::uint32_t>(sides.left()), static_cast<std::uint32_t>(sides.right()),
            static_cast<std::uint32_t>(sides.top()), static_cast<std::uint32_t>(sides.bottom())};
        const QSize client = FrameAround(outer.size(), frame.Margins(), ratio).client;
        if (!window.testAttribute(Qt::WA_WState_Created)) {
            // Until the native window exists, move() has the window manager
            // put the frame's corner there.
            window.resize(client);
            window.move(outer.topLeft());
        } else {
            window.setGeometry(QRect(
                outer.topLeft() + QPoint(Rounded(frame.left / ratio), Rounded(frame.top / ratio)),
                client));
        }
        // The size the toolkit asks the server for, in device pixels.
        const QSize asked(Rounded(client.width() * ratio), Rounded(client.height() * ratio));
        FrameFit::Watch(window, *ewmh_, outer, frame, asked);
    }

    void AwaitFrame() override { question_.Await(); }

    void TakeEarlierInput() override {
        if (mark_ == nullptr) {
            mark_ = std::make_unique<InputMark>(ewmh_->Connection());
        }
        mark_->RoundTrip();
    }

    void SendRequestsNow() override { xcb_flush(ewmh_->Connection()); }

    void KeepModalBoxReachable(QWidget& box) override {
        // ModalKeyboard keeps the keyboard on every modal box already.
        ReshownWindowActivation::Watch(box);
    }

  private:
    std::unique_ptr<Ewmh> ewmh_;
    FrameQuestion question_;
    ModalKeyboard keyboard_;
    // Made at the first call handed over: most runs never need one.
    std::unique_ptr<InputMark> mark_;
};

}  // namespace

std::unique_ptr<WindowSystem> MakeX11WindowSystem() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Ewmh> ewmh = Ewmh::Connect(connection);
    if (ewmh == nullptr) {
        return nullptr;  // The connection has broken: the toolkit ends the program.
    }
    return std::make_unique<X11WindowSystem>(std::move(ewmh));
}
