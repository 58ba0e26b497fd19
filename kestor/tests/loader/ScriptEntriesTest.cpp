/*
 * Runs script entries through the loader one at a time and as whole documents, and checks which
 * are kept, with what trigger, interval and source. Single entries go through a helper that
 * flattens the result for a table of cases. The document tests add what depends on neighbours:
 * project prefixes, duplicates and order. Where an entry is dropped, a log capture set up before
 * the call shows the reason given, and that names taken from the document cannot break a log line.
 */
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loader/ScriptEntries.h"
#include "support/LogCapture.h"

using namespace ostrel::loader;
using ostrel::scripting::ScriptTrigger;
using nlohmann::json;

namespace {

// The fields of a parsed script that the case table compares. A skipped entry has kept false, and
// its other fields are fillers that carry no meaning.
struct LoadedScripts {
    bool kept;
    ScriptTrigger trigger;
    std::string triggerTag;
    int64_t intervalMs;
};

// Passes the entry's own name along as the loader would know it. The is_object test must come
// first, because value() throws on a JSON array, and the array case is meant to reach
// parseScriptEntry.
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
    // Intervals are given in seconds and kept in milliseconds: 2.5 becomes 2500, a missing one
    // becomes 60000, and 0.0004 (0.4 ms) is raised to 1 so that a timer never gets a period of
    // zero. 9.3e15 seconds would be 9.3e18 ms, just above the int64 limit of about 9.22e18, so it
    // is held at the maximum. "scheduled" is a second spelling of the timer type.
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
        // Beyond the 64-bit range of milliseconds: the longest period, not a wrapped one.
        {{{"name", "s"}, {"type", "timer"}, {"intervalSeconds", 1e300}, {"body", "x"}},
         {true, ScriptTrigger::Timer, "", std::numeric_limits<int64_t>::max()}},
        {{{"name", "s"}, {"type", "timer"}, {"intervalSeconds", 9.3e15}, {"body", "x"}},
         {true, ScriptTrigger::Timer, "", std::numeric_limits<int64_t>::max()}},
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
        // Names the failing entry in the test output, since the rows share the same assertions.
        SCOPED_TRACE(c.entry.dump());
        const LoadedScripts got = parse(c.entry);
        EXPECT_EQ(got.kept, c.want.kept);
        // A skipped entry has no trigger or interval to compare, so the remaining checks apply
        // when both sides say kept.
        if (!got.kept || !c.want.kept) continue;
        EXPECT_EQ(got.trigger, c.want.trigger);
        EXPECT_EQ(got.triggerTag, c.want.triggerTag);
        EXPECT_EQ(got.intervalMs, c.want.intervalMs);
    }
    // A body that is not empty wins and the path is cleared, so a script has one source; with an
    // empty body the path is used instead.
    auto both = parseScriptEntry({{"name", "s"}, {"body", "b"}, {"scriptPath", "p.py"}}, "s");
    EXPECT_EQ(both->source, "b");
    EXPECT_EQ(both->scriptPath, "");
    auto path = parseScriptEntry({{"name", "s"}, {"body", ""}, {"scriptPath", "p.py"}}, "s");
    EXPECT_EQ(path->scriptPath, "p.py");
    EXPECT_FALSE(parseScriptEntry({{"name", "s"}, {"enabled", false}, {"body", "b"}}, "s")->enabled);
}

TEST(ScriptEntries, DocumentScriptsAndProjectScripts) {
    // The second document-level "alarm" is a duplicate and drops out, so source "a" stays. The one
    // in Line2 gets the project prefix and therefore does not clash. The script of the nameless
    // project, the object-valued "scripts" and the bare string add nothing.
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
    // "empty" has no body and is left out, which leaves "util", under its plain name with no
    // project prefix.
    ASSERT_EQ(project.size(), 1u);
    EXPECT_EQ(project[0].first, "util");

    // Project scripts are stricter about their elements: a text element throws, whereas a
    // "scripts" value that is no array gives an empty list.
    EXPECT_THROW(loadProjectScripts(json::parse(R"({"projects":[{"projectScripts":["text"]}]})")),
                 nlohmann::json::type_error);
    EXPECT_TRUE(loadScripts(json::array()).empty());
    EXPECT_TRUE(loadScripts(json::parse(R"({"scripts": {}})")).empty());
}

TEST(ScriptEntries, NodeScriptsCompileWithTheirTriggerAndNameOrAreSkippedWithTheReason) {
    LogCapture log;
    const json start = {{"id", "s"}, {"type", "start"}};
    const json hello = {{"id", "l"}, {"type", "log"}, {"props", {{"message", "hi"}}}};
    const json graph = {{"nodes", {start, hello}}, {"edges", {{{"fromNode", "s"}, {"toNode", "l"}}}}};
    json malformed = graph;
    // A text coordinate makes reading the graph throw a JSON type error. The loader has to turn
    // that into a warning for this one script and go on with the next.
    malformed["nodes"][1]["y"] = "top";
    // Of the four scripts, Broken fails to read and Empty has no start node, so it compiles to
    // nothing. Tick and Text remain, in document order.
    const json doc = {{"projects", {{{"name", "p1"},
                                      {"scripts", {{{"name", "Broken"}, {"kind", "node"}, {"graph", malformed}},
                                                   {{"name", "Tick"}, {"type", "timer"}, {"kind", "node"}, {"graph", graph}},
                                                   {{"name", "Empty"}, {"kind", "node"}, {"graph", {{"nodes", {hello}}}}},
                                                   {{"name", "Text"}, {"body", "x = 1"}}}}}}}};
    const auto scripts = loadScripts(doc);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].name, "p1/Tick");
    EXPECT_EQ(scripts[0].trigger, ScriptTrigger::Timer);
    EXPECT_NE(scripts[0].source.find("# p1/Tick\n# Scheduled \u2014 generated from a node graph by Kestor\n"), std::string::npos);
    // The timer trigger decides the function name on_tick, and the closing call is what runs it
    // when the script is executed.
    EXPECT_NE(scripts[0].source.find("def on_tick():\n    ostrel.log_info(f\"hi\")\n\non_tick()\n"), std::string::npos);
    EXPECT_EQ(scripts[1].name, "p1/Text");
    EXPECT_TRUE(log.has("info [ConfigLoader] Compiled node script 'p1/Tick' to Python"));
    EXPECT_EQ(log.countContaining("[ConfigLoader] Skipping node script 'p1/Broken': its graph cannot be read: "
                                  "[json.exception.type_error.302] type must be number, but is string"),
              1);
    EXPECT_TRUE(log.has("warning [ConfigLoader] Node script 'p1/Empty' compiled to empty source; skipping"));
    // An absent graph is reported apart from one that compiles to nothing.
    EXPECT_FALSE(parseScriptEntry({{"name", "s"}, {"kind", "node"}}, "s"));
    EXPECT_TRUE(log.has("warning [ConfigLoader] Skipping node script 's' with no graph"));
}

TEST(ScriptEntries, NamesAndTypesFromTheProjectReachTheLogEscaped) {
    // Written raw, the newline would split one log entry in two, the second half looking like an
    // error entry of its own.
    const std::string evil = "x\n[error] forged";
    const json entries[] = {
        {{"name", evil}, {"enabled", "yes"}, {"body", "x"}},
        {{"name", evil}, {"type", evil}, {"body", "x"}},
        {{"name", "s"}, {"type", "tagChange"}, {"triggerTag", evil}, {"body", "x"}},
        {{"name", evil}, {"type", "message"}, {"body", "x"}},
        {{"name", evil}, {"kind", evil}, {"body", "x"}},
        {{"name", evil}, {"kind", "node"}},
        {{"name", evil}, {"kind", "node"}, {"graph", {{"nodes", json::array()}}}},
        {{"name", evil}, {"body", ""}},
    };
    LogCapture log;
    for (const auto& entry : entries) EXPECT_FALSE(parseScriptEntry(entry, entry["name"].get<std::string>())) << entry.dump();
    (void)loadScripts({{"projects", {{{"name", evil}, {"scripts", json::object()}}}},
                       {"scripts", {{{"name", evil}, {"body", "a"}}, {{"name", evil}, {"body", "b"}}}}});
    // Ten is the eight entries of the loop plus two from loadScripts: the project whose "scripts"
    // is an object, and the repeated script name. The doubled backslash matches the escaped form,
    // a backslash followed by n.
    EXPECT_GE(log.countContaining("x\\n[error] forged"), 10);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}
