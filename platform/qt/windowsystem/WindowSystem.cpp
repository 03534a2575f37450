#include "WindowSystem.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <memory>

#include "wayland/WaylandWindowSystem.h"
#include "x11/X11WindowSystem.h"

namespace {

std::unique_ptr<WindowSystem>& Chosen() {
    static std::unique_ptr<WindowSystem> chosen;
    return chosen;
}

void End() { Chosen().reset(); }

std::unique_ptr<WindowSystem> Choose(const QString& platform) {
    if (platform == QLatin1String("xcb")) {
        return MakeX11WindowSystem();
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        return MakeWaylandWindowSystem();
    }
    return nullptr;
}

}  // namespace

std::optional<QMargins> WindowSystem::KnownFrame() { return std::nullopt; }

void WindowSystem::PlaceByFrame(QWidget& window, QRect outer, QMargins /*frame*/) {
    // On Wayland the compositor also chooses the place.
    window.resize(outer.size());
    window.move(outer.topLeft());
}

void WindowSystem::AwaitFrame() {}

void WindowSystem::TakeEarlierInput() { QGuiApplication::sync(); }

void WindowSystem::SendRequestsNow() {}

void WindowSystem::KeepModalBoxReachable(QWidget& /*box*/) {}

bool WindowSystem::GoesLater(QWidget& /*window*/, std::function<void()> /*go*/) { return false; }

void WindowSystem::SettleBeforeTheEnd() {}

void StartWindowSystem() {
    if (Chosen() != nullptr ||
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    Chosen() = Choose(QGuiApplication::platformName());
    if (Chosen() != nullptr) {
        qAddPostRoutine(End);
    }
}

WindowSystem& TheWindowSystem() {
    static WindowSystem plain;
    return Chosen() != nullptr ? *Chosen() : plain;
}
