// The kernel and C library calls the other back ends need.
#pragma once

#include <chrono>
#include <string>

// The name the program was started by, without its folder.
std::string ProgramName();

// Connects to the local stream socket at `path` and closes the connection
// again: 0 when a server accepted it, otherwise the errno that says why not
// (ENOENT: no socket there, ECONNREFUSED: nobody listens on it).
int ConnectToLocalSocket(const std::string& path);

// Whether the file descriptor `fd` is open and a socket.
bool IsSocketDescriptor(int fd);

// Waits until the file descriptor `fd` has input to read, or has hung up or
// failed, for `timeout` at most; resumes after signals. False at the timeout.
bool WaitForInput(int fd, std::chrono::milliseconds timeout);
