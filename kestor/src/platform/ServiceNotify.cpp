/*
 * Sends each notice as a single datagram on a short-lived Unix socket. The environment is read
 * again on each call, and only a path starting with '/' or '@' is accepted.
 */
#include "platform/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ostrel::platform {

namespace {

std::string notifySocketPath() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    return value ? std::string(value) : std::string();
}

}  // namespace

bool serviceManagerListening() {
    const std::string path = notifySocketPath();
    return !path.empty() && (path[0] == '/' || path[0] == '@');
}

bool notifyServiceManager(std::string_view state) {
    const std::string path = notifySocketPath();
    if (path.empty() || (path[0] != '/' && path[0] != '@')) return false;
    sockaddr_un addr{};
    // A path that fills sun_path completely is refused too, which leaves a terminating zero from
    // the initialisation.
    if (path.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // A leading '@' names a socket in the abstract namespace.
    if (path[0] == '@') addr.sun_path[0] = '\0';
    // The length covers exactly the path's bytes, because in an abstract name trailing zeros would
    // count as part of the name. "@ab" adds 3 to the offset.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // MSG_NOSIGNAL turns a possible SIGPIPE into an ordinary error return.
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&addr), length);
    ::close(fd);
    return sent == static_cast<ssize_t>(state.size());
}

}  // namespace ostrel::platform
