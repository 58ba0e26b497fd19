#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/BoundedJson.h"

using nlohmann::json;
using ostrel::platform::dumpWithin;

// The text is the library's own dump, up to the cap exactly; one byte more gives none.
TEST(BoundedJson, DumpWithinGivesTheDumpUpToTheCap) {
    const json value = {{"a", {1, 2}}, {"b", "\xC3\xBC"}};
    struct Case {
        int indent;
        std::size_t spare;  // cap beyond the dump's length
    };
    const Case cases[] = {{-1, 0}, {-1, 5}, {2, 0}, {4, 100}};
    for (const auto& c : cases) {
        const std::string expected = value.dump(c.indent, ' ', false, json::error_handler_t::strict);
        SCOPED_TRACE(expected);
        EXPECT_EQ(dumpWithin(value, c.indent, expected.size() + c.spare, json::error_handler_t::strict), expected);
        EXPECT_EQ(dumpWithin(value, c.indent, expected.size() - 1, json::error_handler_t::strict), std::nullopt);
    }
    EXPECT_EQ(dumpWithin(json("x\xFF"), -1, 100, json::error_handler_t::replace), "\"x\xEF\xBF\xBD\"");
    EXPECT_THROW(dumpWithin(json("x\xFF"), -1, 100, json::error_handler_t::strict), json::type_error);
}

// Nesting multiplies what indenting writes: a value of a few kilobytes past a megabyte is
// refused without the megabyte being made.
TEST(BoundedJson, DumpWithinStopsADeeplyIndentedValue) {
    json deep = json::array();
    for (int i = 0; i < 2000; ++i) deep.push_back(0);
    for (int level = 0; level < 500; ++level) deep = json::array({std::move(deep)});
    ASSERT_LT(deep.dump().size(), 8192u);
    EXPECT_EQ(dumpWithin(deep, 2, 1024 * 1024, json::error_handler_t::strict), std::nullopt);
    EXPECT_TRUE(dumpWithin(deep, -1, 1024 * 1024, json::error_handler_t::strict).has_value());
}
