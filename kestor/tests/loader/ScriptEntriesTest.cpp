#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loader/ScriptEntries.h"

using namespace ostrel::loader;
using ostrel::scripting::ScriptTrigger;
using nlohmann::json;

namespace {

struct LoadedScripts {
    bool kept;
    ScriptTrigger trigger;
    std::string triggerTag;
    int64_t intervalMs;
};

LoadedScripts parse(const json& entry) {
    auto def = parseScriptEntry(entry, entry.is_object() ? entry.value("name", std::string("s")) : "s");
    if (!def) return {false, ScriptTrigger::Startup, "", 0};
    return {true, def->trigger, def->triggerTag, def->intervalMs};
}

}  // namespace

TEST(ScriptEntries, EachEntryIsCheckedOrSkipped) {
    struct Case {
        json entry;
        LoadedScripts want;
    };
    const std::vector<Case> cases = {
        {{{"name", "s"}, {"body", "x=1"}}, {true, ScriptTrigger::Startup, "", 0}},
        {{{"name", "s"}, {"type", "tagChange"}, {"triggerTag", "[default]Motor/Speed"}, {"body", "x"}},
         {true, ScriptTrigger::TagChange, "[DEFAULT]Motor/Speed", 0}},
        {{{"name", "s"}, {"type", "tagChange"}, {"triggerTag", "Motor/Speed"}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"type", "tagChange"}, {"triggerTag", "[default]"}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"type", "timer"}, {"intervalSeconds", 0.0004}, {"body", "x"}},
         {true, ScriptTrigger::Timer, "", 1}},
        {{{"name", "s"}, {"type", "scheduled"}, {"intervalSeconds", 2.5}, {"body", "x"}},
         {true, ScriptTrigger::Timer, "", 2500}},
        {{{"name", "s"}, {"type", "timer"}, {"body", "x"}}, {true, ScriptTrigger::Timer, "", 60000}},
        {{{"name", "s"}, {"type", "timer"}, {"intervalSeconds", "5"}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"type", "timer"}, {"intervalSeconds", -1}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"type", "message"}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"type", "weird"}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"type", 3}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"enabled", "false"}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"kind", "node"}}, {false}},
        {{{"name", "s"}, {"kind", "other"}, {"body", "x"}}, {false}},
        {{{"name", "s"}, {"body", ""}}, {false}},
        {{{"name", ""}, {"body", "x"}}, {false}},
        {json::array(), {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        const LoadedScripts got = parse(c.entry);
        EXPECT_EQ(got.kept, c.want.kept);
        if (!got.kept || !c.want.kept) continue;
        EXPECT_EQ(got.trigger, c.want.trigger);
        EXPECT_EQ(got.triggerTag, c.want.triggerTag);
        EXPECT_EQ(got.intervalMs, c.want.intervalMs);
    }
    auto both = parseScriptEntry({{"name", "s"}, {"body", "b"}, {"scriptPath", "p.py"}}, "s");
    EXPECT_EQ(both->source, "b");
    EXPECT_EQ(both->scriptPath, "");
    auto path = parseScriptEntry({{"name", "s"}, {"body", ""}, {"scriptPath", "p.py"}}, "s");
    EXPECT_EQ(path->scriptPath, "p.py");
    EXPECT_FALSE(parseScriptEntry({{"name", "s"}, {"enabled", false}, {"body", "b"}}, "s")->enabled);
}

TEST(ScriptEntries, DocumentScriptsAndProjectScripts) {
    const json doc = json::parse(R"({
      "scripts": [{"name": "alarm", "body": "a"}, {"name": "alarm", "body": "b"}],
      "projects": [
        {"name": "Line2", "scripts": [{"name": "alarm", "body": "c"}],
         "projectScripts": [{"name": "util", "body": "def f(): pass"}, {"name": "empty", "body": ""}]},
        {"scripts": [{"name": "x", "body": "d"}]},
        {"name": "Obj", "scripts": {"name": "x"}},
        "not an object"
      ]})");
    auto scripts = loadScripts(doc);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].name, "alarm");
    EXPECT_EQ(scripts[0].source, "a");
    EXPECT_EQ(scripts[1].name, "Line2/alarm");

    auto project = loadProjectScripts(doc);
    ASSERT_EQ(project.size(), 1u);
    EXPECT_EQ(project[0].first, "util");

    EXPECT_THROW(loadProjectScripts(json::parse(R"({"projects":[{"projectScripts":["text"]}]})")),
                 nlohmann::json::type_error);
    EXPECT_TRUE(loadScripts(json::array()).empty());
    EXPECT_TRUE(loadScripts(json::parse(R"({"scripts": {}})")).empty());
}
