/*
 * Checks the conditioning of tag values in both directions: property maps are parsed into a
 * ValueConditioning, which then scales, clamps or filters readings, turns written values back for
 * the device, and decides whether a change passes the deadband. Most tests are tables of cases run
 * through one loop, so a new rule usually means a new row. The filter's state belongs to the
 * caller, which is why the helper starts afresh for each reading while the filter test carries its
 * state along.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TagValuePrinter.h"
#include "core/ValueConditioning.h"

using namespace ostrel::core;

namespace {

// Each call starts with an unprimed filter, so no case depends on an earlier one. The reading is a
// copy, conditioned in place and returned.
TagValue condition(const PropertyMap& props, TagValue reading, TagQuality q = TagQuality::Good) {
    double last = 0;
    bool primed = false;
    applyConditioning(parseValueConditioning(props), reading, q, last, primed);
    return reading;
}

// Maps 4..20 onto 0..100, which is 6.25 per raw unit: 12 gives (12 - 4) * 6.25 = 50.
const PropertyMap kLinear420{{"ScaleMode", std::string("Linear")}, {"RawLow", 4.0}, {"RawHigh", 20.0},
                             {"ScaledLow", 0.0}, {"ScaledHigh", 100.0}};

// Takes the map by value, so the shared constant stays unchanged.
PropertyMap with(PropertyMap m, const std::string& k, TagValue v) {
    m[k] = std::move(v);
    return m;
}

}  // namespace

TEST(ValueConditioning, ScalingAndClamping) {
    const PropertyMap sqrtTag{{"ScaleMode", std::string("SquareRoot")}};
    struct Case { PropertyMap props; TagValue in; TagValue out; };
    // Readings outside the raw range are extrapolated unless that side is clamped: 2 gives -12.5
    // and 24 gives 125, and Clamp_Low alone leaves the 125. The square root keeps the sign, so -25
    // gives -5. Scaling an int32 yields a double, while inverting its bits keeps it an int32.
    const Case cases[] = {
        {{{"ScaleMode", std::string("Linear")}}, std::int32_t{50}, 5.0},  // default ranges 0..100 -> 0..10
        {kLinear420, 12.0, 50.0},
        {kLinear420, 2.0, -12.5},
        {with(kLinear420, "ClampMode", std::string("Clamp_High")), 2.0, -12.5},
        {with(kLinear420, "ClampMode", std::string("Clamp_Low")), 2.0, 0.0},
        {with(kLinear420, "ClampMode", std::string("Clamp_Both")), 2.0, 0.0},
        {with(kLinear420, "ClampMode", std::string("Clamp_Low")), 24.0, 125.0},
        {with(kLinear420, "ClampMode", std::string("Clamp_High")), 24.0, 100.0},
        {sqrtTag, 25.0, 5.0},
        {sqrtTag, -25.0, -5.0},
        {kLinear420, 12.0f, 50.0f},  // a float stays a float
        {kLinear420, true, true},    // not a number: unchanged
        {{{"ScaleMode", std::string("linear")}}, std::int32_t{50}, 5.0},
        {{{"ScaleMode", std::string("BitInversion")}}, true, false},
        {{{"ScaleMode", std::string("BitInversion")}}, std::int32_t{0}, std::int32_t{-1}},
        {{{"ScaleMode", std::string("BitInversion")}}, 1.5, 1.5},
        {{{"ScaleMode", std::string("Lin")}}, std::int32_t{50}, std::int32_t{50}},  // bad mode: unscaled
    };
    for (const auto& c : cases) EXPECT_EQ(condition(c.props, c.in), c.out) << std::get_if<double>(&c.out);
}

TEST(ValueConditioning, InverseForDevice) {
    auto sq = parseValueConditioning({{"ScaleMode", std::string("SquareRoot")}});
    // With the default raw range 0..100 this scaling changes nothing, so its cases show only the
    // conversion to the target kind.
    auto lin = parseValueConditioning({{"ScaleMode", std::string("Linear")}, {"ScaledHigh", 100.0}});
    auto bits = parseValueConditioning({{"ScaleMode", std::string("BitInversion")}});
    auto clamp = parseValueConditioning(with(kLinear420, "ClampMode", std::string("Clamp_Both")));
    // The target is the index of the device's kind in the variant: 0 bool, 1 int32, 2 int64, 3
    // float, 4 double.
    struct Case { ValueConditioning c; TagValue in; std::uint8_t target; TagValue out; bool clamped; };
    // Halves round upwards, so 2.5 becomes 3 and -2.5 becomes -2. A number too large for int32
    // stays a double, as 3e9 does. With clamping, 150 is first limited to 100 and then inverted to
    // 20, and the flag reports the limit. The filter has no inverse: 7.0 goes out as it came,
    // still a double although the target is int32.
    const Case cases[] = {
        {sq, 5.0, 1, std::int32_t{25}, false},
        {sq, std::string("5"), 1, std::string("5"), false},
        {lin, 2.5, 1, std::int32_t{3}, false},
        {lin, -2.5, 1, std::int32_t{-2}, false},
        {lin, 3e9, 1, 3e9, false},
        {lin, 3e9, 2, std::int64_t{3000000000}, false},
        {lin, 2.5, 3, 2.5f, false},
        {lin, 2.5, 0, 2.5, false},
        {bits, false, 0, true, false},
        {clamp, 150.0, 4, 20.0, true},
        {parseValueConditioning({{"ScaleMode", std::string("ExponentialFilter")}, {"ScaleFactor", 0.5}}), 7.0, 1, 7.0,
         false},
    };
    for (const auto& c : cases) {
        auto d = invertConditioning(c.c, c.in, c.target);
        EXPECT_EQ(d.value, c.out);
        EXPECT_EQ(d.clamped, c.clamped);
    }
}

TEST(ValueConditioning, ExponentialFilterSkipsBadReadings) {
    auto c = parseValueConditioning({{"ScaleMode", std::string("ExponentialFilter")}, {"ScaleFactor", 0.5}});
    // Kept outside the loop, since each filtered result builds on the last one.
    double last = 0;
    bool primed = false;
    struct Step { double in; TagQuality q; double out; };
    // The first good reading passes as is; the next gives 10 + 0.5 * (20 - 10) = 15. The bad 100
    // passes unfiltered and leaves the state at 15, so the last step gives 17.5. Had it counted,
    // the last step would give 38.75.
    const Step steps[] = {{10, TagQuality::Good, 10}, {20, TagQuality::Good, 15}, {100, TagQuality::Bad, 100},
                          {20, TagQuality::Good, 17.5}};
    for (const auto& s : steps) {
        TagValue r = s.in;
        applyConditioning(c, r, s.q, last, primed);
        EXPECT_EQ(r, TagValue(s.out));
    }
}

TEST(ValueConditioning, ErrorsAndMessages) {
    struct Case { PropertyMap props; ConditioningError error; const char* property; const char* message; };
    // When several settings are wrong, one error is reported: in the RawRangeEmpty row the scaled
    // range is empty too (0 to 0), yet the raw range is named. ScaledLow 10 alone fails because
    // ScaledHigh defaults to 10. Ranges matter only to modes that use them, so the filter accepts
    // equal raw limits. A text RawLow is an error, but a text Deadband is not.
    const Case cases[] = {
        {{{"ScaleMode", std::string("Lin")}}, ConditioningError::BadScaleMode, "ScaleMode",
         "ScaleMode must be Off, Linear, SquareRoot, ExponentialFilter or BitInversion"},
        {{{"ScaleMode", true}}, ConditioningError::BadScaleMode, "ScaleMode",
         "ScaleMode must be Off, Linear, SquareRoot, ExponentialFilter or BitInversion"},
        {{{"ClampMode", std::string("x")}}, ConditioningError::BadClampMode, "ClampMode",
         "ClampMode must be No_Clamp, Clamp_Low, Clamp_High or Clamp_Both"},
        {{{"DeadbandMode", std::string("x")}}, ConditioningError::BadDeadbandMode, "DeadbandMode",
         "DeadbandMode must be Absolute, Percent or Off"},
        {{{"RawLow", std::string("5")}}, ConditioningError::NotANumber, "RawLow", "RawLow must be a number"},
        {{{"ScaleMode", std::string("Linear")}, {"RawLow", 10.0}, {"RawHigh", 10.0}, {"ScaledHigh", 0.0}},
         ConditioningError::RawRangeEmpty, "RawHigh",
         "RawLow and RawHigh must differ for Linear and SquareRoot scaling"},
        {{{"ScaleMode", std::string("SquareRoot")}, {"ScaledLow", 10.0}}, ConditioningError::ScaledRangeEmpty,
         "ScaledHigh", "ScaledLow and ScaledHigh must differ for Linear and SquareRoot scaling"},
        {{{"ScaleMode", std::string("ExponentialFilter")}}, ConditioningError::ScaleFactorOutOfRange, "ScaleFactor",
         "ScaleFactor must be greater than 0 and at most 1 for ExponentialFilter (it is the weight given to each "
         "new reading)"},
        {{{"DeadbandMode", std::string("Percent")}, {"Deadband", 1.0}, {"EngLow", 50.0}, {"EngHigh", 50.0}},
         ConditioningError::EngRangeEmpty, "EngHigh",
         "EngLow and EngHigh must differ for a Percent deadband (the percent is of that range)"},
        {{{"ScaleMode", std::string("ExponentialFilter")}, {"RawLow", 10.0}, {"RawHigh", 10.0}, {"ScaleFactor", 0.3}},
         ConditioningError::None, "", ""},
        {{{"ScaleMode", std::string("ExponentialFilter")}, {"ScaleFactor", 1.0}}, ConditioningError::None, "", ""},
        {{{"Deadband", std::string("5")}}, ConditioningError::None, "", ""},
    };
    for (const auto& c : cases) {
        auto r = parseValueConditioning(c.props);
        EXPECT_EQ(r.error, c.error) << c.message;
        EXPECT_EQ(r.errorProperty, c.property);
        // Validation returns no message for a sound set of properties, which the empty string
        // stands for here.
        EXPECT_EQ(validateValueConditioning(c.props).value_or(""), c.message);
    }
    // A bad scale mode leaves the deadband working.
    auto r = parseValueConditioning({{"ScaleMode", std::string("Lin")}, {"Deadband", 0.5}});
    EXPECT_EQ(r.scaleMode, ScaleMode::Off);
    EXPECT_EQ(r.deadband, 0.5);
    // A code outside the enum gives empty text.
    EXPECT_EQ(conditioningErrorMessage(static_cast<ConditioningError>(42), "x"), "");

    // The result is the reason for refusal, and no value means scaling is allowed.
    EXPECT_EQ(checkScalingApplies("memory").value_or(""),
              "Scaling applies to device and expression tags only; this is a memory tag, which holds the value "
              "written to it");
    // An empty kind counts as a memory tag.
    EXPECT_EQ(checkScalingApplies(""), checkScalingApplies("memory"));
    // Kinds are matched with their case, so "Device" is refused, unlike mode names, which ignore
    // case.
    EXPECT_TRUE(checkScalingApplies("Device").has_value());
    EXPECT_FALSE(checkScalingApplies("expression").has_value());
    // EngHigh serves the percent deadband, so it is a conditioning property but not a scaling one.
    EXPECT_TRUE(isConditioningProperty("EngHigh"));
    EXPECT_FALSE(isScalingProperty("EngHigh"));
    EXPECT_FALSE(isConditioningProperty("deadband"));
}

TEST(ValueConditioning, Deadband) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto abs05 = parseValueConditioning({{"Deadband", 0.5}});
    // One percent of 0..200 is a width of 2, so 102 stays within the band around 100 and 102.01
    // leaves it.
    auto pct = parseValueConditioning(
        {{"DeadbandMode", std::string("Percent")}, {"Deadband", 1.0}, {"EngLow", 0.0}, {"EngHigh", 200.0}});
    // The empty range makes the percent meaningless; changes then pass, even from 100 to 100.
    auto badPct = parseValueConditioning(
        {{"DeadbandMode", std::string("Percent")}, {"Deadband", 1.0}, {"EngLow", 50.0}, {"EngHigh", 50.0}});
    auto off = parseValueConditioning({{"DeadbandMode", std::string("Off")}, {"Deadband", 5.0}});
    auto stringWidth = parseValueConditioning({{"Deadband", std::string("5")}});
    struct Case { ValueConditioning c; std::optional<TagValue> cur; TagValue next; bool exceeded; };
    // A change must be larger than the width: 10.5 is exactly 0.5 away and is held back. With no
    // current value, a change of kind, a NaN or text there is no distance to measure, so the
    // change passes. A text width does not count as 5, so 0.1 is enough.
    const Case cases[] = {
        {abs05, 10.0, 10.5, false},
        {abs05, 10.0, 10.6, true},
        {abs05, 10.0, std::int32_t{10}, true},
        {abs05, std::nullopt, 10.0, true},
        {abs05, 10.0, nan, true},
        {abs05, std::string("a"), std::string("b"), true},
        {pct, 100.0, 102.0, false},
        {pct, 100.0, 102.01, true},
        {badPct, 100.0, 100.0, true},
        {off, 10.0, 10.1, true},
        {stringWidth, 10.0, 10.1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(deadbandExceeded(c.c, c.cur, c.next), c.exceeded);
}

TEST(ValueConditioning, ModeNames) {
    // Names match as a whole, ignoring case, and give the mode's number; the name functions below
    // go the other way.
    EXPECT_EQ(parseScaleMode("squareroot"), 2);
    EXPECT_FALSE(parseScaleMode("Square"));
    EXPECT_EQ(parseClampMode("CLAMP_BOTH"), 3);
    EXPECT_EQ(parseDeadbandMode("off"), 2);
    EXPECT_EQ(scaleModeName(3), "ExponentialFilter");
    EXPECT_EQ(clampModeName(0), "No_Clamp");
    EXPECT_EQ(deadbandModeName(1), "Percent");
    EXPECT_EQ(conditioningPropertyNames().size(), 8u);
    // A bool is not a number, which is why linear scaling leaves true unchanged.
    EXPECT_FALSE(numericValue(TagValue(true)));
    EXPECT_EQ(numericValue(TagValue(std::int64_t{7})), 7.0);
}
