/*
 * Turns an exception into words for a person, and turns any exception into an Exception that
 * carries those words. A stored exception is rethrown to learn its type; a std::exception then
 * goes to the overload that reads its what(), and anything else is described by its type name.
 * AsException builds on this wording, and RethrowAsException throws what AsException returns. The
 * stored pointers must not be null, since rethrowing needs an exception.
 */
#include "ErrorWords.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "Exception.h"

namespace {

std::string ReadableTypeName(const std::type_info* type) {
    if (type == nullptr) {
        return "unknown";
    }
    int status = 0;
    // The demangled name is allocated with malloc, so it has to be released with std::free.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? demangled.get() : type->name();
}

// For an error that says nothing of itself: what a person can still do.
std::string Wordless(const std::string& kind) {
    return "an error occurred that gives no description of itself (" + kind +
           "); start the program again, and report it if it happens again";
}

}  // namespace

std::string ErrorWords(const std::exception& error) {
    // Has to come before the general case, which would return the bare what() because it is not
    // empty.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        // Its what() is only its class name.
        return std::string("there is not enough memory (") + error.what() +
               "); close other programs and start the program again";
    }
    const std::string what = error.what();
    if (!what.empty()) {
        return what;
    }
    if (dynamic_cast<const Exception*>(&error) != nullptr) {
        return Wordless("an Exception with an empty message");
    }
    return Wordless("a " + ReadableTypeName(&typeid(error)) + " with an empty what()");
}

std::string ErrorWords(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return ErrorWords(known);
    } catch (...) {
        // The type can be asked for only while the exception is being handled, so this call must
        // stay inside the handler.
        return Wordless("an exception of type " +
                        ReadableTypeName(abi::__cxa_current_exception_type()) +
                        ", which is no std::exception");
    }
}

std::exception_ptr AsException(std::exception_ptr error, const std::string& context) {
    // Without a context an Exception goes back as the same object. With one, even an Exception is
    // replaced by a new one whose message starts with the context.
    if (context.empty()) {
        try {
            std::rethrow_exception(error);
        } catch (const Exception&) {
            return error;
        } catch (...) {
        }
    }
    return std::make_exception_ptr(Exception(context + ErrorWords(error)));
}

void RethrowAsException(std::exception_ptr error) { std::rethrow_exception(AsException(error)); }
