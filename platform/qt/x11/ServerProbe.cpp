#include "ServerProbe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// An X server listens on the abstract socket and on the file of the same
// name; either will do.
bool Connects(const std::string& path, bool abstract) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path)) {
        close(fd);
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return connected;
}

}  // namespace

XServerProbe ProbeXServer(const std::string& display) {
    XServerProbe probe;
    char* host = nullptr;
    int number = 0;
    if (display.empty() || xcb_parse_display(display.c_str(), &host, &number, &probe.screen) == 0) {
        return probe;
    }
    const std::unique_ptr<char, decltype(&std::free)> owned(host, &std::free);
    if (host[0] != '\0' && std::strcmp(host, "unix") != 0) {
        return probe;
    }
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    probe.listens = Connects(path, true) || Connects(path, false);
    return probe;
}
