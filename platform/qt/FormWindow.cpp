#include "FormWindow.h"

#include <QApplication>
#include <QCloseEvent>

#include "TApplication.h"
#include "TForm.h"

FormWindow::FormWindow(TForm& form) : form_(form) {}

void FormWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (Application->MainForm() == &form_) {
        // Closes the hand-off before the window goes, so that no notice can
        // appear once the main window has closed.
        Application->MainFormClosed();
    }
}

// Clicks on a window that a modal box blocks can still have the window system
// activate it; the keyboard then belongs to the box again, so that Return,
// Space and Escape keep dismissing it.
bool FormWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal != this) {
            modal->activateWindow();
        }
    }
    return QWidget::event(event);
}
