#include "WaylandWindowSystem.h"

#include <QLibraryInfo>
#include <QVersionNumber>
#include <QWidget>
#include <QWindow>
#include <utility>

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include "FrameCallbackGuard.h"
#endif
#include "windowsystem/WindowSystem.h"

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)

namespace {

class GuardedWaylandWindowSystem : public WindowSystem {
  public:
    bool GoesLater(QWidget& window, std::function<void()> go) override {
        const QWindow* native = window.windowHandle();
        if (native == nullptr || !native->isExposed()) {
            return false;
        }
        FrameCallbackGuard::Then(window, std::move(go));
        return true;
    }
};

}  // namespace

#endif

std::unique_ptr<WindowSystem> MakeWaylandWindowSystem() {
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Built against an earlier Qt, the program may still run with a later
    // one, which needs no guard.
    if (QLibraryInfo::version() < QVersionNumber(6, 5)) {
        return std::make_unique<GuardedWaylandWindowSystem>();
    }
#endif
    return nullptr;
}
