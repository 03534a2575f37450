// What an error says to the person who meets it. An Exception carries a
// message written for them; other errors carry what() at best, and some
// nothing at all, so they are given words here before they are shown.
#pragma once

#include <exception>
#include <string>

// An Exception's message, another std::exception's what(); a sentence
// instead where that is empty, and for running out of memory.
std::string ErrorWords(const std::exception& error);

// The same for any exception, a std::exception or not.
std::string ErrorWords(std::exception_ptr error);

// `error` as the layer's Exception: an Exception as it is, anything else as a
// new Exception with its words after `context`.
std::exception_ptr AsException(std::exception_ptr error, const std::string& context = "");
[[noreturn]] void RethrowAsException(std::exception_ptr error);
