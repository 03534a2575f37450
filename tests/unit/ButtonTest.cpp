// The layer's push button: a click is reported before the button draws
// itself again, and the drawing still follows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <functional>
#include <string>

#include "OffscreenApplication.h"
#include "ProcessEvents.h"
#include "components/ButtonWidget.h"

namespace {

class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

void SendMouse(QWidget& button, QEvent::Type type) {
    const QPointF inside(button.width() / 2.0, button.height() / 2.0);
    QMouseEvent event(type, inside, button.mapToGlobal(inside), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &event);
}

void SendSpace(QWidget& button, QEvent::Type type) {
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&button, &event);
}

struct Activation {
    std::string name;
    std::function<void(QWidget&)> press;
    std::function<void(QWidget&)> release;
};

TEST(ButtonWidgetTest, TheClickComesBeforeTheButtonIsDrawnAgainAndTheDrawingFollows) {
    InitializeOffscreenApplication();
    QWidget window;
    window.resize(200, 100);
    auto* button = new ButtonWidget(QStringLiteral("Value 1"), &window);
    button->setGeometry(16, 11, 89, 33);
    PaintCounter counter;
    button->installEventFilter(&counter);
    int paints_when_clicked = -1;
    QObject::connect(button, &QPushButton::clicked, [&] { paints_when_clicked = counter.paints; });
    window.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return counter.paints > 0; }));

    const Activation activations[] = {
        {"mouse", [](QWidget& b) { SendMouse(b, QEvent::MouseButtonPress); },
         [](QWidget& b) { SendMouse(b, QEvent::MouseButtonRelease); }},
        {"space", [](QWidget& b) { SendSpace(b, QEvent::KeyPress); },
         [](QWidget& b) { SendSpace(b, QEvent::KeyRelease); }},
    };
    for (const Activation& activation : activations) {
        SCOPED_TRACE(activation.name);
        QCoreApplication::processEvents();  // Draws whatever was pending.
        const int before = counter.paints;
        paints_when_clicked = -1;
        activation.press(*button);
        EXPECT_EQ(counter.paints, before) << "drawn at once when pressed";
        activation.release(*button);
        EXPECT_EQ(paints_when_clicked, before) << "drawn before the click was reported";
        EXPECT_FALSE(button->isDown());
        EXPECT_TRUE(button->updatesEnabled());
        EXPECT_TRUE(ProcessEventsUntil([&] { return counter.paints > before; }))
            << "never drawn after the click";
    }
}

}  // namespace
