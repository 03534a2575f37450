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

    // `asked` is called as the window system's close is taken, `closed` once
    // the window has closed: it may have to wait a frame to go
    // (WindowSystem::GoesLater), and what the close ends must not
    // carry on meanwhile. The main window's close the hand-off, then the
    // application.
    void SetOnClose(std::function<void()> asked, std::function<void()> closed) {
        on_close_asked_ = std::move(asked);
        on_closed_ = std::move(closed);
    }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> on_close_asked_;
    std::function<void()> on_closed_;
    // A close waits, where the toolkit needs it, until the window may go;
    // then it is made again, and taken.
    bool may_close_ = false;
};
