// Where an exception that ends a thread's body goes. The application object
// takes it as it starts: it shows the error and ends the program with status
// 1, since a thread that has stopped would otherwise leave a program that
// silently does nothing. Synchronize's refusal once the application has
// closed (ApplicationClosed) never comes here: the program is ending anyway.
// Without a handler the error is only kept, for FatalException().
#pragma once

#include <exception>
#include <functional>
#include <string>

// Called on the thread whose body failed, before it counts as finished;
// `thread` is the thread's name.
using ThreadFailureHandler =
    std::function<void(const std::string& thread, std::exception_ptr error)>;

// Any thread may set it; an empty handler takes the last one away.
void SetThreadFailureHandler(ThreadFailureHandler handler);
