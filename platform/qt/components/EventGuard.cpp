#include "EventGuard.h"

#include <utility>

namespace {

std::function<void(std::exception_ptr)>& ExceptionHandler() {
    static auto* handler = new std::function<void(std::exception_ptr)>;
    return *handler;
}

}  // namespace

void SetEventExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    ExceptionHandler() = std::move(handler);
}

void CallEventHandler(const TNotifyEvent& handler, TObject* sender) {
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (...) {
        const auto& handle = ExceptionHandler();
        if (!handle) {
            throw;  // No application object to end the loop: nothing else can take it.
        }
        handle(std::current_exception());
    }
}
