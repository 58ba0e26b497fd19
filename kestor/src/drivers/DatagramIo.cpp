#include "drivers/DatagramIo.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace ostrel::drivers {

void useDatagramSockets(addrinfo* candidates) {
    for (auto* a = candidates; a; a = a->ai_next) {
        a->ai_socktype = SOCK_DGRAM;
        a->ai_protocol = IPPROTO_UDP;
    }
}

bool sendDatagram(int fd, std::span<const std::uint8_t> bytes) {
    for (;;) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) != bytes.size()) {
            errno = EMSGSIZE;
            return false;
        }
        return true;
    }
}

DatagramReceipt receiveDatagram(int fd, std::span<std::uint8_t> buffer, const IoDeadline& deadline) {
    for (;;) {
        if (deadline.stopped()) return {IoResult::Stopped, 0, 0};
        // With a whole slice left, a blocking receive (the socket ends it after one slice) is
        // one call per answer where a wait and a receive are two; nearer the deadline the wait
        // keeps it exact.
        int flags = MSG_TRUNC;  // the datagram's real length, so one longer than the buffer is seen as such
        if (deadline.remainingMs() <= IoDeadline::kSliceMs) {
            if (const auto ready = waitReadable(fd, deadline); ready != IoResult::Ok) return {ready, 0, 0};
            flags |= MSG_DONTWAIT;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), flags);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return {IoResult::Failed, 0, errno};
        }
        if (n == 0 || static_cast<std::size_t>(n) > buffer.size()) return {IoResult::Failed, 0, EMSGSIZE};
        return {IoResult::Ok, static_cast<std::size_t>(n), 0};
    }
}

}  // namespace ostrel::drivers
