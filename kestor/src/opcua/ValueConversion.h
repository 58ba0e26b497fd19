#pragma once
// Values between OPC UA Variants and tag values, both ways. Pure functions; none throws for
// bad input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <open62541/types.h>

#include "core/TagValue.h"

namespace ostrel::opcua {

// The built-in types in their OPC UA order: DataType ns=0;i=N is N-1 for N in 1..12.
enum class OpcScalarType : std::int32_t {
    Boolean = 0, SByte, Byte, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float, Double, String, Unknown
};

struct ConvertedDataValue {
    core::TagValue value{false};
    // Good, Uncertain (the server said so and the value converted) or Bad.
    core::TagQuality quality = core::TagQuality::Bad;
    bool converted = false;
    bool unconvertible = false;  // carried something that cannot become a tag value
};

// The longest text taken from a device as a tag value; a longer one is not converted. Tag values
// go on to history, every WebSocket client and scripts, and a device is not trusted to keep them short.
inline constexpr std::size_t kMaxDeviceStringBytes = 64 * 1024;

OpcScalarType scalarTypeOf(const UA_NodeId& dataType);
std::string scalarTypeName(const UA_NodeId& dataType);
const char* scalarTypeName(OpcScalarType type);
bool variantToTagValue(const UA_Variant& variant, core::TagValue& out);
// Builds a scalar of exactly `type`; `out` is replaced only on success.
bool tagValueToVariant(const core::TagValue& value, OpcScalarType type, UA_Variant& out);
ConvertedDataValue convertDataValue(const UA_DataValue& dataValue);
std::string describeVariant(const UA_Variant& variant);
std::optional<std::int64_t> toInt64(const core::TagValue& value);
std::optional<std::int64_t> toInt64Exact(const core::TagValue& value);

}  // namespace ostrel::opcua
