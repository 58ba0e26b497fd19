#include "drivers/bacnet/BacnetIpDriver.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "drivers/AddressListKey.h"
#include "drivers/DatagramIo.h"
#include "drivers/IoDeadline.h"
#include "drivers/TcpConnect.h"
#include "drivers/bacnet/BacnetAddress.h"
#include "drivers/bacnet/BacnetServices.h"

namespace ostrel::drivers {
namespace {

DriverValue badBacnetValue() { return {false, std::nullopt, core::TagQuality::Bad}; }

BacnetBytes unicastDatagram(std::span<const std::uint8_t> apdu) {
    BacnetBytes npdu = encodeNpduHeader(true);
    npdu.insert(npdu.end(), apdu.begin(), apdu.end());
    return encodeBvlc(kBvlcOriginalUnicast, npdu);
}

// A confirmed request carries its invoke id as the third byte of its APDU.
constexpr std::size_t kInvokeIdInApdu = 2;

}  // namespace

BacnetIpDriver::BacnetIpDriver(BacnetIpConfig config, HostResolver resolver)
    : config_(std::move(config)), resolver_(resolver ? std::move(resolver) : HostResolver(resolveHost)) {}

BacnetIpDriver::~BacnetIpDriver() { disconnect(); }

std::string BacnetIpDriver::driverType() const { return "bacnet-ip"; }

bool BacnetIpDriver::connect() {
    if (connected_.load()) return true;
    const std::string port = std::to_string(config_.port);
    const std::string where = api::sanitizedForLog(config_.host) + ":" + port;
    // The last error keeps the host as configured; whoever logs it escapes it.
    const std::string at = config_.host + ":" + port;
    // The lookup runs outside the mutex, bounded in time and ended by a stop request.
    auto found = resolver_(config_.host, port, std::max(config_.timeoutMs, kLookupTimeoutMs), &stop_);
    if (!found) {
        if (found.error() == LookupFailure::Stopped) {
            spdlog::debug("[BacnetIpDriver] connect aborted (stopping)");
            return false;
        }
        std::lock_guard lock(mutex_);
        if (connected_.load()) return true;
        lastError_.set("cannot resolve host '" + at + "'");
        spdlog::error("[BacnetIpDriver] DNS/address resolution failed for '{}'{}", where,
                      lookupFailureNote(found.error()));
        return false;
    }
    // A UDP connect only fixes the peer: the system then delivers only the device's datagrams.
    useDatagramSockets(found->get());
    const int fd = connectTcpWithTimeout(found->get(), config_.timeoutMs, &stop_);
    found->reset();
    std::lock_guard lock(mutex_);
    if (connected_.load()) {
        if (fd >= 0) ::close(fd);
        return true;
    }
    closeLink();
    if (fd < 0 && stop_.load()) {
        spdlog::debug("[BacnetIpDriver] connect aborted (stopping)");
        return false;
    }
    if (fd < 0 || !limitReceiveToSlice(fd)) {
        if (fd >= 0) ::close(fd);
        lastError_.set("UDP socket setup failed for '" + at + "'");
        spdlog::error("[BacnetIpDriver] UDP socket setup failed for '{}'", where);
        return false;
    }
    socket_ = fd;
    connected_.store(true);
    lastError_.clear();
    spdlog::info("[BacnetIpDriver] UDP peer set to '{}' (BACnet/IP has no connect handshake — reachability is proven "
                 "at the first read/write)",
                 where);
    return true;
}

std::optional<BacnetBytes> BacnetIpDriver::transact(const BacnetBytes& apdu, std::uint8_t invokeId, int timeoutMs) {
    return transactDatagram(unicastDatagram(apdu), invokeId, timeoutMs);
}

std::optional<BacnetBytes> BacnetIpDriver::transactDatagram(std::span<const std::uint8_t> datagram,
                                                            std::uint8_t invokeId, int timeoutMs) {
    if (!connected_.load() || socket_ < 0) {
        spdlog::error("[BacnetIpDriver] transact() called while disconnected");
        return std::nullopt;
    }
    if (!sendDatagram(socket_, datagram)) {
        spdlog::error("[BacnetIpDriver] send failed (error {})", errno);
        closeLink();
        return std::nullopt;
    }
    // Skipped datagrams do not move the deadline.
    const IoDeadline deadline(timeoutMs, &stop_);
    std::array<std::uint8_t, kMaxDatagramSize> buffer;
    for (;;) {
        if (deadline.expired()) {
            spdlog::error("[BacnetIpDriver] timed out waiting for a response to invoke id {}", invokeId);
            closeLink();
            return std::nullopt;
        }
        const auto got = receiveDatagram(socket_, buffer, deadline);
        if (got.result != IoResult::Ok) {
            spdlog::error("[BacnetIpDriver] recv failed or timed out waiting for invoke id {}", invokeId);
            closeLink();
            return std::nullopt;
        }
        auto frame = decodeBvlcFrame(std::span<const std::uint8_t>(buffer.data(), got.size));
        if (!frame.ok) {
            spdlog::debug("[BacnetIpDriver] discarding malformed datagram: {}", frame.error);
            continue;
        }
        if (frame.function != kBvlcOriginalUnicast && frame.function != kBvlcOriginalBroadcast) continue;
        const auto npduInfo = decodeNpdu(frame.npdu);
        if (!npduInfo.ok || npduInfo.networkMessage || npduInfo.apduOffset > frame.npdu.size()) continue;
        const auto answer = std::span<const std::uint8_t>(frame.npdu).subspan(npduInfo.apduOffset);
        const auto header = parseApduHeader(answer);
        // A confirmed request is the device asking something of its own: its invoke id is
        // from another numbering and never answers ours.
        if (header.hasInvokeId && header.invokeId == invokeId && header.kind != BacnetPduKind::ConfirmedRequest) {
            // The frame's own bytes become the answer: no second copy of every reply.
            frame.npdu.erase(frame.npdu.begin(), frame.npdu.begin() + static_cast<std::ptrdiff_t>(npduInfo.apduOffset));
            return std::move(frame.npdu);
        }
        spdlog::debug("[BacnetIpDriver] ignoring response for invoke id {} (waiting for {}) — stale, duplicate, or "
                      "unrelated datagram on this socket",
                      header.hasInvokeId ? static_cast<int>(header.invokeId) : -1, invokeId);
    }
}

// What a list of addresses reads: its objects in request order and the datagram of each batch.
struct BacnetIpDriver::ReadPlan {
    struct Batch {
        std::size_t start = 0;
        std::size_t count = 0;
        BacnetBytes datagram;  // its invoke id is written in per request
        std::size_t invokeIdAt = 0;
        bool distinct = false;  // no object listed twice
    };
    AddressListKey addresses;  // the list it was made for, when every address was valid
    std::vector<std::size_t> positions;
    std::vector<BacnetAddress> objects;
    std::vector<std::uint32_t> typeNumbers;  // bacnetObjectTypeNumber of each object
    std::vector<Batch> batches;
    bool complete = false;  // every address was valid
};

std::shared_ptr<const BacnetIpDriver::ReadPlan> BacnetIpDriver::planFor(const std::vector<std::string>& addresses) {
    {
        std::lock_guard lock(planMutex_);
        if (lastPlan_ && lastPlan_->addresses.matches(addresses)) return lastPlan_;
    }
    auto plan = std::make_shared<ReadPlan>();
    plan->positions.reserve(addresses.size());
    plan->objects.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (const auto a = BacnetAddress::parse(addresses[i])) {
            plan->positions.push_back(i);
            plan->objects.push_back(*a);
            plan->typeNumbers.push_back(bacnetObjectTypeNumber(a->objectType));
        } else {
            spdlog::error("[BacnetIpDriver] readTags() rejected malformed address '{}'",
                          api::sanitizedForLog(addresses[i]));
        }
    }
    if (plan->objects.empty()) return plan;
    const std::size_t batchSize = static_cast<std::size_t>(std::max<std::uint64_t>(config_.maxObjectsPerRequest, 1));
    for (std::size_t start = 0; start < plan->objects.size(); start += batchSize) {
        const std::size_t count = std::min(batchSize, plan->objects.size() - start);
        const auto apdu = buildReadPropertyMultiple(
            0, std::span<const BacnetAddress>(plan->objects).subspan(start, count), kBacnetPresentValue);
        auto datagram = unicastDatagram(apdu);
        const std::size_t invokeIdAt = datagram.size() - apdu.size() + kInvokeIdInApdu;
        bool distinct = true;
        for (std::size_t i = start; i < start + count && distinct; ++i)
            for (std::size_t j = start; j < i && distinct; ++j)
                distinct = plan->typeNumbers[i] != plan->typeNumbers[j] ||
                           plan->objects[i].instance != plan->objects[j].instance;
        plan->batches.push_back({start, count, std::move(datagram), invokeIdAt, distinct});
    }
    // A list with a rejected address is planned anew each call, so its rejections are logged each time.
    plan->complete = plan->objects.size() == addresses.size();
    if (plan->complete && plan->addresses.assign(addresses)) {
        std::lock_guard lock(planMutex_);
        lastPlan_ = plan;
    }
    return plan;
}

std::vector<DriverValue> BacnetIpDriver::readPresentValues(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<DriverValue> result(addresses.size(), badBacnetValue());
    const auto plan = planFor(addresses);
    if (plan->objects.empty()) return result;

    std::lock_guard lock(mutex_);
    if (!connected_.load()) {
        spdlog::error("[BacnetIpDriver] readTags() called while disconnected");
        return result;
    }
    BacnetBytes datagram;
    for (const auto& batch : plan->batches) {
        const std::size_t start = batch.start;
        const std::size_t count = batch.count;
        const std::uint8_t invokeId = nextInvokeId_++;
        datagram = batch.datagram;
        datagram[batch.invokeIdAt] = invokeId;
        const auto answer = transactDatagram(datagram, invokeId, timeoutMs);
        if (!answer) {
            spdlog::error("[BacnetIpDriver] readTags() request for {} object(s) failed — transaction I/O error", count);
            continue;
        }
        auto decoded = decodeReadPropertyMultipleAck(*answer);
        if (!decoded.ok) {
            spdlog::error("[BacnetIpDriver] readTags() request failed — {}", decoded.error);
            continue;
        }
        // A device answers in request order as a rule: while it does, and the batch names no
        // object twice, the result at the object's own place is the first one for it.
        bool inOrder = batch.distinct;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t typeNumber = plan->typeNumbers[start + k];
            const std::uint32_t instance = plan->objects[start + k].instance;
            const std::size_t position = plan->positions[start + k];
            const auto isFor = [&](const ReadAccessResult& r) {
                return r.objectType == typeNumber && r.instance == instance;
            };
            auto found = decoded.results.begin() + static_cast<std::ptrdiff_t>(std::min(k, decoded.results.size()));
            if (!inOrder || found == decoded.results.end() || !isFor(*found)) {
                inOrder = false;
                found = std::ranges::find_if(decoded.results, isFor);
            }
            if (found == decoded.results.end()) {
                spdlog::error("[BacnetIpDriver] readTags() object for '{}' missing from the reply",
                              api::sanitizedForLog(addresses[position]));
            } else if (!found->ok) {
                spdlog::error("[BacnetIpDriver] readTags() property read failed for '{}' — {}",
                              api::sanitizedForLog(addresses[position]), found->error);
            } else {
                result[position] = {found->value, std::nullopt, std::nullopt};
            }
        }
    }
    return result;
}

std::vector<DriverValue> BacnetIpDriver::readTagsTimestamped(const std::vector<std::string>& addresses,
                                                             int timeoutMs) {
    return readPresentValues(addresses, timeoutMs);
}

std::vector<core::TagValue> BacnetIpDriver::readTags(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<core::TagValue> values;
    for (auto& v : readPresentValues(addresses, timeoutMs)) values.push_back(std::move(v.value));
    return values;
}

core::TagValue BacnetIpDriver::readTag(const std::string& address, int timeoutMs) {
    auto values = readTags({address}, timeoutMs);
    return values.empty() ? core::TagValue(false) : std::move(values.front());
}

DriverValue BacnetIpDriver::readValue(const std::string& address, int timeoutMs) {
    auto values = readPresentValues({address}, timeoutMs);
    return values.empty() ? badBacnetValue() : std::move(values.front());
}

bool BacnetIpDriver::writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) {
    const std::string shown = api::sanitizedForLog(address);
    const auto object = BacnetAddress::parse(address);
    if (!object) {
        spdlog::error("[BacnetIpDriver] writeTag() rejected malformed address '{}'", shown);
        return false;
    }
    const std::optional<std::uint8_t> priority =
        BacnetAddress::isInput(object->objectType) ? std::nullopt : std::optional(config_.writePriority);
    std::lock_guard lock(mutex_);
    if (!connected_.load()) {
        spdlog::error("[BacnetIpDriver] writeTag('{}') failed — not connected", shown);
        return false;
    }
    const std::uint8_t invokeId = nextInvokeId_++;
    std::string refused;
    const auto apdu = buildWriteProperty(invokeId, *object, value, priority, refused);
    if (apdu.empty()) {
        spdlog::error("[BacnetIpDriver] writeTag('{}') rejected — {}", shown, refused);
        return false;
    }
    const auto answer = transact(apdu, invokeId, timeoutMs);
    if (!answer) {
        spdlog::error("[BacnetIpDriver] writeTag('{}') failed — transaction I/O error", shown);
        return false;
    }
    const auto response = decodeWritePropertyResponse(*answer);
    if (response.ok) return true;
    spdlog::error("[BacnetIpDriver] writeTag('{}') failed — {}", shown, response.error);
    return false;
}

}  // namespace ostrel::drivers
