// Calls an event handler for the toolkit. Exceptions must not pass through
// Qt's event loop, so one that escapes the handler goes to the application
// object, which ends the loop and throws it again from Run().
#pragma once

#include <exception>
#include <functional>

#include "TComponent.h"

void CallEventHandler(const TNotifyEvent& handler, TObject* sender);

// Where an exception that escapes a handler goes: the application object
// sets it as it is made.
void SetEventExceptionHandler(std::function<void(std::exception_ptr)> handler);
