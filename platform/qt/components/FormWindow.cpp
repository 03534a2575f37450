#include "FormWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>

#include "windowsystem/WindowSystem.h"

namespace {

// Qt reports a plain top-level widget as a filler; a screen reader should
// meet the form as a window.
QAccessibleInterface* FormAsWindow(const QString& /*class_name*/, QObject* object) {
    auto* window = dynamic_cast<FormWindow*>(object);
    return window != nullptr ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

}  // namespace

FormWindow::FormWindow() {
    static const bool installed = [] {
        QAccessible::installFactory(FormAsWindow);
        return true;
    }();
    (void)installed;
}

FormWindow::~FormWindow() = default;

void FormWindow::closeEvent(QCloseEvent* event) {
    if (!may_close_) {
        if (on_close_asked_) {
            on_close_asked_();
        }
        // Closed again, and so hidden, once it may go.
        if (TheWindowSystem().GoesLater(*this, [this] {
                may_close_ = true;
                close();
                may_close_ = false;
            })) {
            event->ignore();
            return;
        }
    }
    event->accept();
    if (on_closed_) {
        on_closed_();
    }
}
