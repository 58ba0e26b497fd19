/*
 * Turns a tag's properties into scaling, clamp and deadband settings and applies them. Readings go
 * forwards through applyConditioning, values meant for the device go back through
 * invertConditioning, and deadbandExceeded decides whether a change is large enough to count.
 * Parsing reports a bad property in its result and leaves the affected part neutral, so the
 * settings stay usable; validateValueConditioning turns the same error into text. The filter's
 * memory belongs to the caller and is handed in with each reading.
 */
#include "core/ValueConditioning.h"

#include <cmath>

#include "core/TagPath.h"

namespace ostrel::core {
namespace {

// A name's position is its enumerator's number, because parseMode's result is cast straight to the
// enum. Reorder these lists and the enums together. The first entry is also what a missing
// property selects.
const std::vector<std::string_view> kScaleModes{"Off", "Linear", "SquareRoot", "ExponentialFilter", "BitInversion"};
const std::vector<std::string_view> kClampModes{"No_Clamp", "Clamp_Low", "Clamp_High", "Clamp_Both"};
const std::vector<std::string_view> kDeadbandModes{"Absolute", "Percent", "Off"};

std::optional<std::uint8_t> parseMode(const std::vector<std::string_view>& names, std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (equalsIgnoringCaseAscii(names[i], text)) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

// Gives for example "Absolute, Percent or Off".
std::string joinChoices(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += (i + 1 == names.size()) ? " or " : ", ";
        out += names[i];
    }
    return out;
}

// Reads the record and keeps the first error only.
struct Reader {
    const PropertyMap& props;
    ValueConditioning& out;
    // Covers one part at a time: parseValueConditioning sets it back to true between scaling and
    // deadband, so a bad RawLow doesn't switch off the deadband.
    bool partValid = true;

    void fail(ConditioningError e, std::string_view property) {
        partValid = false;
        if (out.error == ConditioningError::None) {
            out.error = e;
            // Only a view is stored, so `property` must outlive the result; the calls here pass
            // string literals.
            out.errorProperty = property;
        }
    }

    // A missing property gives the default without an error. A bool, a text (even "5"), a NaN or
    // an infinity is an error, and the default then only stands in.
    double number(std::string_view name, double def) {
        auto it = props.find(name);
        if (it == props.end()) return def;
        auto n = numericValue(it->second);
        if (!n || !std::isfinite(*n)) {
            fail(ConditioningError::NotANumber, name);
            return def;
        }
        return *n;
    }

    // Accepts the mode's name only: a number fails even when it is a valid index.
    std::uint8_t mode(std::string_view name, const std::vector<std::string_view>& names, ConditioningError e) {
        auto it = props.find(name);
        if (it == props.end()) return 0;
        if (auto s = std::get_if<std::string>(&it->second))
            if (auto idx = parseMode(names, *s)) return *idx;
        fail(e, name);
        return 0;
    }
};

// Works on the position within the range, 0 at its low end and 1 at its high end, so a reversed
// range clamps correctly too. `clamped` is only ever set, never cleared, so the caller starts it
// at false. A NaN passes through, as both comparisons are false.
double clampFraction(ClampMode mode, double f, bool& clamped) {
    if ((mode == ClampMode::ClampLow || mode == ClampMode::ClampBoth) && f < 0) {
        clamped = true;
        return 0;
    }
    if ((mode == ClampMode::ClampHigh || mode == ClampMode::ClampBoth) && f > 1) {
        clamped = true;
        return 1;
    }
    return f;
}

// A float stays float; any other kind becomes double, so a scaled int32 reading leaves as a double
// and keeps its fraction.
TagValue sameFloatKind(const TagValue& original, double y) {
    if (std::holds_alternative<float>(original)) return TagValue(static_cast<float>(y));
    return TagValue(y);
}

// Its own inverse, which is why invertConditioning can use it for the way back. Int32 0 becomes
// -1; floats, doubles and texts stay as they are.
TagValue invertBits(const TagValue& v) {
    if (auto b = std::get_if<bool>(&v)) return TagValue(!*b);
    if (auto i = std::get_if<std::int32_t>(&v)) return TagValue(static_cast<std::int32_t>(~*i));
    if (auto l = std::get_if<std::int64_t>(&v)) return TagValue(static_cast<std::int64_t>(~*l));
    return v;
}

}  // namespace

// The cases are variant indexes. Bool and string have no numeric value; an int64 beyond 2^53 may
// be rounded.
std::optional<double> numericValue(const TagValue& v) {
    switch (v.index()) {
        case 1: return static_cast<double>(std::get<std::int32_t>(v));
        case 2: return static_cast<double>(std::get<std::int64_t>(v));
        case 3: return static_cast<double>(std::get<float>(v));
        case 4: return std::get<double>(v);
        default: return std::nullopt;
    }
}

ValueConditioning parseValueConditioning(const PropertyMap& properties) {
    ValueConditioning out;
    Reader r{properties, out};

    auto scale = static_cast<ScaleMode>(r.mode("ScaleMode", kScaleModes, ConditioningError::BadScaleMode));
    auto clamp = static_cast<ClampMode>(r.mode("ClampMode", kClampModes, ConditioningError::BadClampMode));
    double rawLow = r.number("RawLow", 0);
    double rawHigh = r.number("RawHigh", 100);
    double scaledLow = r.number("ScaledLow", 0);
    double scaledHigh = r.number("ScaledHigh", 10);
    double factor = r.number("ScaleFactor", 0);

    // The forward way divides by the raw span and the inverse by the scaled span, so neither may
    // be 0. After an earlier error the numbers may be defaults and aren't compared.
    if (r.partValid && (scale == ScaleMode::Linear || scale == ScaleMode::SquareRoot)) {
        if (rawHigh - rawLow == 0)
            r.fail(ConditioningError::RawRangeEmpty, "RawHigh");
        else if (scaledHigh - scaledLow == 0)
            r.fail(ConditioningError::ScaledRangeEmpty, "ScaledHigh");
    }
    if (r.partValid) {
        // ScaleFactor defaults to 0, so ExponentialFilter without one is refused here.
        if (scale == ScaleMode::ExponentialFilter && !(factor > 0 && factor <= 1)) {
            r.fail(ConditioningError::ScaleFactorOutOfRange, "ScaleFactor");
        } else {
            // Scaling is stored all or nothing: after an error the defaults remain, with the mode
            // Off.
            out.scaleMode = scale;
            out.clampMode = clamp;
            out.rawLow = rawLow;
            // Modes that don't use the range may have an empty one; 1.0 keeps the span a usable
            // divisor.
            out.rawSpan = (rawHigh - rawLow == 0) ? 1.0 : rawHigh - rawLow;
            out.scaledLow = scaledLow;
            out.scaledSpan = (scaledHigh - scaledLow == 0) ? 1.0 : scaledHigh - scaledLow;
            out.scaleFactor = factor;
        }
    }

    r.partValid = true;
    auto dbMode = static_cast<DeadbandMode>(r.mode("DeadbandMode", kDeadbandModes, ConditioningError::BadDeadbandMode));
    double width = 0;
    // Read without Reader::number: a width that isn't a finite number above 0 counts as no
    // deadband and records no error.
    if (auto it = properties.find("Deadband"); it != properties.end()) {
        auto n = numericValue(it->second);
        if (n && std::isfinite(*n) && *n > 0) width = *n;
    }
    double engSpan = 0;
    // The engineering range matters to Percent only, so bad limits go unnoticed in the other
    // modes. Its direction doesn't count, as the span is taken absolute.
    if (r.partValid && dbMode == DeadbandMode::Percent) {
        double engLow = r.number("EngLow", 0);
        double engHigh = r.number("EngHigh", 100);
        engSpan = std::fabs(engHigh - engLow);
        if (r.partValid && engSpan == 0) r.fail(ConditioningError::EngRangeEmpty, "EngHigh");
    }
    out.deadbandMode = dbMode;
    out.engSpan = engSpan;
    // A width of 0 makes deadbandExceeded let every change through, which is also the outcome
    // after a deadband error.
    out.deadband = (r.partValid && dbMode != DeadbandMode::Off) ? width : 0;
    return out;
}

// Only NotANumber uses `property`; the other errors imply their names. None gives an empty text.
std::string conditioningErrorMessage(ConditioningError error, std::string_view property) {
    switch (error) {
        case ConditioningError::BadScaleMode: return "ScaleMode must be " + joinChoices(kScaleModes);
        case ConditioningError::BadClampMode: return "ClampMode must be " + joinChoices(kClampModes);
        case ConditioningError::BadDeadbandMode: return "DeadbandMode must be " + joinChoices(kDeadbandModes);
        case ConditioningError::NotANumber: return std::string(property) + " must be a number";
        case ConditioningError::RawRangeEmpty:
            return "RawLow and RawHigh must differ for Linear and SquareRoot scaling";
        case ConditioningError::ScaledRangeEmpty:
            return "ScaledLow and ScaledHigh must differ for Linear and SquareRoot scaling";
        case ConditioningError::ScaleFactorOutOfRange:
            return "ScaleFactor must be greater than 0 and at most 1 for ExponentialFilter (it is the weight given "
                   "to each new reading)";
        case ConditioningError::EngRangeEmpty:
            return "EngLow and EngHigh must differ for a Percent deadband (the percent is of that range)";
        default: return {};
    }
}

// An empty result means the properties are valid; otherwise it holds the message for the first
// error found.
std::optional<std::string> validateValueConditioning(const PropertyMap& properties) {
    auto c = parseValueConditioning(properties);
    if (c.error == ConditioningError::None) return std::nullopt;
    return conditioningErrorMessage(c.error, c.errorProperty);
}

// An empty result means scaling is allowed. An empty type is reported as a memory tag.
std::optional<std::string> checkScalingApplies(std::string_view tagType) {
    if (tagType == "device" || tagType == "expression") return std::nullopt;
    return "Scaling applies to device and expression tags only; this is a " +
           std::string(tagType.empty() ? "memory" : tagType) + " tag, which holds the value written to it";
}

// Property names must match in case, unlike the mode names, which parseMode compares without
// regard to ASCII case.
bool isScalingProperty(std::string_view name) {
    return name == "ScaleMode" || name == "RawLow" || name == "RawHigh" || name == "ScaledLow" ||
           name == "ScaledHigh" || name == "ClampMode" || name == "ScaleFactor";
}

bool isConditioningProperty(std::string_view name) {
    return isScalingProperty(name) || name == "DeadbandMode" || name == "Deadband" || name == "EngLow" ||
           name == "EngHigh";
}

// Shorter than the set isConditioningProperty accepts: Deadband, EngLow and EngHigh aren't listed.
const std::vector<std::string>& conditioningPropertyNames() {
    static const std::vector<std::string> names{"ScaleMode", "RawLow",    "RawHigh",     "ScaledLow",
                                                "ScaledHigh", "ClampMode", "ScaleFactor", "DeadbandMode"};
    return names;
}

std::optional<std::uint8_t> parseScaleMode(std::string_view t) { return parseMode(kScaleModes, t); }
std::optional<std::uint8_t> parseClampMode(std::string_view t) { return parseMode(kClampModes, t); }
std::optional<std::uint8_t> parseDeadbandMode(std::string_view t) { return parseMode(kDeadbandModes, t); }
// at() throws std::out_of_range for an index past the list; the two lookups below do the same.
std::string_view scaleModeName(std::uint8_t i) { return kScaleModes.at(i); }
std::string_view clampModeName(std::uint8_t i) { return kClampModes.at(i); }
std::string_view deadbandModeName(std::uint8_t i) { return kDeadbandModes.at(i); }
const std::vector<std::string_view>& scaleModeNames() { return kScaleModes; }
const std::vector<std::string_view>& clampModeNames() { return kClampModes; }
const std::vector<std::string_view>& deadbandModeNames() { return kDeadbandModes; }

// Whatever can't be measured counts as exceeded: no current value, a changed type, a bool or a
// text. Only two finite numbers of one type can be held back.
bool deadbandExceeded(const ValueConditioning& c, const std::optional<TagValue>& current, const TagValue& next) {
    if (!(c.deadband > 0)) return true;
    if (c.deadbandMode != DeadbandMode::Absolute && c.deadbandMode != DeadbandMode::Percent) return true;
    if (!current || current->index() != next.index()) return true;
    auto a = numericValue(*current);
    auto b = numericValue(next);
    // A NaN difference would compare as not greater and hide the change, so non-finite values are
    // let through first.
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return true;
    double diff = std::fabs(*b - *a);
    if (c.deadbandMode == DeadbandMode::Absolute) return diff > c.deadband;
    // With a span of 200 and a deadband of 1 percent, a change of 3 is 1.5 percent and passes; a
    // change of 2 is exactly 1 percent and doesn't.
    if (c.engSpan > 0) return diff / c.engSpan * 100 > c.deadband;
    return true;
}

// Changes `reading` in place, possibly to another alternative. The two filter arguments are
// touched only by ExponentialFilter and must keep their values from one reading of a tag to the
// next.
void applyConditioning(const ValueConditioning& c, TagValue& reading, TagQuality quality, double& filterLastValue,
                       bool& filterPrimed) {
    switch (c.scaleMode) {
        case ScaleMode::Off: return;
        case ScaleMode::Linear:
        case ScaleMode::SquareRoot: {
            auto x = numericValue(reading);
            if (!x) return;
            bool clamped = false;
            // For a raw range of 4 to 20 scaled to 0 to 100, a reading of 8 lies at 0.25;
            // SquareRoot makes that 0.5 and the result 50.
            double f = clampFraction(c.clampMode, (*x - c.rawLow) / c.rawSpan, clamped);
            // Below the range an unclamped fraction is negative; the root is taken of its size and
            // the sign put back, avoiding NaN.
            if (c.scaleMode == ScaleMode::SquareRoot) f = f >= 0 ? std::sqrt(f) : -std::sqrt(-f);
            reading = sameFloatKind(reading, f * c.scaledSpan + c.scaledLow);
            return;
        }
        case ScaleMode::ExponentialFilter: {
            auto x = numericValue(reading);
            // A reading that isn't good or finite passes unfiltered and leaves the filter's memory
            // alone; one NaN would otherwise stay in every later result.
            if (!x || quality != TagQuality::Good || !std::isfinite(*x)) return;
            double y;
            // The first usable reading starts the filter as it is, so the output needn't climb
            // from 0.
            if (!filterPrimed) {
                y = *x;
                filterPrimed = true;
            } else {
                // With a factor of 0.25, a last value of 10 and a reading of 20, this gives 7.5 +
                // 5 = 12.5.
                y = (1 - c.scaleFactor) * filterLastValue + c.scaleFactor * *x;
            }
            filterLastValue = y;
            reading = sameFloatKind(reading, y);
            return;
        }
        case ScaleMode::BitInversion: reading = invertBits(reading); return;
    }
}

// Takes a tag value back to what the device should receive. A filter has no inverse here, so
// ExponentialFilter passes the value on like Off. `target` picks the numeric type of a Linear or
// SquareRoot result.
DeviceValue invertConditioning(const ValueConditioning& c, const TagValue& value, std::uint8_t target) {
    switch (c.scaleMode) {
        case ScaleMode::BitInversion: return {invertBits(value), false};
        case ScaleMode::Linear:
        case ScaleMode::SquareRoot: break;
        default: return {value, false};
    }
    auto x = numericValue(value);
    if (!x) return {value, false};
    bool clamped = false;
    // Here the clamp limits the value to the scaled range. It comes before the squaring, which
    // leaves the limits 0 and 1 unchanged.
    double f = clampFraction(c.clampMode, (*x - c.scaledLow) / c.scaledSpan, clamped);
    // Undoes the signed root: 50 on a scale of 0 to 100 is 0.5, squared 0.25, which a raw range of
    // 4 to 20 turns back into 8.
    if (c.scaleMode == ScaleMode::SquareRoot) f = f >= 0 ? f * f : -(f * f);
    double y = f * c.rawSpan + c.rawLow;
    auto index = static_cast<TagValueIndex>(target);
    if (index == TagValueIndex::Int32 || index == TagValueIndex::Int64) {
        if (std::isfinite(y)) {
            // Rounds to the nearest whole number, halves upwards: 2.5 gives 3 and -2.5 gives -2.
            double r = std::floor(y + 0.5);
            // Casting a double outside the target's range is undefined, so the range is tested
            // first. The upper bound is exclusive; for int64 the largest value has no exact
            // double, but 2^63 has.
            if (index == TagValueIndex::Int32 && r >= -2147483648.0 && r < 2147483648.0)
                return {TagValue(static_cast<std::int32_t>(r)), clamped};
            if (index == TagValueIndex::Int64 && r >= -9223372036854775808.0 && r < 9223372036854775808.0)
                return {TagValue(static_cast<std::int64_t>(r)), clamped};
        }
        // What fits no integer, NaN and infinities included, goes back as a double, so the
        // result's type can differ from `target`.
        return {TagValue(y), clamped};
    }
    if (index == TagValueIndex::Float) return {TagValue(static_cast<float>(y)), clamped};
    return {TagValue(y), clamped};
}

}  // namespace ostrel::core
