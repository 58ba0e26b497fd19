#pragma once

#include <span>

#include "core/TagValue.h"
#include "drivers/s7/S7Address.h"
#include "drivers/s7/S7Cotp.h"

namespace ostrel::drivers {

// An item's big-endian data as a tag value; the bool false when too short or of an unknown type.
core::TagValue decodeValue(S7DataType type, std::span<const std::uint8_t> bytes);

// A tag value as the type's bytes, refused (false, `out` empty, one error line) when it does
// not fit the type exactly.
bool encodeValue(S7DataType type, const core::TagValue& value, Bytes& out);

}  // namespace ostrel::drivers
