#pragma once

#include <cstdint>
#include <optional>

#include "core/TagValue.h"

namespace ostrel::drivers {

// A tag value as a device number without loss, or nothing: bools are 0 or 1, integers must
// fit, floating values must be finite, whole and inside the target's range, strings never fit.
std::optional<std::int8_t> exactInt8(const core::TagValue& v);
std::optional<std::uint8_t> exactUInt8(const core::TagValue& v);
std::optional<std::int16_t> exactInt16(const core::TagValue& v);
std::optional<std::uint16_t> exactUInt16(const core::TagValue& v);
std::optional<std::int32_t> exactInt32(const core::TagValue& v);
std::optional<std::uint32_t> exactUInt32(const core::TagValue& v);
std::optional<std::uint64_t> exactUInt64(const core::TagValue& v);
// Any finite number within the float range, rounded to float; fractions are allowed.
std::optional<float> finiteFloat(const core::TagValue& v);

}  // namespace ostrel::drivers
