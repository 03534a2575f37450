#include "ReshownWindowActivation.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {

class ActivateWhenReshown : public QObject {
  public:
    explicit ActivateWhenReshown(QWidget& window) : QObject(&window), window_(window) {}

  protected:
    bool eventFilter(QObject* /*window*/, QEvent* event) override {
        if (event->type() == QEvent::Show &&
            QGuiApplication::focusWindow() == window_.windowHandle() &&
            QApplication::activeWindow() != &window_) {
            // Not QWidget::activateWindow(), which Qt names in its place: that
            // asks the window system, which gives the window the focus it
            // already had, and so tells Qt nothing new.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            QApplication::setActiveWindow(&window_);
            QT_WARNING_POP
        }
        return false;
    }

  private:
    QWidget& window_;
};

}  // namespace

void ReshownWindowActivation::Watch(QWidget& window) {
    window.installEventFilter(new ActivateWhenReshown(window));
}
