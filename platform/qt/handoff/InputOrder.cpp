#include "InputOrder.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "GuiHandOff.h"
#include "windowsystem/WindowSystem.h"

namespace {

// What follows a notice's answer.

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

// The buttons that went down and are not up again, in the order they went
// down; while there are any, the window system's input makes their animated
// clicks first.
class AnimatedClicks : public QObject {
  public:
    void Add(QAbstractButton& button) {
        if (std::find(down_.begin(), down_.end(), &button) != down_.end()) {
            return;
        }
        if (down_.empty()) {
            QCoreApplication::instance()->installEventFilter(this);
        }
        down_.emplace_back(&button);
        QObject::connect(
            &button, &QAbstractButton::released, this,
            [this, &button] { std::erase(down_, &button); }, Qt::SingleShotConnection);
    }

    // The click of each button whose animated click is still to come, made
    // now by the event its timer would send, in the order they went down. A
    // button held down by the pointer or a key has no such timer and stays.
    void MakeNow() {
        std::vector<QPointer<QAbstractButton>> down = std::exchange(down_, {});
        for (const QPointer<QAbstractButton>& button : down) {
            if (button == nullptr) {
                continue;
            }
            if (const int timer = ClickTimer(*button); timer != 0) {
                QTimerEvent event(timer);
                QCoreApplication::sendEvent(button, &event);
            } else if (button->isDown()) {
                down_.push_back(button);
            }
        }
        if (down_.empty()) {
            QCoreApplication::instance()->removeEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (receiver->isWindowType() && event->spontaneous() && IsUserInput(event->type())) {
            MakeNow();
        }
        return false;
    }

  private:
    // animateClick()'s timer: the one of 100 ms on a button that is down.
    static int ClickTimer(QAbstractButton& button) {
        if (!button.isDown()) {
            return 0;
        }
        for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(&button)) {
            if (timer.interval == 100) {
                return timer.timerId;
            }
        }
        return 0;
    }

    std::vector<QPointer<QAbstractButton>> down_;
};

AnimatedClicks& Animated() {
    static auto* clicks = new AnimatedClicks;
    return *clicks;
}

}  // namespace

namespace InputOrder {

void TakeEarlierInput() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    TheWindowSystem().TakeEarlierInput();
    Animated().MakeNow();
}

int CallBegins() { return ++Gate().depth; }

void ButtonDown(QAbstractButton& button) { Animated().Add(button); }

void CallReturned(int depth) {
    InputGate& gate = Gate();
    --gate.depth;
    gate.ReleaseAfter(depth);
}

void HoldFromTheAnswer() {
    if (!GuiHandOff::OnGuiThread()) {
        return;
    }
    InputGate& gate = Gate();
    if (gate.depth > 0) {
        gate.HoldUntilDepth(gate.depth);
    }
}

}  // namespace InputOrder
