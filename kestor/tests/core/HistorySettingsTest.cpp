/*
 * Checks how history options are read from JSON and how the connection a tag records to is chosen
 * from them. The tests are mostly tables of input and expected result, run against free functions,
 * so the rows do not build on each other. Error texts are compared whole, so rewording a message
 * breaks a row here.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/HistorySettings.h"

using namespace ostrel::core;
using nlohmann::json;

TEST(HistorySettings, ConnectionNames) {
    using Names = std::vector<std::string>;
    // A missing or empty connection list stands for the one name "default". An array as the
    // document, or a list with no usable entry, gives no names at all, so [] under "connections"
    // yields "default" while [{}, 4, {"name":""}] yields nothing.
    const std::pair<const char*, Names> cases[] = {
        {R"({})", {"default"}},
        {R"([])", {}},
        {R"({"historian":5})", {"default"}},
        {R"({"historian":{"connections":[]}})", {"default"}},
        {R"({"historian":{"connections":{}}})", {"default"}},
        {R"({"historian":{"connections":[{"name":"a"},{"name":"b"}]}})", {"a", "b"}},
        {R"({"historian":{"connections":[{}, 4, {"name":""}]}})", {}},
    };
    for (const auto& [doc, names] : cases) EXPECT_EQ(historianConnectionNames(json::parse(doc)), names) << doc;
}

TEST(HistorySettings, ReadsHistoryEnabled) {
    EXPECT_EQ(readHistoryEnabled(json{{"historyEnabled", true}}), true);
    // A value of the wrong type reads as not set; only the second function tells it apart from a
    // missing one. Null counts as missing, not as a wrong type.
    EXPECT_EQ(readHistoryEnabled(json{{"historyEnabled", "yes"}}), std::nullopt);
    EXPECT_TRUE(hasNonBooleanHistoryEnabled(json{{"historyEnabled", "true"}}));
    EXPECT_TRUE(hasNonBooleanHistoryEnabled(json{{"historyEnabled", 1}}));
    EXPECT_EQ(readHistoryEnabled(json{{"historyEnabled", nullptr}}), std::nullopt);
    EXPECT_FALSE(hasNonBooleanHistoryEnabled(json{{"historyEnabled", nullptr}}));
    EXPECT_FALSE(hasNonBooleanHistoryEnabled(json::array()));
}

TEST(HistorySettings, HeartbeatInterval) {
    struct Case { json value; const char* error; std::int64_t read; };
    // The upper bound is checked before wholeness: 604800.5 breaks both rules and gets the range
    // message. 60.0 has no fraction and passes as 60. A refused value reads as 0, the same as off.
    const Case cases[] = {
        {0, "", 0},
        {604800, "", 604800},
        {60.0, "", 60},
        {nullptr, "", 0},
        {-1, "historyMaxIntervalSec must not be negative (0 turns it off)", 0},
        {604801, "historyMaxIntervalSec must be at most 604800 (7 days)", 0},
        {604800.5, "historyMaxIntervalSec must be at most 604800 (7 days)", 0},
        {2.5, "historyMaxIntervalSec must be a whole number of seconds", 0},
        {"60", "historyMaxIntervalSec must be a number of seconds", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkHistoryMaxIntervalSec(c.value), c.error) << c.value;
        EXPECT_EQ(readHistoryMaxIntervalSec(json{{"historyMaxIntervalSec", c.value}}), c.read) << c.value;
    }
    EXPECT_EQ(readHistoryMaxIntervalSec(json::object()), 0);
}

TEST(HistorySettings, ResolvesTheRecordingConnection) {
    using Names = std::vector<std::string>;
    struct Case { std::optional<bool> enabled; const char* own; const char* def; Names names; bool ok; const char* conn; const char* error; };
    // An explicit true with nothing named falls back to the configured connection only if there is
    // exactly one. A named connection is enough without the switch, and is not looked up in the
    // list: "archive" passes although only "a" is configured.
    const Case cases[] = {
        {true, "", "", {"default"}, true, "default", ""},
        {true, "", "", {"a", "b"}, false, "", "historyEnabled requires historyConnection; configured connections: [a, b]"},
        {true, "", "", {}, false, "", "historyEnabled requires historyConnection; configured connections: []"},
        {std::nullopt, "archive", "", {"a"}, true, "archive", ""},
        {false, "archive", "", {"a"}, true, "", ""},
        {std::nullopt, "", "plant", {"a", "b"}, true, "plant", ""},
        {std::nullopt, "", "", {"a"}, true, "", ""},
        {true, "", "plant", {"a", "b"}, true, "plant", ""},
    };
    for (const auto& c : cases) {
        auto r = validateHistorySettings(c.enabled, c.own, c.def, c.names);
        EXPECT_EQ(r.ok, c.ok) << c.own << "/" << c.def;
        EXPECT_EQ(r.connection, c.conn) << c.own << "/" << c.def;
        EXPECT_EQ(r.error, c.error) << c.own << "/" << c.def;
    }
}
