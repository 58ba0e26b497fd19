#pragma once
// ReadPropertyMultiple and WriteProperty: the request APDUs, the write value mapping, and the
// decoding of the answers (ComplexACK, SimpleACK, Error, Reject, Abort). Free functions
// without state that throw nothing for any input; every read is bounds-checked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/TagValue.h"
#include "drivers/bacnet/BacnetAddress.h"
#include "drivers/bacnet/BacnetCodec.h"

namespace ostrel::drivers {

constexpr std::uint8_t kBacnetServiceReadPropertyMultiple = 14;
constexpr std::uint8_t kBacnetServiceWriteProperty = 15;

struct ReadAccessResult {
    std::uint32_t objectType = 0;
    std::uint32_t instance = 0;
    std::uint32_t propertyId = 0;
    bool ok = false;
    std::string error;
    core::TagValue value{false};
};

struct ReadPropertyMultipleResult {
    bool ok = false;
    std::string error;
    std::vector<ReadAccessResult> results;
};

struct WritePropertyResult {
    bool ok = false;
    std::string error;
};

BacnetBytes buildReadPropertyMultiple(std::uint8_t invokeId, std::span<const BacnetAddress> objects,
                                      std::uint32_t propertyId);
// Empty when the value cannot be written to the object, with the reason in `error`.
BacnetBytes buildWriteProperty(std::uint8_t invokeId, const BacnetAddress& address, const core::TagValue& value,
                               std::optional<std::uint8_t> priority, std::string& error);

ReadPropertyMultipleResult decodeReadPropertyMultipleAck(std::span<const std::uint8_t> apdu);
WritePropertyResult decodeWritePropertyResponse(std::span<const std::uint8_t> apdu);
// Two values from `position` on (the error class and code), moving `position` past them.
std::pair<std::uint32_t, std::uint32_t> decodeErrorClassAndCode(std::span<const std::uint8_t> apdu,
                                                                std::uint64_t& position);
// "property/unknown-property", "class-9/code-200".
std::string bacnetErrorText(std::uint32_t errorClass, std::uint32_t errorCode);

}  // namespace ostrel::drivers
