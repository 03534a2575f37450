#include "MessageBox.h"

#include "NativeControl.h"
#include "TApplication.h"

void RunMessageBox(QMessageBox::Icon icon, const std::string& text) {
    TForm* main_form = Application->MainForm();
    QWidget* parent =
        main_form != nullptr && main_form->Visible() ? main_form->Native().widget.data() : nullptr;
    QMessageBox box(icon, QString::fromStdString(TApplication::DefaultTitle()),
                    QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
