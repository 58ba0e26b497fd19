/*
 * Pins down how tag values compare and what a fresh sample and change record hold, then how
 * bracketed tag paths are split, normalised, classified and named. Each test walks through small
 * tables or single calls, with no state shared between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TagValuePrinter.h"
#include "core/TagPath.h"
#include "core/TagValue.h"

using namespace ostrel::core;

TEST(TagValue, DefaultsAndEquality) {
    // Read before the sample is built, so its default timestamp must fall between two clock
    // readings.
    Ticks before = nowTicks();
    TagSample s;
    EXPECT_EQ(s.value, TagValue(false));
    EXPECT_EQ(s.quality, TagQuality::Bad);
    EXPECT_GE(s.timestamp, before);
    EXPECT_LE(s.timestamp, nowTicks());

    TagChange ev{};
    EXPECT_EQ(ev.timestamp, 0);
    EXPECT_TRUE(ev.fullPath.empty() && ev.path.empty() && ev.provider.empty());
    EXPECT_FALSE(ev.qualityOnly || ev.commanded);

    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    struct Case { TagValue a, b; bool equal; };
    // Kind counts before number: int32 5 differs from int64 5. Within one kind NaN equals NaN,
    // unlike plain floating-point comparison.
    const Case cases[] = {
        {std::int32_t{5}, std::int64_t{5}, false},
        {fnan, fnan, true},
        {dnan, dnan, true},
        {fnan, dnan, false},
        {1.5f, 1.5, false},
        {0.0, -0.0, true},
        {std::string("a"), std::string("a"), true},
        {true, std::int32_t{1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
    // A literal must land in the string alternative, not turn into a bool through its pointer.
    EXPECT_EQ(TagValue("text").index(), 5u);
    EXPECT_TRUE(isNonFinite(TagValue(dnan)));
    EXPECT_TRUE(isNonFinite(TagValue(-std::numeric_limits<float>::infinity())));
    EXPECT_FALSE(isNonFinite(TagValue(std::int64_t{1})));
}

TEST(TagPath, ParseNormaliseAndClassify) {
    struct P { const char* text; bool ok; const char* provider; const char* path; };
    // The first ']' ends the provider, so "[a]b]c" gives "a" and "b]c"; both parts may be empty.
    const P parses[] = {
        {"[]", true, "", ""},       {"[", false, "", ""},           {"[abc", false, "", ""},
        {"Tank/Level", false, "", ""}, {"[a]b]c", true, "a", "b]c"}, {"[DEFAULT]x/y", true, "DEFAULT", "x/y"},
    };
    for (const auto& p : parses) {
        auto r = parseTagPath(p.text);
        ASSERT_EQ(r.has_value(), p.ok) << p.text;
        if (r) {
            EXPECT_EQ(r->provider, p.provider);
            EXPECT_EQ(r->path, p.path);
        }
    }
    // Only the provider is upper-cased; the path keeps its case.
    EXPECT_EQ(normalizeTagPath("[default]Tank/Level"), "[DEFAULT]Tank/Level");
    EXPECT_EQ(normalizeTagPath("Tank/Level"), "Tank/Level");
    EXPECT_EQ(normalizeTagPath("[x]Tank"), "[X]Tank");
    EXPECT_EQ(buildTagPath("plc1", "a/b"), "[plc1]a/b");
    EXPECT_TRUE(isSystemTagPath("[system]Uptime"));
    // Without brackets there is no provider to match.
    EXPECT_FALSE(isSystemTagPath("SYSTEM"));
    EXPECT_FALSE(isSystemTagPath("[SYSTEMX]a"));
    EXPECT_TRUE(isSystemProvider("System"));

    EXPECT_TRUE(isValidProviderName("plc-1_a"));
    for (const char* bad : {"", "a b", "caf\xc3\xa9", "a.b", "a/b", "[a]"}) EXPECT_FALSE(isValidProviderName(bad)) << bad;

    EXPECT_EQ(tagNameOf("[DEFAULT]Line/Speed"), "Speed");
    EXPECT_EQ(tagNameOf("[DEFAULT]Speed"), "Speed");
    EXPECT_EQ(tagNameOf("Speed"), "Speed");
    EXPECT_EQ(tagNameOf("[DEFAULT]Line/"), "");
}
