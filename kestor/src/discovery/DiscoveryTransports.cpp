#include "discovery/DiscoveryTransports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "discovery/DiscoveryRequest.h"
#include "platform/LogText.h"

namespace ostrel::drivers::discovery {

namespace {

constexpr std::size_t kReceiveBuffer = 2048;
constexpr std::size_t kMaxDatagrams = 256;
constexpr int kWaitSliceMs = 100;
constexpr std::size_t kMbapHeader = 7;

std::atomic<bool> g_discoveryStop{false};

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

bool waitSocketReady(int fd, bool forWriting, int timeoutMs) {
    pollfd p{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int rc = ::poll(&p, 1, timeoutMs);
    return rc > 0 && (p.revents & (forWriting ? POLLOUT : POLLIN)) != 0;
}

class TcpModbusStream final : public IModbusStream {
public:
    explicit TcpModbusStream(int fd) : fd_(fd) {}
    ~TcpModbusStream() override {
        if (fd_ >= 0) ::close(fd_);
    }
    TcpModbusStream(const TcpModbusStream&) = delete;
    TcpModbusStream& operator=(const TcpModbusStream&) = delete;

    std::optional<ByteVector> transact(const ByteVector& request, std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        std::size_t sent = 0;
        while (sent < request.size()) {
            if (!waitSocketReady(fd_, true, millisecondsLeft(deadline))) return std::nullopt;
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return std::nullopt;
            sent += static_cast<std::size_t>(n);
        }
        ByteVector frame(kMbapHeader);
        if (!receiveExact(frame.data(), kMbapHeader, deadline)) return std::nullopt;
        if (frame[2] != 0 || frame[3] != 0) return std::nullopt;
        const std::size_t length = (std::size_t(frame[4]) << 8) | frame[5];
        if (length < 2 || length > 254) return std::nullopt;
        frame.resize(length + 6);
        if (!receiveExact(frame.data() + kMbapHeader, length - 1, deadline)) return std::nullopt;
        return frame;
    }

private:
    bool receiveExact(std::uint8_t* buffer, std::size_t count, Clock::time_point deadline) {
        std::size_t got = 0;
        while (got < count) {
            if (!waitSocketReady(fd_, false, millisecondsLeft(deadline))) return false;
            const ssize_t n = ::recv(fd_, buffer + got, count - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
};

std::vector<Datagram> exchangeUdp(const std::vector<std::string>& targets, std::uint16_t port,
                                  const ByteVector& payload, std::chrono::milliseconds listen) {
    std::vector<Datagram> out;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        spdlog::warn("[DeviceDiscovery] could not create a UDP socket");
        return out;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return out;
    }
    std::vector<std::uint32_t> sentTo;
    for (const auto& target : targets) {
        const auto address = parseIpv4(target);
        if (!address) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(*address);
        if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            spdlog::warn("[DeviceDiscovery] send to {} failed", platform::sanitizedForLog(target, 64));
            continue;
        }
        sentTo.push_back(*address);
    }
    const auto deadline = Clock::now() + listen;
    ByteVector buffer(kReceiveBuffer);
    while (out.size() < kMaxDatagrams && !discoveryStopRequested()) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) break;
        if (!waitSocketReady(fd, false, std::min(left, kWaitSliceMs))) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC reports the datagram's real length, so an oversize one is
        // seen and dropped instead of being taken cut short.
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == EMSGSIZE ||
                errno == ECONNREFUSED || errno == ECONNRESET)
                continue;
            spdlog::warn("[DeviceDiscovery] receive failed; ending the listen early");
            break;
        }
        if (n == 0 || static_cast<std::size_t>(n) > buffer.size()) continue;
        const std::uint32_t source = ntohl(from.sin_addr.s_addr);
        const bool fromRange =
            std::ranges::any_of(sentTo, [&](std::uint32_t target) { return replyFromProbedRange(target, source); });
        if (!fromRange) continue;
        out.push_back({formatIpv4(source), ntohs(from.sin_port), ByteVector(buffer.begin(), buffer.begin() + n)});
    }
    ::close(fd);
    return out;
}

std::vector<std::string> listInterfaceBroadcasts() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_netmask) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
        addBroadcastTarget(out, ntohl(address->sin_addr.s_addr), ntohl(mask->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return out;
}

std::unique_ptr<IModbusStream> connectModbus(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout) {
    const auto address = parseIpv4(host);
    if (!address) return nullptr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(*address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return nullptr;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        if (!waitSocketReady(fd, true, static_cast<int>(timeout.count())) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    return std::make_unique<TcpModbusStream>(fd);
}

}  // namespace

void addBroadcastTarget(std::vector<std::string>& list, std::uint32_t address, std::uint32_t mask) {
    if (mask == 0 || mask == 0xFFFFFFFEu || mask == 0xFFFFFFFFu) return;
    if ((address >> 16) == 0xA9FE || (address >> 24) == 127 || (address >> 24) == 0) return;
    const std::string text = formatIpv4(address | ~mask);
    if (std::ranges::find(list, text) == list.end()) list.push_back(text);
}

bool replyFromProbedRange(std::uint32_t target, std::uint32_t source) {
    std::uint32_t hostBits = 0;
    while (hostBits != 0xFFFFFFFFu && (target & (hostBits + 1)) != 0) hostBits = (hostBits << 1) | 1;
    return (source | hostBits) == (target | hostBits);
}

void requestDiscoveryStop() { g_discoveryStop.exchange(true); }
void clearDiscoveryStop() { g_discoveryStop.exchange(false); }
bool discoveryStopRequested() { return g_discoveryStop.load(); }

UdpExchange udpBroadcastTransport() { return exchangeUdp; }
BroadcastLister interfaceBroadcastLister() { return listInterfaceBroadcasts; }
ModbusConnector tcpModbusConnector() { return connectModbus; }

}  // namespace ostrel::drivers::discovery
