/*
 * Runs a handler, if one is set, and diverts whatever it throws.
 */
#include "EventGuard.h"

#include "TApplication.h"

void CallEventHandler(const TNotifyEvent& handler, TObject* sender) {
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (...) {
        // Application must already exist here.
        Application->HandleEventException(std::current_exception());
    }
}
