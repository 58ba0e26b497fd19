#include "drivers/modbus/ModbusDriver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "drivers/HostLookup.h"
#include "drivers/IoDeadline.h"
#include "drivers/StreamIo.h"
#include "drivers/TcpConnect.h"
#include "drivers/modbus/ClickAddress.h"
#include "platform/LogText.h"

namespace ostrel::drivers {

ModbusDriver::ModbusDriver(ModbusEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

ModbusDriver::~ModbusDriver() { disconnect(); }

std::unique_ptr<IDriver> makeModbusDriver(ModbusEndpoint endpoint) {
    return std::make_unique<ModbusDriver>(std::move(endpoint));
}

std::string ModbusDriver::driverType() const {
    if (endpoint_.transport == ModbusTransport::Rtu) return endpoint_.clickAddressing ? "click-rtu" : "modbus-rtu";
    return endpoint_.clickAddressing ? "click" : "modbus-tcp";
}

bool ModbusDriver::isConnected() const {
    return endpoint_.transport == ModbusTransport::Rtu ? serial_.isOpen() : DriverSession::isConnected();
}

void ModbusDriver::closeLink() {
    if (endpoint_.transport == ModbusTransport::Rtu) serial_.close();
    else DriverSession::closeLink();
}

bool ModbusDriver::connect() {
    if (endpoint_.transport == ModbusTransport::Rtu) {
        std::lock_guard lock(mutex_);
        if (serial_.isOpen()) return true;
        if (serial_.open(endpoint_.serial)) {
            lastError_.clear();
            spdlog::info("[ModbusDriver] Connected (RTU) on '{}'", api::sanitizedForLog(endpoint_.serial.serialDevice));
            return true;
        }
        lastError_.set("cannot open serial device '" + endpoint_.serial.serialDevice + "'");
        spdlog::error("[ModbusDriver] Failed to open serial device '{}'", api::sanitizedForLog(endpoint_.serial.serialDevice));
        return false;
    }

    if (connected_.load()) return true;
    const std::string port = std::to_string(endpoint_.port);
    const std::string where = api::sanitizedForLog(endpoint_.host) + ":" + port;
    // The name lookup and the connect run outside the mutex, bounded in time and ended by the
    // stop flag: a host that does not resolve or answer holds no read, write or status call of
    // this driver. A resolver is given longer than a connect: its first answer can be slow.
    auto found = resolveHost(endpoint_.host, port, std::max(endpoint_.timeoutMs, kLookupTimeoutMs), &stop_);
    if (!found) {
        if (found.error() == LookupFailure::Stopped) {
            spdlog::debug("[ModbusDriver] Name lookup aborted (stopping)");
            return false;
        }
        std::lock_guard lock(mutex_);
        closeLink();
        lastError_.set("cannot resolve host '" + endpoint_.host + ":" + port + "'");
        spdlog::error("[ModbusDriver] DNS/address resolution failed for '{}'{}", where, lookupFailureNote(found.error()));
        return false;
    }
    const int fd = connectTcpWithTimeout(found->get(), endpoint_.timeoutMs, &stop_);
    std::lock_guard lock(mutex_);
    if (connected_.load()) {
        if (fd >= 0) ::close(fd);
        return true;
    }
    closeLink();
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        socket_ = fd;
        connected_.store(true);
        lastError_.clear();
        spdlog::info("[ModbusDriver] Connected (TCP) to '{}'", where);
        return true;
    }
    if (stop_.load()) {
        spdlog::debug("[ModbusDriver] TCP connect aborted (stopping)");
        return false;
    }
    lastError_.set("TCP connect refused or timed out at '" + endpoint_.host + ":" + port + "'");
    spdlog::error("[ModbusDriver] TCP connect failed to '{}'", where);
    return false;
}

std::optional<ModbusAddress> ModbusDriver::resolveAddress(std::string_view text) const {
    if (!endpoint_.clickAddressing) return parseModbusAddress(text);
    auto click = parseClickAddress(text);
    if (!click.ok) {
        spdlog::error("[ModbusDriver] Rejected CLICK address {}", platform::sanitizedForLog(click.error));
        return std::nullopt;
    }
    return click.address;
}

std::optional<Bytes> ModbusDriver::transact(const Bytes& pdu, int timeoutMs) {
    return endpoint_.transport == ModbusTransport::Rtu ? transactRtu(pdu, timeoutMs) : transactTcp(pdu, timeoutMs);
}

std::optional<Bytes> ModbusDriver::transactTcp(const Bytes& pdu, int timeoutMs) {
    if (!connected_.load() || socket_ < 0) {
        spdlog::error("[ModbusDriver] transact() called while disconnected (TCP)");
        return std::nullopt;
    }
    const std::uint16_t id = nextTransactionId_++;
    const Bytes frame = buildMbapAdu(id, static_cast<std::uint8_t>(endpoint_.unitId & 0xFF), pdu);
    // One deadline for the request and the whole answer, however it arrives in pieces.
    const IoDeadline deadline(timeoutMs, &stop_);
    if (const auto r = sendAll(socket_, frame, deadline.end(), deadline.stopFlag()); r != StreamIoResult::Ok) {
        const int code = r == StreamIoResult::TimedOut ? ETIMEDOUT : r == StreamIoResult::Stopped ? ECANCELED : errno;
        spdlog::error("[ModbusDriver] TCP send failed (error {})", code);
        closeLink();
        return std::nullopt;
    }
    auto response = receiveMbapFrame(deadline);
    if (!response) {
        closeLink();
        return std::nullopt;
    }
    auto checked = checkMbapResponse(*response, id);
    if (!checked.ok) {
        // A late answer to an earlier request lands here too: drop the link rather than guess.
        spdlog::error("[ModbusDriver] MBAP response rejected: {}", checked.error);
        closeLink();
        return std::nullopt;
    }
    return std::move(checked.pdu);
}

std::optional<Bytes> ModbusDriver::receiveMbapFrame(const IoDeadline& deadline) {
    const auto failed = [](IoResult r, const char* what) {
        if (r == IoResult::Stopped) spdlog::debug("[ModbusDriver] TCP receive abandoned (stopping)");
        else spdlog::error("[ModbusDriver] TCP recv failed or timed out reading MBAP {}", what);
        return std::nullopt;
    };
    Bytes frame(7);
    if (auto r = receiveExactly(socket_, frame.data(), 7, deadline); r != IoResult::Ok) return failed(r, "header");
    const int length = (frame[4] << 8) | frame[5];
    if (length < kMbapMinLength || length > kMbapMaxLength) {
        spdlog::error("[ModbusDriver] MBAP header declares length {} (valid {}..{}); dropping connection", length,
                      kMbapMinLength, kMbapMaxLength);
        return std::nullopt;
    }
    frame.resize(6 + static_cast<std::size_t>(length));
    if (auto r = receiveExactly(socket_, frame.data() + 7, static_cast<std::size_t>(length - 1), deadline);
        r != IoResult::Ok)
        return failed(r, "body");
    return frame;
}

std::optional<Bytes> ModbusDriver::transactRtu(const Bytes& pdu, int timeoutMs) {
    if (!serial_.isOpen()) {
        spdlog::error("[ModbusDriver] transact() called while disconnected (RTU)");
        return std::nullopt;
    }
    const auto unit = static_cast<std::uint8_t>(endpoint_.unitId & 0xFF);
    // A late reply to a timed-out request must not be taken for this one's answer.
    serial_.flushInput();
    if (!serial_.write(buildRtuAdu(unit, pdu))) {
        serial_.close();
        noteUnanswered();
        return std::nullopt;
    }
    // Read until the length the reply announces (function code, byte count) or the time-out;
    // a reply may arrive in several pieces.
    constexpr std::size_t kMaxFrame = 256;
    Bytes reply;
    // One deadline for the whole reply; every wait also looks at the stop flag.
    const IoDeadline deadline(timeoutMs, &stop_);
    while (reply.size() < kMaxFrame) {
        auto expected = expectedRtuReplyLength(reply);
        if (expected && reply.size() >= *expected) {
            reply.resize(*expected);
            break;
        }
        if (deadline.expired() || deadline.stopped()) break;
        auto want = expected ? *expected - reply.size() : std::size_t{1};
        if (!expected && reply.size() < 2) want = 2 - reply.size();
        if (!expected && reply.size() >= 2) want = kMaxFrame - reply.size();
        auto chunk = serial_.read(std::min(want, kMaxFrame - reply.size()), deadline.sliceMs());
        if (!serial_.isOpen()) break;
        reply.insert(reply.end(), chunk.begin(), chunk.end());
    }
    if (deadline.stopped() && reply.empty()) {
        spdlog::debug("[ModbusDriver] RTU receive abandoned (stopping)");
        return std::nullopt;
    }
    if (reply.empty()) {
        spdlog::error("[ModbusDriver] RTU response timed out");
        noteUnanswered();
        return std::nullopt;
    }
    auto frame = checkRtuFrame(reply);
    if (!frame.ok) {
        spdlog::error("[ModbusDriver] RTU response rejected: {}", frame.error);
        return std::nullopt;
    }
    if (frame.unitId != unit) {
        spdlog::error("[ModbusDriver] RTU response unit id {} does not match configured unit id {}", frame.unitId,
                      unit);
        return std::nullopt;
    }
    return std::move(frame.pdu);
}

}  // namespace ostrel::drivers
