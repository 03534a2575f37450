#include "MessageBox.h"

#include <QPushButton>

#include "NativeControl.h"
#include "TApplication.h"

void RunMessageBox(QMessageBox::Icon icon, const std::string& text) {
    TForm* main_form = Application->MainForm();
    QWidget* parent =
        main_form != nullptr && main_form->Visible() ? main_form->Native().widget.data() : nullptr;
    QMessageBox box(icon, QString::fromStdString(TApplication::DefaultTitle()),
                    QString::fromStdString(text), QMessageBox::NoButton, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    // Added by caption rather than as QMessageBox::Ok: a standard button gets
    // the style's stock icon, which is looked up in the icon themes and
    // decoded from image files for every box, although the style never draws
    // it.
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setEscapeButton(ok);
    box.setDefaultButton(ok);
    box.exec();
}
