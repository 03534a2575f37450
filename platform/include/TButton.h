// A push button.
#pragma once

#include "TControl.h"

class TButton : public TControl {
  public:
    explicit TButton(TComponent* Owner);

    TNotifyEvent OnClick;

    // What a click does: runs OnClick with this button as the sender.
    void Click();
};
