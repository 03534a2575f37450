// The modal box behind ShowMessage and the exception display.
#pragma once

#include <QMessageBox>
#include <string>

// Shows `text` with one OK button, modal for the whole application and titled
// with the program's name, and waits until it is dismissed.
void RunMessageBox(QMessageBox::Icon icon, const std::string& text);

// Makes the box for the main window ahead of its first use (style, fonts,
// native window), so that a notice costs only its showing. Called once the
// main window is on the screen.
void PrepareMessageBox();
