#include "FrameCallbackGuard.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace {

// Waits on the window for the update it asked for: on Wayland, Qt delivers
// it only once the answer to the latest frame has been handled, or at once
// when no frame is waiting for one. Qt gives up on an answer that does not
// come (a compositor that stops drawing the window) and then reports the
// window as no longer exposed. The widget draws nothing while the wait is
// under way: a drawing would send a new frame, whose answer could then be
// in handling as the window goes.
class FrameCallbackWait : public QObject {
  public:
    FrameCallbackWait(QWidget& widget, QWindow& window, std::function<void()> then)
        : QObject(&window),
          widget_(&widget),
          window_(window),
          then_(std::move(then)),
          updates_were_enabled_(widget.updatesEnabled()) {
        widget.setUpdatesEnabled(false);
        window_.installEventFilter(this);
        window_.requestUpdate();
    }

  protected:
    bool eventFilter(QObject* /*window*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::UpdateRequest:
                // Qt's handler of the answer can still be finishing on its
                // thread, in the lock it takes for every update asked for:
                // asking again waits until it is done with the window, so
                // that neither the window's going nor the program's end
                // meets it halfway.
                window_.requestUpdate();
                // The first may come from the answer to an earlier frame,
                // handled on the GUI thread once a later frame was already
                // out (Qt 6.4 delivers it without looking): that later
                // frame's answer can be in handling now, outside the lock.
                // The update asked for again comes only once no frame is
                // waiting, or from the answer to the latest one.
                if (++updates_seen_ < 2) {
                    return true;
                }
                // Not passed on: it would draw the window again, and ask
                // for another answer, just before the window goes.
                Finish();
                return true;
            case QEvent::Expose:
                if (!window_.isExposed()) {
                    Finish();
                }
                return false;
            default:
                return false;
        }
    }

  private:
    void Finish() {
        window_.removeEventFilter(this);
        setParent(nullptr);  // No longer the window's wait.
        deleteLater();
        std::exchange(then_, {})();
        // Once it has gone, or been kept: a window kept for later draws again.
        if (widget_ != nullptr && updates_were_enabled_) {
            widget_->setUpdatesEnabled(true);
        }
    }

    QPointer<QWidget> widget_;
    QWindow& window_;
    std::function<void()> then_;
    bool updates_were_enabled_;
    int updates_seen_ = 0;
};

}  // namespace

namespace FrameCallbackGuard {

void Then(QWidget& window, std::function<void()> then) {
    QWindow& native = *window.windowHandle();
    // Not findChild(): it tells objects by their meta-object, and the wait
    // has none of its own.
    const QObjectList& children = native.children();
    if (std::any_of(children.begin(), children.end(), [](const QObject* child) {
            return dynamic_cast<const FrameCallbackWait*>(child) != nullptr;
        })) {
        return;  // The wait under way does what this one would.
    }
    new FrameCallbackWait(window, native, std::move(then));
}

}  // namespace FrameCallbackGuard
