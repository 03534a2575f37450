// What every fuzz target demands of a rejected input: the layer's Exception,
// with a message that points at a real place in the text.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Exception.h"

[[noreturn]] inline void FuzzFailure(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The message must read "<resource>, line N, column M: <what>", and line N,
// column M must lie inside the text or just past its end.
inline void CheckRejection(const Exception& error, const std::string& resource,
                           const std::string& text) {
    const std::string& message = error.Message();
    const std::string prefix = resource + ", line ";
    if (message.rfind(prefix, 0) != 0) {
        FuzzFailure("the message does not start with \"" + prefix + "\": " + message);
    }
    int line = 0;
    int column = 0;
    int consumed = 0;
    if (std::sscanf(message.c_str() + prefix.size(), "%d, column %d: %n", &line, &column,
                    &consumed) != 2 ||
        consumed == 0 || message.size() <= prefix.size() + static_cast<std::size_t>(consumed)) {
        FuzzFailure("the message names no line, column and fault: " + message);
    }
    if (line < 1 || column < 1) {
        FuzzFailure("the position is not counted from 1: " + message);
    }
    // Walk to the named line (LF, CR LF and a lone CR end one); the column
    // may point one past its last character.
    std::size_t start = 0;
    for (int i = 1; i < line; ++i) {
        start = text.find_first_of("\r\n", start);
        if (start == std::string::npos) {
            FuzzFailure("line " + std::to_string(line) +
                        " is past the end of the text: " + message);
        }
        start += text.compare(start, 2, "\r\n") == 0 ? 2 : 1;
    }
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    if (static_cast<std::size_t>(column) > end - start + 1) {
        FuzzFailure("column " + std::to_string(column) + " is past the end of line " +
                    std::to_string(line) + ": " + message);
    }
}
