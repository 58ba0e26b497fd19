/*
 * Checks the value rules behind a tag write without a manager or database. checkWriteRange
 * converts a requested value to the type of the tag's current value and then applies optional
 * engineering limits; the tests compare the converted value, or the refusal's message and bound.
 * The last test covers the helpers that turn values into text or numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tagapi/WriteValues.h"

using namespace ostrel;
using namespace ostrel::api;
using ostrel::core::TagSample;
using ostrel::core::TagValue;

namespace {

// Wraps a bare value as a good-quality sample, since checkWriteRange takes the tag's type from its
// current sample.
TagSample of(TagValue v) { return TagSample{std::move(v), ostrel::core::TagQuality::Good, 0}; }

}  // namespace

TEST(WriteValues, CoercionToTheTagsTypeAndItsRange) {
    struct Case {
        TagValue current;
        TagValue requested;
        bool ok;
        TagValue written;  // when ok
        std::string message;  // when refused
    };
    // Text is treated differently by type: a bool tag trims blanks and ignores case, while an int
    // tag refuses " 5" but takes "+5". A number must fit without loss, so 12.0 becomes 12 and 12.5
    // is refused. 3000000000 is whole but above the int maximum of 2147483647, so it gets the
    // range message instead of the type message.
    const std::vector<Case> cases = {
        {false, std::string("TRUE "), true, true, ""},
        {false, std::string(" false\t"), true, false, ""},
        {false, 1.0, true, true, ""},
        {false, 2, false, {}, "Tag '[DEFAULT]T' is a bool tag; 2 is not a valid bool value"},
        {std::int32_t(0), 12.0, true, std::int32_t(12), ""},
        {std::int32_t(0), 12.5, false, {}, "Tag '[DEFAULT]T' is a int tag; 12.500000 is not a valid int value"},
        {std::int32_t(0), std::int64_t(3000000000), false, {},
         "Tag '[DEFAULT]T': 3000000000 is out of range for an int tag"},
        {std::int32_t(0), std::string("+5"), true, std::int32_t(5), ""},
        {std::int32_t(0), std::string(" 5"), false, {}, "Tag '[DEFAULT]T' is a int tag; ' 5' is not a valid int value"},
        {std::int64_t(0), std::string("1e3"), true, std::int64_t(1000), ""},
        {std::int64_t(0), std::string("0x10"), false, {},
         "Tag '[DEFAULT]T' is a int64 tag; '0x10' is not a valid int64 value"},
        {0.0f, 1e39, false, {}, "Tag '[DEFAULT]T': 999999999999999939709166371603178586112.000000 is out of range for a float tag"},
        {0.0f, std::string("abc"), false, {}, "Tag '[DEFAULT]T' is a float tag; 'abc' is not a valid float value"},
        {0.0, std::numeric_limits<double>::infinity(), false, {},
         "Tag '[DEFAULT]T' is a double tag; inf is not a valid double value"},
        {std::string(), 42, true, std::string("42"), ""},
        {std::string(), 0.1, true, std::string("0.1"), ""},
        {std::string(), true, false, {}, "Tag '[DEFAULT]T' is a string tag; true is not a valid string value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tagJsonValue(c.requested) + " to a " + api::tagValueTypeName(c.current) + " tag");
        // No limits are passed, so any refusal here comes from the conversion alone.
        const auto check = checkWriteRange(c.requested, of(c.current), "[DEFAULT]T", std::nullopt, std::nullopt);
        EXPECT_EQ(check.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(check.value, c.written);
        } else {
            EXPECT_EQ(check.message, c.message);
            // An empty bound tells a conversion failure from a value outside the engineering
            // limits.
            EXPECT_TRUE(check.bound.empty());
        }
    }
}

TEST(WriteValues, EngineeringLimitsAreInclusiveAndReportTheBound) {
    const auto at = [](double v) { return checkWriteRange(TagValue(v), of(0.0), "[DEFAULT]L", 0.0, 100.0); };
    // The limits are 0 and 100. Exactly 100 and exactly 0 pass, while 100.5 and -0.1 fail with the
    // bound they crossed.
    EXPECT_TRUE(at(100).ok);
    EXPECT_TRUE(at(0).ok);
    const auto high = at(100.5);
    EXPECT_EQ(high.code, "E_RANGE");
    EXPECT_EQ(high.bound, "high");
    EXPECT_EQ(high.limit, 100);
    EXPECT_EQ(high.attempted, 100.5);
    EXPECT_EQ(high.message, "Tag '[DEFAULT]L': 100.500000 is above EngHigh (100.000000)");
    const auto low = at(-0.1);
    EXPECT_EQ(low.bound, "low");
    EXPECT_EQ(low.message, "Tag '[DEFAULT]L': -0.100000 is below EngLow (0.000000)");
}

TEST(WriteValues, TextForms) {
    EXPECT_EQ(tagJsonValue(1.5), "1.500000");
    EXPECT_EQ(tagJsonValue(std::int64_t(-7)), "-7");
    EXPECT_EQ(tagJsonValue(std::string("a b")), "a b");
    // The quotes mark text in messages, whereas tagJsonValue returns the same kind of value bare.
    EXPECT_EQ(describeWriteValue(TagValue(std::string("abc"))), "'abc'");
    EXPECT_EQ(describeWriteValue(TagValue(true)), "true");
    EXPECT_EQ(api::tagValueTypeName(TagValue(std::int32_t(1))), std::string("int"));
    // The smallest int64 has a magnitude one above the largest positive value, so reading the
    // digits first as a positive int64 and negating them would overflow.
    const auto n = tagValueAsNumber(TagValue(std::string("-9223372036854775808")));
    EXPECT_TRUE(n.ok && n.integral);
    EXPECT_EQ(n.integer, std::numeric_limits<std::int64_t>::min());
    // A sign without digits is no number, and neither is NaN, even though NaN already has a
    // floating-point type.
    EXPECT_FALSE(tagValueAsNumber(TagValue(std::string("+"))).ok);
    EXPECT_FALSE(tagValueAsNumber(TagValue(std::nan(""))).ok);
}
