#include "WaylandWindowSystem.h"

#include <QLibraryInfo>
#include <QVersionNumber>
#include <QWidget>
#include <QWindow>
#include <utility>

#include "DisplayAtTheEnd.h"
#include "windowsystem/WindowSystem.h"
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include "FrameCallbackGuard.h"
#endif

namespace {

class WaylandWindowSystem : public WindowSystem {
  public:
    explicit WaylandWindowSystem(wl_display& display) : display_(display) {}

    bool GoesLater(QWidget& window, std::function<void()> go) override {
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        const QWindow* native = window.windowHandle();
        if (guard_frames_ && native != nullptr && native->isExposed()) {
            FrameCallbackGuard::Then(window, std::move(go));
            return true;
        }
#else
        (void)window;
        (void)go;
#endif
        return false;
    }

    void SettleBeforeTheEnd() override { DisplayAtTheEnd::Settle(display_); }

  private:
    wl_display& display_;
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Built against an earlier Qt, the program may still run with a later
    // one, which needs no guard.
    const bool guard_frames_ = QLibraryInfo::version() < QVersionNumber(6, 5);
#endif
};

}  // namespace

std::unique_ptr<WindowSystem> MakeWaylandWindowSystem() {
    wl_display* display = DisplayAtTheEnd::ToolkitDisplay();
    if (display == nullptr) {
        return nullptr;
    }
    return std::make_unique<WaylandWindowSystem>(*display);
}
