// Calls an event handler for the toolkit. Exceptions must not pass through
// Qt's event loop, so one that escapes the handler goes to the application
// object, which ends the loop and throws it again from Run().
#pragma once

#include "TComponent.h"

void CallEventHandler(const TNotifyEvent& handler, TObject* sender);
