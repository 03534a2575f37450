// The Qt window behind a TForm: it tells the form when the window system
// asks it to close.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class TForm;

// The client size that makes a window `outer` in size within a frame that
// takes `frame` of it; nothing while no frame is seen yet. A frame may be a
// title bar only, with zero side borders.
std::optional<QSize> ClientSizeInFrame(QSize outer, QSize frame);

class FormWindow : public QWidget {
  public:
    explicit FormWindow(TForm& form);

    // Called as the window system's close is accepted: the main window's
    // closes the application.
    void SetOnClose(std::function<void()> on_close) { on_close_ = std::move(on_close); }

    // When the window manager did not say in time what frame it would give
    // the window, the client size is fitted to `outer` once the frame is known.
    void FitFrameWhenKnown(QSize outer) { outer_to_fit_ = outer; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    TForm& form_;
    std::function<void()> on_close_;
    QSize outer_to_fit_;
};
