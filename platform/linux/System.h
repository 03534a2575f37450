// The kernel and C library calls the other back ends need.
#pragma once

#include <chrono>
#include <string>

// The name the program was started by, without its folder.
std::string ProgramName();

// Whether `path` names a socket (following symbolic links).
bool IsSocket(const std::string& path);

// Waits until the file descriptor `fd` has input to read, or has hung up or
// failed, for `timeout` at most; resumes after signals. False at the timeout.
bool WaitForInput(int fd, std::chrono::milliseconds timeout);
