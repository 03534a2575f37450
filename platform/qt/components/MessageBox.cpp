#include "MessageBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include "TApplication.h"
#include "handoff/InputOrder.h"
#include "windowsystem/WindowSystem.h"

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

// The label of a box's text, as Qt shows any label, and related to the box it
// describes. The box's description is the same text: Orca 43 reads an alert's
// unrelated labels and then its description, and would say the text twice.
class NoticeText : public QAccessibleWidget {
  public:
    explicit NoticeText(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) {
            return QAccessibleWidget::text(kind);
        }
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? static_cast<QLabel*>(widget())->text() : name;
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto related = QAccessibleWidget::relations(match);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        // The box is described by the label (description-for, at-spi says).
        constexpr QAccessible::RelationFlag kToTheBox = QAccessible::Described;
#else
        // The nearest Qt 6.4 has: the label is the box's label (label-for).
        constexpr QAccessible::RelationFlag kToTheBox = QAccessible::Labelled;
#endif
        if (match & kToTheBox) {
            if (QAccessibleInterface* box =
                    QAccessible::queryAccessibleInterface(widget()->window())) {
                related.append({box, kToTheBox});
            }
        }
        return related;
    }
};

QAccessibleInterface* NoticeTextFactory(const QString& class_name, QObject* object) {
    // "qt_msgbox_label" is the name QMessageBox gives the label of its text.
    if (class_name != QLatin1String("QLabel") ||
        object->objectName() != QLatin1String("qt_msgbox_label") ||
        dynamic_cast<NoticeBox*>(object->parent()) == nullptr) {
        return nullptr;
    }
    return new NoticeText(static_cast<QLabel*>(object));
}

// Qt leaves 50 pixels beside the title for the title bar's icon and buttons,
// too few for the default themes of openbox, icewm and KWin, which then show
// "requ...rker". Room for the title in bold, and eight times the font's
// height beside it. The title never changes.
void MakeRoomForTheTitle(QMessageBox& box) {
    QFont bold = box.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int wanted = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    const QMargins margins = box.layout()->contentsMargins();
    // The buttons' row spans the box: its width is the box's least.
    box.findChild<QDialogButtonBox*>()->setMinimumWidth(wanted - margins.left() - margins.right());
}

NoticeBox* NewBox(QWidget* parent) {
    static const bool factory_installed = [] {
        QAccessible::installFactory(NoticeTextFactory);
        return true;
    }();
    (void)factory_installed;
    auto* box =
        new NoticeBox(QMessageBox::NoIcon, QString::fromStdString(TApplication::DefaultTitle()),
                      QString(), QMessageBox::NoButton, parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    // Added by caption rather than as QMessageBox::Ok: a standard button gets
    // the style's stock icon, which is looked up in the icon themes and
    // decoded from image files for every box, although the style never draws
    // it.
    auto* ok = new QPushButton(QStringLiteral("OK"));
    box->addButton(ok, QMessageBox::AcceptRole);
    box->setEscapeButton(ok);
    box->setDefaultButton(ok);
    MakeRoomForTheTitle(*box);
    return box;
}

// A dismissed box is hidden rather than closed: closing a window destroys its
// native window, which the next notice would then have to make again. Every
// way of dismissing it, the window system's close included, closes its
// window; it goes when it may (WindowSystem::GoesLater).
class HideOnClose : public QObject {
  public:
    explicit HideOnClose(QWidget& box) : QObject(&box), box_(box) {}

  protected:
    bool eventFilter(QObject* /*window*/, QEvent* event) override {
        if (event->type() != QEvent::Close) {
            return false;
        }
        if (!TheWindowSystem().GoesLater(box_, [this] { box_.hide(); })) {
            box_.hide();  // Ends the box's exec() as closing would.
        }
        return true;
    }

  private:
    QWidget& box_;
};

// A screen reader may keep what it read of an object for a while (Orca 48
// an alert's text, for two seconds), and so read the last notice's text for
// the next: the kept box comes to it as a new object with each notice, as a
// box made for the notice would. Its contents too: a screen reader that
// remembers the OK button's parent would find the box it had before, gone,
// and say neither the box's name nor its text as the button gets the focus.
void NewToScreenReaders(QWidget& box) {
    if (!QAccessible::isActive()) {
        return;
    }
    QList<QWidget*> seen = box.findChildren<QWidget*>();
    seen.append(&box);
    for (QWidget* widget : seen) {
        if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(widget)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
        }
    }
}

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
    if (box != nullptr && box->parentWidget() == parent && !box->isVisible()) {
        NewToScreenReaders(*box);
    } else {
        NoticeBox* made = NewBox(parent);
        box = made;
        // create(), not winId(): asking a widget for its window id makes it
        // a native window, and Qt then gives each of its siblings (the main
        // window's buttons) an X window of its own too.
        made->create();
        made->windowHandle()->installEventFilter(new HideOnClose(*made));
        // Kept, it may be shown again for the next notice at once.
        TheWindowSystem().KeepModalBoxReachable(*made);
        if (parent != nullptr && (kept == nullptr || kept->parentWidget() != parent)) {
            kept = box;
        } else {
            disposable = true;  // Nested in the kept one, or with no main window.
        }
    }
    box->setIcon(icon);
    const QString shown = QString::fromStdString(text);
    box->setText(shown);
    // A screen reader says an alert's name (the title), then its description:
    // Orca 48 reads a label only when it has three words or more.
    box->setAccessibleDescription(shown);
    // Input that follows the answer waits for the call that shows the box,
    // from the last turn of exec()'s loop on.
    InputOrder::HoldFromTheAnswer();
    box->exec();
    if (disposable) {
        delete box.data();
    }
}
