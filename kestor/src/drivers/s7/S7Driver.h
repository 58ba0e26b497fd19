#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/DriverSession.h"
#include "drivers/HostLookup.h"
#include "drivers/StreamIo.h"
#include "drivers/s7/S7Cotp.h"

namespace ostrel::drivers {

enum class S7Family : std::int32_t { S7_1200 = 0, S7_1500 = 1, S7_300 = 2, S7_400 = 3 };

struct S7DriverConfig {
    std::string host;
    std::int32_t port = 102;
    std::int32_t rack = 0;
    std::int32_t slot = -1;  // -1: from the family
    S7Family family = S7Family::S7_1200;
    std::int32_t timeoutMs = 2000;  // TCP connect and each step of the two handshakes
    std::uint16_t pduSize = 960;    // asked for in Setup Communication

    // The configured slot, else 1 for S7-1200/1500 (CPU beside the power supply) and 2 for
    // S7-300/400 (CPU in slot 2 of the rack).
    int effectiveSlot() const;
};

// Siemens S7 over ISO-on-TCP. One request is outstanding at a time: the handshake, disconnect,
// every read call (all its batches) and every write hold the connection mutex; the name lookup
// and the TCP connect run outside it.
class S7Driver final : public DriverSession {
public:
    explicit S7Driver(S7DriverConfig config, HostResolver resolver = resolveHost);
    ~S7Driver() override;

    bool connect() override;
    std::string driverType() const override;

    bool writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) override;
    core::TagValue readTag(const std::string& address, int timeoutMs) override;
    std::vector<core::TagValue> readTags(const std::vector<std::string>& addresses, int timeoutMs) override;
    DriverValue readValue(const std::string& address, int timeoutMs) override;
    std::vector<DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) override;

    const S7DriverConfig& config() const { return config_; }

    // Positions 0..itemCount-1 cut into Read Var requests that fit the PDU size (at most 20
    // items each, at least 1).
    static std::vector<std::vector<std::size_t>> planBatches(std::size_t itemCount, int pduSize);

private:
    // Callers hold mutex_.
    bool handshake();
    std::optional<Bytes> transact(const Bytes& pdu, int timeoutMs);
    bool sendFrame(const Bytes& frame, StreamDeadline deadline);
    std::optional<Bytes> receiveFrame(StreamDeadline deadline);
    std::uint16_t nextPduReference();

    const S7DriverConfig config_;
    const HostResolver resolver_;
    std::uint16_t negotiatedPduSize_ = 0;
    std::uint16_t nextPduReference_ = 1;
};

}  // namespace ostrel::drivers
