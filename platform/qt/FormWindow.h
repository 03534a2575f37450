// The Qt window behind a TForm: it reports the window system's close to
// whoever asked, and fits its client size to a frame that shows up late.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class LateFrameFit;

// The client size that makes a window `outer` in size within a frame that
// takes `frame` of it; nothing while no frame is seen yet. A frame may be a
// title bar only, with zero side borders.
std::optional<QSize> ClientSizeInFrame(QSize outer, QSize frame);

class FormWindow : public QWidget {
  public:
    FormWindow();
    ~FormWindow() override;

    // Called as the window system's close is accepted: the main window's
    // closes the application.
    void SetOnClose(std::function<void()> on_close) { on_close_ = std::move(on_close); }

    // When the window manager did not say in time what frame it would give
    // the window, the window is fitted to `outer` (the frame's place and
    // size, device pixels) once the frame is known, however late, on X11.
    void FitFrameWhenKnown(QRect outer);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    std::function<void()> on_close_;
    // A close waits, where the toolkit needs it, until the window may go
    // (FrameAnswer.h); then it is made again, and taken.
    bool may_close_ = false;
    std::unique_ptr<LateFrameFit> fit_;
};
