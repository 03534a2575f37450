#include "System.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

std::string ProgramName() { return program_invocation_short_name; }

bool IsSocket(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool WaitForInput(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready == 0) {
            return false;
        }
        // A poll() that failed counts as input: the caller's read says what went wrong.
        if (ready > 0 || errno != EINTR) {
            return true;
        }
    }
}
