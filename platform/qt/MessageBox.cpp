#include "MessageBox.h"

#include <QPointer>
#include <QWindow>

#include "ClickFirstButton.h"
#include "FrameAnswer.h"
#include "InputHold.h"
#include "TApplication.h"

namespace {

QPointer<QWidget>& BoxOwner() {
    static auto* owner = new QPointer<QWidget>;
    return *owner;
}

// Boxes belong to the main window while it is on the screen.
QWidget* BoxParent() {
    QWidget* owner = BoxOwner();
    return owner != nullptr && owner->isVisible() ? owner : nullptr;
}

// A box whose window can be made before it is first shown.
class NoticeBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;
    using QWidget::create;
};

NoticeBox* NewBox(QWidget* parent) {
    auto* box =
        new NoticeBox(QMessageBox::NoIcon, QString::fromStdString(TApplication::DefaultTitle()),
                      QString(), QMessageBox::NoButton, parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    // Added by caption rather than as QMessageBox::Ok: a standard button gets
    // the style's stock icon, which is looked up in the icon themes and
    // decoded from image files for every box, although the style never draws
    // it.
    // Dismissed by a click before it redraws itself, like the form's buttons.
    auto* ok = new ClickFirstButton(QStringLiteral("OK"));
    box->addButton(ok, QMessageBox::AcceptRole);
    box->setEscapeButton(ok);
    box->setDefaultButton(ok);
    return box;
}

// A dismissed box is hidden rather than closed: closing a window destroys its
// native window, which the next notice would then have to make again. Every
// way of dismissing it, the window system's close included, closes its
// window; it goes between two of its frames (FrameAnswer.h).
class HideOnClose : public QObject {
  public:
    explicit HideOnClose(QWidget& box) : QObject(&box), box_(box) {}

  protected:
    bool eventFilter(QObject* /*window*/, QEvent* event) override {
        if (event->type() != QEvent::Close) {
            return false;
        }
        if (MustAwaitFrameAnswer(box_)) {
            AwaitFrameAnswer(box_, [this] { box_.hide(); });
        } else {
            box_.hide();  // Ends the box's exec() as closing would.
        }
        return true;
    }

  private:
    QWidget& box_;
};

// The main window's box, kept between notices. Owned by the main window, so
// it goes with it.
QPointer<QMessageBox>& KeptBox() {
    static auto* box = new QPointer<QMessageBox>;
    return *box;
}

}  // namespace

void SetBoxOwner(QWidget* main_window) { BoxOwner() = main_window; }

// Made at the first notice rather than ahead of it: a box made early would
// keep its code resident from the start, for a notice that may never come.
void RunMessageBox(QMessageBox::Icon icon, const std::string& text) {
    QWidget* parent = BoxParent();
    QPointer<QMessageBox>& kept = KeptBox();
    QPointer<QMessageBox> box = kept;  // Guarded: the parent may take it down first.
    bool disposable = false;
    if (box == nullptr || box->parentWidget() != parent || box->isVisible()) {
        NoticeBox* made = NewBox(parent);
        box = made;
        // create(), not winId(): asking a widget for its window id makes it
        // a native window, and Qt then gives each of its siblings (the main
        // window's buttons) an X window of its own too.
        made->create();
        made->windowHandle()->installEventFilter(new HideOnClose(*made));
        if (parent != nullptr && (kept == nullptr || kept->parentWidget() != parent)) {
            kept = box;
        } else {
            disposable = true;  // Nested in the kept one, or with no main window.
        }
    }
    box->setIcon(icon);
    box->setText(QString::fromStdString(text));
    // Input that follows the answer waits for the call that shows the box,
    // from the last turn of exec()'s loop on.
    InputHold::FromTheNoticesAnswer();
    box->exec();
    if (disposable) {
        delete box.data();
    }
}
