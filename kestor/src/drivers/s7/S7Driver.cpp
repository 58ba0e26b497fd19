#include "drivers/s7/S7Driver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "drivers/HostLookup.h"
#include "drivers/TcpConnect.h"
#include "drivers/s7/S7Pdu.h"

namespace ostrel::drivers {

int S7DriverConfig::effectiveSlot() const {
    if (slot >= 0) return slot;
    return family == S7Family::S7_1200 || family == S7Family::S7_1500 ? 1 : 2;
}

S7Driver::S7Driver(S7DriverConfig config, HostResolver resolver)
    : config_(std::move(config)), resolver_(resolver ? std::move(resolver) : HostResolver(resolveHost)) {}

S7Driver::~S7Driver() { disconnect(); }

std::string S7Driver::driverType() const { return "siemens-s7"; }

std::uint16_t S7Driver::nextPduReference() {
    const std::uint16_t ref = nextPduReference_;
    nextPduReference_ = ref == 0xFFFF ? 1 : static_cast<std::uint16_t>(ref + 1);
    return ref;
}

bool S7Driver::connect() {
    if (connected_.load()) return true;
    const std::string port = std::to_string(config_.port);
    const std::string where = api::sanitizedForLog(config_.host) + ":" + port;
    // The last error keeps the host as configured; whoever logs it escapes it.
    const std::string at = config_.host + ":" + port;
    // The name lookup and the TCP connect run outside the mutex, bounded in time and ended by
    // the stop flag: a slow resolver or a silent host holds no read, write or disconnect of this
    // device. A resolver is given longer than a connect: its first answer can be slow.
    auto found = resolver_(config_.host, port, std::max(config_.timeoutMs, kLookupTimeoutMs), &stop_);
    if (!found) {
        if (found.error() == LookupFailure::Stopped) {
            spdlog::debug("[S7Driver] Name lookup aborted (stopping)");
            return false;
        }
        std::lock_guard lock(mutex_);
        if (connected_.load()) return true;
        lastError_.set("cannot resolve host '" + at + "'");
        spdlog::error("[S7Driver] DNS/address resolution failed for '{}'{}", where, lookupFailureNote(found.error()));
        return false;
    }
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
            spdlog::debug("[S7Driver] TCP connect aborted (stopping)");
            return false;
        }
        lastError_.set("TCP connect refused or timed out at '" + at + "'");
        spdlog::error("[S7Driver] TCP connect failed to '{}'", where);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    socket_ = fd;
    // Connected only once the handshake is done: a caller that finds the flag set outside
    // the mutex may use the link at once.
    if (!handshake()) return false;
    connected_.store(true);
    return true;
}

bool S7Driver::handshake() {
    const std::string where = api::sanitizedForLog(config_.host) + ":" + std::to_string(config_.port);
    const int slot = config_.effectiveSlot();
    const std::string rackSlot = "(rack=" + std::to_string(config_.rack) + ", slot=" + std::to_string(slot) + ")";

    auto deadline = deadlineAfterMs(config_.timeoutMs);
    if (!sendFrame(buildConnectionRequest(config_.rack, slot), deadline))
        return failConnect("TCP send failed during COTP connection request to '" + config_.host + ":" +
                           std::to_string(config_.port) + "'");
    auto confirm = receiveFrame(deadline);
    if (!confirm) {
        spdlog::error("[S7Driver] No COTP Connection Confirm from '{}'", where);
        return failConnect("no response to COTP connection request " + rackSlot);
    }
    if (auto cc = parseConnectionConfirm(*confirm); !cc.ok) {
        spdlog::error("[S7Driver] COTP connection rejected: {}", cc.error);
        return failConnect("COTP connection rejected " + rackSlot + ": " + cc.error);
    }

    deadline = deadlineAfterMs(config_.timeoutMs);
    if (!sendFrame(wrapData(buildSetupCommunication(nextPduReference(), config_.pduSize)), deadline))
        return failConnect("TCP send failed during Setup Communication");
    auto answer = receiveFrame(deadline);
    if (!answer) {
        spdlog::error("[S7Driver] No Setup Communication response from '{}'", where);
        return failConnect("no response to Setup Communication");
    }
    std::string error;
    auto pdu = unwrapData(*answer, error);
    if (!pdu) return failConnect("malformed Setup Communication response: " + error);
    auto setup = parseSetupCommunicationResponse(*pdu);
    if (!setup.ok) {
        spdlog::error("[S7Driver] Setup Communication failed: {}", setup.error);
        return failConnect("Setup Communication failed: " + setup.error);
    }
    negotiatedPduSize_ = setup.pduSize;
    lastError_.clear();
    spdlog::info("[S7Driver] Connected to '{}' (rack={}, slot={}, negotiated PDU size {})", where, config_.rack, slot,
                 setup.pduSize);
    return true;
}

bool S7Driver::sendFrame(const Bytes& frame, StreamDeadline deadline) {
    const auto r = sendAll(socket_, frame, deadline, &stop_);
    if (r == StreamIoResult::Ok) return true;
    const int code = r == StreamIoResult::TimedOut ? ETIMEDOUT : r == StreamIoResult::Stopped ? ECANCELED : errno;
    spdlog::error("[S7Driver] TCP send failed (error {})", code);
    return false;
}

std::optional<Bytes> S7Driver::receiveFrame(StreamDeadline deadline) {
    Bytes frame(kTpktHeaderSize);
    if (receiveExactly(socket_, frame, deadline, &stop_) != StreamIoResult::Ok) {
        spdlog::error("[S7Driver] TCP recv failed or timed out reading TPKT header");
        return std::nullopt;
    }
    // A length below the header's own size leaves the header alone; the codec refuses it.
    const std::size_t length = std::max<std::size_t>(kTpktHeaderSize, static_cast<std::size_t>(frame[2]) << 8 | frame[3]);
    frame.resize(length);
    if (length > kTpktHeaderSize &&
        receiveExactly(socket_, std::span(frame).subspan(kTpktHeaderSize), deadline, &stop_) != StreamIoResult::Ok) {
        spdlog::error("[S7Driver] TCP recv failed or timed out reading TPKT body");
        return std::nullopt;
    }
    return frame;
}

std::optional<Bytes> S7Driver::transact(const Bytes& pdu, int timeoutMs) {
    if (!connected_.load() || socket_ < 0) {
        spdlog::error("[S7Driver] transact() called while disconnected");
        return std::nullopt;
    }
    // One deadline for the whole exchange: a peer trickling bytes cannot stretch it.
    const auto deadline = deadlineAfterMs(timeoutMs);
    if (!sendFrame(wrapData(pdu), deadline)) {
        closeLink();
        return std::nullopt;
    }
    auto frame = receiveFrame(deadline);
    if (!frame) {
        closeLink();
        return std::nullopt;
    }
    std::string error;
    auto answer = unwrapData(*frame, error);
    if (!answer) {
        spdlog::error("[S7Driver] COTP unwrap failed: {}", error);
        closeLink();
        return std::nullopt;
    }
    return answer;
}

}  // namespace ostrel::drivers
