#include "ButtonWidget.h"

#include <QEvent>
#include <QPointer>

namespace {

// The input a button answers with an immediate redraw.
bool RedrawsAtOnce(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
            return true;
        default:
            return false;
    }
}

}  // namespace

ButtonWidget::ButtonWidget(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // Connected before any other slot, so it runs before the click's handlers.
    connect(this, &QAbstractButton::clicked, this, &ButtonWidget::ResumePainting);
}

bool ButtonWidget::event(QEvent* event) {
    // Held only where it was allowed: a window that has turned its updates
    // off keeps them off.
    if (!RedrawsAtOnce(event->type()) || painting_held_ || !updatesEnabled()) {
        return QPushButton::event(event);
    }
    painting_held_ = true;
    setUpdatesEnabled(false);
    // A click's handler may delete the button.
    const QPointer<ButtonWidget> alive(this);
    const bool handled = QPushButton::event(event);
    if (alive != nullptr) {
        ResumePainting();
    }
    return handled;
}

void ButtonWidget::ResumePainting() {
    if (painting_held_) {
        painting_held_ = false;
        setUpdatesEnabled(true);  // Schedules the redraw.
    }
}
