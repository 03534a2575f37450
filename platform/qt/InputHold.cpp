#include "InputHold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <memory>
#include <utility>
#include <vector>

#include "GuiHandOff.h"

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

// The modal window on screen and the windows it owns (a menu it opens, say),
// whose input is never held: a box the call shows must be answerable.
bool IsTheModalWindow(const QWindow& window) {
    const QWindow* modal = QGuiApplication::modalWindow();
    return modal != nullptr && (&window == modal || modal->isAncestorOf(&window));
}

// Holds the window system's input to windows from a notice's answer until
// the call that showed it has returned, then delivers it in the order it
// came.
class InputGate : public QObject {
  public:
    // The depth of handed-over calls running on the GUI thread, one inside
    // another's modal box.
    int depth = 0;

    void HoldUntilDepth(int call_depth) {
        if (hold_depth_ == 0 || call_depth < hold_depth_) {
            if (hold_depth_ == 0) {
                QCoreApplication::instance()->installEventFilter(this);
            }
            hold_depth_ = call_depth;
        }
    }

    // After the call at `call_depth` has returned.
    void ReleaseAfter(int call_depth) {
        if (hold_depth_ == 0 || call_depth > hold_depth_) {
            return;
        }
        hold_depth_ = 0;
        QCoreApplication::instance()->removeEventFilter(this);
        // An event may lead to another call whose notice holds input again:
        // what is left then waits for that call.
        while (!held_.empty() && hold_depth_ == 0) {
            auto [receiver, event] = std::move(held_.front());
            held_.erase(held_.begin());
            if (receiver != nullptr) {
                QCoreApplication::sendEvent(receiver, event.get());
            }
        }
    }

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (hold_depth_ == 0 || !receiver->isWindowType() || !event->spontaneous() ||
            !IsUserInput(event->type()) || IsTheModalWindow(*static_cast<QWindow*>(receiver))) {
            return false;
        }
        held_.emplace_back(receiver, std::unique_ptr<QEvent>(event->clone()));
        return true;
    }

  private:
    int hold_depth_ = 0;  // 0: input passes.
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

InputGate& Gate() {
    static auto* gate = new InputGate;
    return *gate;
}

}  // namespace

namespace InputHold {

int CallBegins() { return ++Gate().depth; }

void CallReturned(int depth) {
    InputGate& gate = Gate();
    --gate.depth;
    gate.ReleaseAfter(depth);
}

void FromTheNoticesAnswer() {
    if (!GuiHandOff::OnGuiThread()) {
        return;
    }
    InputGate& gate = Gate();
    if (gate.depth > 0) {
        gate.HoldUntilDepth(gate.depth);
    }
}

}  // namespace InputHold
