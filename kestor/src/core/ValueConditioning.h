/*
 * Holds the settings that condition a tag's values and the functions that parse, check and apply
 * them. The properties are parsed once into a ValueConditioning, which is then passed to the
 * functions handling readings, writes and deadbands. It keeps each range as a low end and a span,
 * ready for the arithmetic of both directions.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/StringHash.h"
#include "core/TagValue.h"

namespace ostrel::core {

enum class ScaleMode : std::uint8_t { Off = 0, Linear = 1, SquareRoot = 2, ExponentialFilter = 3, BitInversion = 4 };
enum class ClampMode : std::uint8_t { NoClamp = 0, ClampLow = 1, ClampHigh = 2, ClampBoth = 3 };
// Absolute is 0, so a tag without DeadbandMode has an absolute deadband, which does nothing until
// its width is above 0.
enum class DeadbandMode : std::uint8_t { Absolute = 0, Percent = 1, Off = 2 };

enum class ConditioningError : std::uint8_t {
    None = 0,
    BadScaleMode = 1,
    BadClampMode = 2,
    BadDeadbandMode = 3,
    NotANumber = 4,
    RawRangeEmpty = 5,
    ScaledRangeEmpty = 6,
    ScaleFactorOutOfRange = 7,
    EngRangeEmpty = 8,
};

// A tag's scaling, clamp and deadband settings derived from its properties.
// All defaults leave every value as it is.
struct ValueConditioning {
    ScaleMode scaleMode = ScaleMode::Off;
    ClampMode clampMode = ClampMode::NoClamp;
    double rawLow = 0;
    // High end minus low end: negative for a reversed range, and never 0 after parsing, as it is a
    // divisor.
    double rawSpan = 1.0;
    double scaledLow = 0;
    double scaledSpan = 1.0;
    // The weight of a new reading, above 0 and at most 1 whenever the mode is ExponentialFilter.
    double scaleFactor = 0;
    DeadbandMode deadbandMode = DeadbandMode::Absolute;
    // In the tag's units for Absolute, in percent of engSpan for Percent.
    double deadband = 0;
    // Set for Percent only and 0 otherwise.
    double engSpan = 0;
    // The first error met. The part without an error still takes effect.
    ConditioningError error = ConditioningError::None;
    std::string_view errorProperty;  // refers to a constant name
};

struct DeviceValue {
    TagValue value;
    // True when the clamp mode cut the value to an end of the range.
    bool clamped = false;
};

using PropertyMap = StringMap<TagValue>;

ValueConditioning parseValueConditioning(const PropertyMap& properties);
std::string conditioningErrorMessage(ConditioningError error, std::string_view property);
std::optional<std::string> validateValueConditioning(const PropertyMap& properties);
std::optional<std::string> checkScalingApplies(std::string_view tagType);
bool isScalingProperty(std::string_view name);
bool isConditioningProperty(std::string_view name);
const std::vector<std::string>& conditioningPropertyNames();

std::optional<std::uint8_t> parseScaleMode(std::string_view text);
std::optional<std::uint8_t> parseClampMode(std::string_view text);
std::optional<std::uint8_t> parseDeadbandMode(std::string_view text);
std::string_view scaleModeName(std::uint8_t index);
std::string_view clampModeName(std::uint8_t index);
std::string_view deadbandModeName(std::uint8_t index);
const std::vector<std::string_view>& scaleModeNames();
const std::vector<std::string_view>& clampModeNames();
const std::vector<std::string_view>& deadbandModeNames();

std::optional<double> numericValue(const TagValue& v);
// True when `next` should count as a change from `current`; equal to the width is still within the
// deadband.
bool deadbandExceeded(const ValueConditioning& c, const std::optional<TagValue>& current, const TagValue& next);

void applyConditioning(const ValueConditioning& c, TagValue& reading, TagQuality quality, double& filterLastValue,
                       bool& filterPrimed);
// `targetIndex` is the number of a TagValueIndex.
DeviceValue invertConditioning(const ValueConditioning& c, const TagValue& value, std::uint8_t targetIndex);

}  // namespace ostrel::core
