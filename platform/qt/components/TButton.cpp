#include "TButton.h"

#include <QPushButton>

#include "EventGuard.h"
#include "NativeControl.h"
#include "handoff/InputOrder.h"

TButton::TButton(TComponent* Owner)
    : TControl(Owner, std::make_unique<NativeControl>(new QPushButton)) {
    auto* button = static_cast<QPushButton*>(Native().widget.data());
    // A click Qt animates, as for AT-SPI's "Press", keeps its place among
    // later input (InputOrder.h).
    QObject::connect(button, &QPushButton::pressed, [button] { InputOrder::ButtonDown(*button); });
    QObject::connect(button, &QPushButton::clicked, [this] { Click(); });
}

void TButton::Click() { CallEventHandler(OnClick, this); }
