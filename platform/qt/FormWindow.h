// The Qt window behind a TForm: it reports the window system's close to
// whoever asked.
#pragma once

#include <QWidget>
#include <functional>
#include <utility>

class FormWindow : public QWidget {
  public:
    FormWindow();
    ~FormWindow() override;

    // Called as the window system's close is accepted: the main window's
    // closes the application.
    void SetOnClose(std::function<void()> on_close) { on_close_ = std::move(on_close); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> on_close_;
    // A close waits, where the toolkit needs it, until the window may go
    // (FrameAnswer.h); then it is made again, and taken.
    bool may_close_ = false;
};
