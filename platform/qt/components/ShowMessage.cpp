#include "ShowMessage.h"

#include <QMessageBox>

#include "Exception.h"
#include "GuiHandOff.h"
#include "MessageBox.h"

void ShowMessage(const std::string& text) {
    if (!GuiHandOff::OnGuiThread()) {
        throw Exception(
            "ShowMessage(\"" + text +
            "\") was called off the GUI thread; hand it over with TThread::Synchronize");
    }
    RunMessageBox(QMessageBox::NoIcon, text);
}
