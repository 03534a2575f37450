// The Qt window behind a TForm: it tells the form when the window system
// asks it to close.
#pragma once

#include <QWidget>

class TForm;

class FormWindow : public QWidget {
  public:
    explicit FormWindow(TForm& form);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    TForm& form_;
};
