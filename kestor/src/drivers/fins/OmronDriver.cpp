#include "drivers/fins/OmronDriver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "drivers/DatagramIo.h"
#include "drivers/IoDeadline.h"
#include "drivers/TcpConnect.h"

namespace ostrel::drivers {

OmronDriver::OmronDriver(OmronDriverConfig config, HostResolver resolver)
    : config_(std::move(config)), resolver_(resolver ? std::move(resolver) : HostResolver(resolveHost)) {}

OmronDriver::~OmronDriver() { disconnect(); }

std::string OmronDriver::driverType() const { return "omron-fins"; }

bool OmronDriver::connect() {
    if (connected_.load()) return true;
    const bool udp = config_.transport == FinsTransport::Udp;
    const char* kind = udp ? "UDP" : "TCP";
    const std::string port = std::to_string(config_.port);
    const std::string where = api::sanitizedForLog(config_.host) + ":" + port;
    // The last error keeps the host as configured; whoever logs it escapes it.
    const std::string at = config_.host + ":" + port;
    // The name lookup and the connect run outside the mutex, bounded in time and ended by the
    // stop flag, so a slow resolver holds no read, write or disconnect of this device.
    auto found = resolver_(config_.host, port, std::max(config_.timeoutMs, kLookupTimeoutMs), &stop_);
    if (!found) {
        if (found.error() == LookupFailure::Stopped) {
            spdlog::debug("[OmronDriver] connect aborted (stopping)");
            return false;
        }
        std::lock_guard lock(mutex_);
        if (connected_.load()) return true;
        lastError_.set("cannot resolve host '" + at + "'");
        spdlog::error("[OmronDriver] DNS/address resolution failed for '{}'{}", where,
                      lookupFailureNote(found.error()));
        return false;
    }
    if (udp) useDatagramSockets(found->get());
    const int fd = connectTcpWithTimeout(found->get(), config_.timeoutMs, &stop_);
    found->reset();
    std::lock_guard lock(mutex_);
    if (connected_.load()) {
        // Another caller connected meanwhile: its link stays.
        if (fd >= 0) ::close(fd);
        return true;
    }
    closeLink();
    if (fd < 0) {
        if (stop_.load()) {
            spdlog::debug("[OmronDriver] connect aborted (stopping)");
            return false;
        }
        lastError_.set(std::string(kind) + " connect failed to '" + at + "'");
        spdlog::error("[OmronDriver] {} connect failed to '{}'", kind, where);
        return false;
    }
    socket_ = fd;

    if (!limitReceiveToSlice(fd)) {
        spdlog::error("[OmronDriver] {} connect failed to '{}'", kind, where);
        return failConnect(std::string(kind) + " connect failed to '" + at + "'");
    }

    if (udp) {
        std::int32_t remote = config_.remoteNode;
        if (remote < 0) {
            const auto derived = nodeFromDottedIpv4(config_.host);
            if (!derived) {
                spdlog::error("[OmronDriver] FINS/UDP connect() to '{}' failed — no remoteNode configured and the "
                              "host is not a dotted IPv4 address to derive one from.",
                              api::sanitizedForLog(config_.host));
                return failConnect("FINS/UDP requires \"remoteNode\" when the host is not a plain IPv4 address");
            }
            remote = *derived;
            spdlog::warn("[OmronDriver] No remoteNode configured for FINS/UDP — derived node {} from the last octet "
                         "of '{}'. Set \"remoteNode\" explicitly if the PLC's configured FINS node differs from its IP "
                         "address.",
                         remote, api::sanitizedForLog(config_.host));
        }
        std::int32_t local = config_.localNode;
        if (local < 0) {
            sockaddr_storage own{};
            socklen_t length = sizeof own;
            char text[INET_ADDRSTRLEN] = {};
            std::optional<std::uint8_t> derived;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 && own.ss_family == AF_INET &&
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&own)->sin_addr, text, sizeof text))
                derived = nodeFromDottedIpv4(text);
            if (!derived) {
                spdlog::error("[OmronDriver] FINS/UDP connect() failed — no localNode configured and none could be "
                              "derived.");
                return failConnect("FINS/UDP requires \"localNode\" — could not derive one from the local IPv4 "
                                   "address");
            }
            local = *derived;
            spdlog::warn("[OmronDriver] No localNode configured for FINS/UDP — derived node {} from this host's own "
                         "outgoing IPv4 address ({}). Set \"localNode\" explicitly if this machine's FINS node differs "
                         "from its IP address.",
                         local, text);
        }
        activeRemoteNode_ = static_cast<std::uint8_t>(remote);
        activeLocalNode_ = static_cast<std::uint8_t>(local);
        return finishConnect(where);
    }

    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto deadline = deadlineAfterMs(config_.timeoutMs);
    const auto asked = static_cast<std::uint8_t>(config_.localNode >= 0 ? config_.localNode : 0);
    if (!sendFrame(buildNodeAddressRequest(asked), deadline))
        return failConnect("TCP send failed during FINS/TCP handshake to '" + at + "'");
    const auto answer = receiveFinsTcpFrame(deadline);
    if (!answer) {
        spdlog::error("[OmronDriver] No FINS/TCP handshake response from '{}'", where);
        return failConnect("no response to FINS/TCP handshake from '" + at + "'");
    }
    const auto nodes = parseNodeAddressResponse(*answer);
    if (!nodes.ok) {
        spdlog::error("[OmronDriver] FINS/TCP handshake failed: {}", nodes.error);
        return failConnect("FINS/TCP handshake failed: " + nodes.error);
    }
    // The PLC's answer wins: a configured local node is only the one asked for.
    activeLocalNode_ = nodes.clientNode;
    activeRemoteNode_ = nodes.serverNode;
    return finishConnect(where);
}

bool OmronDriver::finishConnect(const std::string& where) {
    // Connected only now: a caller that finds the flag set outside the mutex may use the link.
    connected_.store(true);
    lastError_.clear();
    spdlog::info("[OmronDriver] Connected to '{}' via {} (local node {}, remote node {})", where,
                 config_.transport == FinsTransport::Udp ? "UDP" : "TCP", activeLocalNode_, activeRemoteNode_);
    return true;
}

FinsAddressing OmronDriver::nextAddressing() {
    return {activeRemoteNode_, activeLocalNode_, nextSid_++};
}

bool OmronDriver::sendFrame(std::span<const std::uint8_t> bytes, StreamDeadline deadline) {
    const auto r = sendAll(socket_, bytes, deadline, &stop_);
    if (r == StreamIoResult::Ok) return true;
    const int code = r == StreamIoResult::TimedOut ? ETIMEDOUT : r == StreamIoResult::Stopped ? ECANCELED : errno;
    spdlog::error("[OmronDriver] send failed (error {})", code);
    return false;
}

std::optional<FinsBytes> OmronDriver::receiveFinsTcpFrame(StreamDeadline deadline) {
    FinsBytes message(8);
    message.reserve(8 + kFinsTcpMaxLength);  // room for any frame: the body needs no second allocation
    if (receiveExactlyInSlices(socket_, message, deadline, &stop_) != StreamIoResult::Ok) {
        spdlog::error("[OmronDriver] recv failed or timed out reading FINS/TCP header");
        return std::nullopt;
    }
    std::string error;
    const auto length = parseFinsTcpHeader(message, error);
    if (!length) {
        spdlog::error("[OmronDriver] FINS/TCP frame rejected: {}", error);
        return std::nullopt;
    }
    message.resize(8 + *length);
    if (*length > 0 &&
        receiveExactlyInSlices(socket_, std::span(message).subspan(8), deadline, &stop_) != StreamIoResult::Ok) {
        spdlog::error("[OmronDriver] recv failed or timed out reading FINS/TCP body");
        return std::nullopt;
    }
    return message;
}

std::optional<FinsBytes> OmronDriver::transact(const FinsBytes& frame, int timeoutMs) {
    if (!connected_.load() || socket_ < 0) {
        spdlog::error("[OmronDriver] transact() called while disconnected");
        return std::nullopt;
    }
    if (config_.transport == FinsTransport::Udp) return transactUdp(frame, timeoutMs);
    // One deadline for the whole exchange: a peer trickling bytes cannot stretch it.
    const auto deadline = deadlineAfterMs(timeoutMs);
    if (!sendFrame(wrapFinsTcpFrame(frame), deadline)) {
        closeLink();
        return std::nullopt;
    }
    const auto message = receiveFinsTcpFrame(deadline);
    if (!message) {
        closeLink();
        return std::nullopt;
    }
    std::string error;
    auto inner = unwrapFinsTcpFrame(*message, error);
    if (!inner) {
        spdlog::error("[OmronDriver] FINS/TCP unwrap failed: {}", error);
        closeLink();
    }
    return inner;
}

std::optional<FinsBytes> OmronDriver::transactUdp(const FinsBytes& frame, int timeoutMs) {
    if (!sendDatagram(socket_, frame)) {
        spdlog::error("[OmronDriver] send failed (error {})", errno);
        closeLink();
        return std::nullopt;
    }
    const std::uint8_t sid = frame[kFinsHeaderSize - 1];
    // Datagrams that are not this request's answer (a duplicate, a late answer to an earlier
    // request, another node's reply) are skipped; the deadline stays where it was.
    const IoDeadline deadline(timeoutMs, &stop_);
    std::array<std::uint8_t, kMaxDatagramSize> buffer;
    for (;;) {
        const auto got = receiveDatagram(socket_, buffer, deadline);
        if (got.result != IoResult::Ok) {
            spdlog::error("[OmronDriver] UDP recv failed or timed out");
            closeLink();
            return std::nullopt;
        }
        const std::span<const std::uint8_t> datagram(buffer.data(), got.size);
        const bool header = datagram.size() >= kFinsHeaderSize;
        if (header && (datagram[0] & 0x40) != 0 && datagram[9] == sid && datagram[7] == activeRemoteNode_)
            return FinsBytes(datagram.begin(), datagram.end());
        spdlog::debug("[OmronDriver] ignoring datagram of {} bytes (response {}, SID {}, source node {}) while "
                      "waiting for SID {} from node {} — stale, duplicate, or unrelated",
                      datagram.size(), header && (datagram[0] & 0x40) != 0, header ? datagram[9] : -1,
                      header ? datagram[7] : -1, sid, activeRemoteNode_);
    }
}

}  // namespace ostrel::drivers
