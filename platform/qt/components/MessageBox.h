// The modal box behind ShowMessage and the exception display.
#pragma once

#include <QMessageBox>
#include <string>

// Shows `text` with one OK button, modal for the whole application and titled
// with the program's name, and waits until it is dismissed. Over the main
// window, one box serves every notice in turn, so that a notice after the
// first costs only its showing.
void RunMessageBox(QMessageBox::Icon icon, const std::string& text);

// The main window, which the boxes belong to while it is on the screen.
void SetBoxOwner(QWidget* main_window);
