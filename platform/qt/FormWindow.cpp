#include "FormWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>

#include "FrameAnswer.h"
#include "LateFrameFit.h"

namespace {

// Qt reports a plain top-level widget as a filler; a screen reader should
// meet the form as a window.
QAccessibleInterface* FormAsWindow(const QString& /*class_name*/, QObject* object) {
    auto* window = dynamic_cast<FormWindow*>(object);
    return window != nullptr ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

}  // namespace

std::optional<QSize> ClientSizeInFrame(QSize outer, QSize frame) {
    if (frame.isNull()) {
        return std::nullopt;
    }
    return outer - frame;
}

FormWindow::FormWindow() {
    static const bool installed = [] {
        QAccessible::installFactory(FormAsWindow);
        return true;
    }();
    (void)installed;
}

FormWindow::~FormWindow() = default;

void FormWindow::FitFrameWhenKnown(QRect outer) {
    fit_ = std::make_unique<LateFrameFit>(*this, outer);
}

void FormWindow::closeEvent(QCloseEvent* event) {
    if (!may_close_ && MustAwaitFrameAnswer(*this)) {
        // Closed again, and so hidden, once it may go.
        event->ignore();
        AwaitFrameAnswer(*this, [this] {
            may_close_ = true;
            close();
            may_close_ = false;
        });
        return;
    }
    event->accept();
    if (on_close_) {
        on_close_();
    }
}

bool FormWindow::event(QEvent* event) {
    // The frame may be known by now (the window manager has framed the
    // window); else a change of its frame extents says when. The fit stays:
    // it follows the frame's later changes.
    if (fit_ != nullptr && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        fit_->TryNow();
    }
    if (event->type() == QEvent::WindowActivate) {
        // Clicks on a window that a modal box blocks can still have the
        // window system activate it; the keyboard then belongs to the box
        // again, so that Return, Space and Escape keep dismissing it.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal != this) {
            modal->activateWindow();
        }
    }
    return QWidget::event(event);
}
