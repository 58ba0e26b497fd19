#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/DriverSession.h"
#include "drivers/HostLookup.h"
#include "drivers/dnp3/Dnp3Address.h"
#include "drivers/dnp3/Dnp3Application.h"
#include "drivers/dnp3/Dnp3Link.h"

namespace ostrel::drivers {

enum class Dnp3ControlMode : std::int32_t { SelectBeforeOperate = 0, DirectOperate = 1 };

struct Dnp3Config {
    std::string host;
    std::uint16_t port = 20000;
    std::uint16_t masterAddress = 1;
    std::uint16_t outstationAddress = 10;
    std::int32_t timeoutMs = 3000;  // TCP connect and the wait for the link-reset ACK
    std::int32_t selectTimeoutMs = 5000;
    Dnp3ControlMode controlMode = Dnp3ControlMode::SelectBeforeOperate;
    bool pollClass1Events = true;
    bool pollClass2Events = true;
    bool pollClass3Events = true;
    std::int32_t eventPollEveryNCycles = 1;
};

// The most values one transaction, or one call of pollAsyncEvents, hands on: a response
// names at most 256 points per header, so real devices stay far below it, while a hostile
// peer cannot fill memory with point after point.
inline constexpr std::size_t kDnp3MaxValuesPerCall = 65536;

// A DNP3 master over TCP for one outstation. One request is outstanding at a time: the link
// reset, every read (Class 0 and event poll together), every control (SELECT and OPERATE
// together) and pollAsyncEvents hold the I/O mutex; the name lookup and the TCP connect run
// outside it.
class Dnp3Driver final : public DriverSession {
public:
    explicit Dnp3Driver(Dnp3Config config, HostResolver resolver = resolveHost);
    ~Dnp3Driver() override;

    bool connect() override;
    std::string driverType() const override;
    std::string canonicalAddress(const std::string& address) const override;

    bool writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) override;
    core::TagValue readTag(const std::string& address, int timeoutMs) override;
    std::vector<core::TagValue> readTags(const std::vector<std::string>& addresses, int timeoutMs) override;
    DriverValue readValue(const std::string& address, int timeoutMs) override;
    std::vector<DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) override;
    std::vector<AsyncEvent> pollAsyncEvents(int timeoutMs) override;

    const Dnp3Config& config() const { return config_; }

private:
    using Deadline = std::chrono::steady_clock::time_point;
    struct Transaction {
        bool ok = false;
        std::vector<Dnp3Bytes> fragments;
    };

    // Callers hold mutex_.
    bool resetLink();
    bool receiveExact(std::span<std::uint8_t> into, Deadline deadline);
    std::optional<Dnp3LinkFrame> readLinkFrame(Deadline deadline);
    std::optional<Dnp3Bytes> readFragment(Deadline deadline);
    bool sendFragment(std::span<const std::uint8_t> fragment);
    bool sendRaw(std::span<const std::uint8_t> bytes);
    Transaction transact(const Dnp3Bytes& request, std::uint8_t sequence, int timeoutMs);
    std::vector<std::optional<Dnp3Address>> parseAddresses(const char* operation,
                                                           const std::vector<std::string>& addresses);
    // A Class 0 poll: `take` gets the point that answers each parsed address (none where the
    // response had none or could not decode it); false when the poll or its parse failed.
    bool pollClassZero(const char* operation, const std::vector<std::string>& texts,
                       const std::vector<std::optional<Dnp3Address>>& addresses, int timeoutMs,
                       const std::function<void(std::size_t, const Dnp3StaticPoint&)>& take);
    void applyEventPoll(const std::vector<std::optional<Dnp3Address>>& addresses, std::vector<DriverValue>& result,
                        int timeoutMs);
    void checkIin(const Dnp3Iin& iin);
    void decodeUnsolicited(std::span<const std::uint8_t> fragment, std::vector<AsyncEvent>& out);
    void confirmFragment(std::uint8_t control, bool unsolicited);
    std::uint8_t nextSequence();
    bool writeBinaryOutput(std::uint8_t index, bool state, int timeoutMs);
    bool writeAnalogOutput(std::uint8_t index, std::int32_t value, int timeoutMs);
    struct ControlCommand;
    bool control(const ControlCommand& command, int timeoutMs);
    bool controlStep(const ControlCommand& command, std::uint8_t function, int timeoutMs);
    // Also drops the bytes received ahead.
    void closeLink() override;
    // "host:port" as configured, for the last error, and escaped for the log.
    std::string endpoint() const;
    std::string where() const;

    const Dnp3Config config_;
    const HostResolver resolver_;
    std::uint8_t applicationSequence_ = 0;
    std::uint32_t cycleCounter_ = 0;
    std::vector<AsyncEvent> pendingEvents_;
    bool pendingOverflowLogged_ = false;
    // Bytes received ahead of the frame being read: one receive takes a whole burst.
    std::array<std::uint8_t, 4096> received_{};
    std::size_t receivedFrom_ = 0;
    std::size_t receivedTo_ = 0;
};

}  // namespace ostrel::drivers
