// The Qt widget behind a control. Only the back end sees this.
#pragma once

#include <QPointer>
#include <QWidget>

struct NativeControl {
    explicit NativeControl(QWidget* toolkit_widget) : widget(toolkit_widget) {}
    // The widget may already have gone with its Qt parent.
    ~NativeControl() { delete widget.data(); }

    QPointer<QWidget> widget;
};
