#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/DriverSession.h"
#include "drivers/HostLookup.h"
#include "drivers/bacnet/BacnetCodec.h"

namespace ostrel::drivers {

struct BacnetIpConfig {
    std::string host;
    std::uint16_t port = 47808;
    std::int32_t timeoutMs = 3000;  // the name lookup; each exchange waits for the caller's timeout
    std::uint64_t maxObjectsPerRequest = 20;
    std::uint8_t writePriority = 16;
};

// BACnet/IP devices over one connected UDP socket: Present_Value of analog and binary objects
// read with ReadPropertyMultiple in batches, written with WriteProperty at the configured
// priority. One confirmed request is outstanding at a time, under mutex_.
class BacnetIpDriver final : public DriverSession {
public:
    explicit BacnetIpDriver(BacnetIpConfig config, HostResolver resolver = resolveHost);
    ~BacnetIpDriver() override;

    bool connect() override;
    std::string driverType() const override;

    bool writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) override;
    core::TagValue readTag(const std::string& address, int timeoutMs) override;
    std::vector<core::TagValue> readTags(const std::vector<std::string>& addresses, int timeoutMs) override;
    DriverValue readValue(const std::string& address, int timeoutMs) override;
    std::vector<DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) override;

    std::vector<DriverValue> readPresentValues(const std::vector<std::string>& addresses, int timeoutMs);
    const BacnetIpConfig& config() const { return config_; }

private:
    struct ReadPlan;
    std::shared_ptr<const ReadPlan> planFor(const std::vector<std::string>& addresses);

    // Callers hold mutex_.
    std::optional<BacnetBytes> transact(const BacnetBytes& apdu, std::uint8_t invokeId, int timeoutMs);
    std::optional<BacnetBytes> transactDatagram(std::span<const std::uint8_t> datagram, std::uint8_t invokeId,
                                                int timeoutMs);

    const BacnetIpConfig config_;
    const HostResolver resolver_;
    std::uint8_t nextInvokeId_ = 0;
    // The plan of the last list read without a rejected address: a poll asks for the same list
    // every cycle. One entry only, so it holds no more than the caller's own list.
    std::mutex planMutex_;
    std::shared_ptr<const ReadPlan> lastPlan_;
};

}  // namespace ostrel::drivers
