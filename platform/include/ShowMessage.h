// The modal message box.
#pragma once

#include <string>

// Shows `text` in a box with one OK button, modal for the whole application,
// and returns once the user has dismissed it (OK, Return, Space or Escape).
// GUI thread only: other threads hand it over with TThread::Synchronize.
void ShowMessage(const std::string& text);
