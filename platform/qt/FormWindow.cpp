#include "FormWindow.h"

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
