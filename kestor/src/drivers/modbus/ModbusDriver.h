#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/DriverSession.h"
#include "drivers/modbus/ModbusAddress.h"
#include "drivers/modbus/ModbusEndpoint.h"
#include "drivers/modbus/ModbusFrames.h"
#include "platform/SerialPort.h"

namespace ostrel::drivers {

class IoDeadline;

// Modbus TCP or RTU, with plain or CLICK addressing. One exchange is in flight at a time:
// disconnect, every read batch and every write hold the driver mutex; connect resolves and
// dials without it. Every transaction has one deadline and gives up when a stop is requested.
class ModbusDriver final : public DriverSession {
public:
    explicit ModbusDriver(ModbusEndpoint endpoint);
    ~ModbusDriver() override;

    static std::optional<ModbusEndpoint> parseEndpoint(std::string_view text);

    bool connect() override;
    bool isConnected() const override;
    std::string driverType() const override;

    bool writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) override;
    core::TagValue readTag(const std::string& address, int timeoutMs) override;
    std::vector<core::TagValue> readTags(const std::vector<std::string>& addresses, int timeoutMs) override;
    DriverValue readValue(const std::string& address, int timeoutMs) override;
    std::vector<DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) override;

    // The driver's own grammar: CLICK names for CLICK devices, HR/IR/C/DI otherwise.
    std::optional<ModbusAddress> resolveAddress(std::string_view text) const;
    const ModbusEndpoint& endpoint() const { return endpoint_; }

private:
    struct BatchReadResult {
        std::vector<core::TagValue> values;
        std::vector<bool> ok;
    };

    // Callers hold mutex_.
    std::optional<Bytes> transact(const Bytes& pdu, int timeoutMs);
    std::optional<Bytes> transactTcp(const Bytes& pdu, int timeoutMs);
    std::optional<Bytes> transactRtu(const Bytes& pdu, int timeoutMs);
    std::optional<Bytes> receiveMbapFrame(const IoDeadline& deadline);
    // The serial port too, for RTU.
    void closeLink() override;

    std::optional<core::TagValue> readSingle(const std::string& address, int timeoutMs);
    BatchReadResult readBatch(const std::vector<std::string>& addresses, int timeoutMs);

    const ModbusEndpoint endpoint_;
    std::uint16_t nextTransactionId_ = 1;
    platform::SerialPort serial_;
};

std::unique_ptr<IDriver> makeModbusDriver(ModbusEndpoint endpoint);

}  // namespace ostrel::drivers
