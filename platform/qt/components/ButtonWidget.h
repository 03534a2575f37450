// A push button that reports a click before it redraws itself.
#pragma once

#include <QPushButton>

// QPushButton redraws itself at once (QWidget::repaint) when pressed and again
// when released, and only then reports the click: two paints, each sent to
// the display, stand between the user's click and what it starts. This button
// takes its paints from input as ordinary updates instead, drawn when the
// event loop next turns, so the click is reported first. The frames drawn are
// the same; a quick click may show the pressed state not at all, as it lasts
// less than one turn of the loop.
class ButtonWidget : public QPushButton {
  public:
    explicit ButtonWidget(const QString& text = QString(), QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;

  private:
    // Lets the button draw again: before a click's handler runs, as that may
    // open a modal window that has to see the button drawn.
    void ResumePainting();

    bool painting_held_ = false;
};
