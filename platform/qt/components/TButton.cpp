#include "TButton.h"

#include <QPushButton>

#include "EventGuard.h"
#include "NativeControl.h"

TButton::TButton(TComponent* Owner)
    : TControl(Owner, std::make_unique<NativeControl>(new QPushButton)) {
    auto* button = static_cast<QPushButton*>(Native().widget.data());
    QObject::connect(button, &QPushButton::clicked, [this] { Click(); });
}

void TButton::Click() { CallEventHandler(OnClick, this); }
