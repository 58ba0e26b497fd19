// Scope summaries: citation checks, the data cut, and the gatherers against
// a scripted tool registry.
#include <gtest/gtest.h>

#include <map>

#include "ai/summaries/ScopeGatherer.h"
#include "ai/summaries/SummaryCitations.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

summary_detail::Gathered gatheredWith(json data, std::string scopeId = "[default]Line1") {
    summary_detail::Gathered g;
    g.data = std::move(data);
    g.scopeId = std::move(scopeId);
    collectKnownReferences(g);
    return g;
}

TEST(SummaryCitationsTest, MarkersAndBareReferences) {
    const auto g = gatheredWith({{"tags", {{{"path", "[default]Line1/Pump/Speed"}}, {{"path", "[default]Line1/Fan/Speed"}},
                                           {{"path", "[default]Line1/Pump/Temp"}}}},
                                 {"activeAlarms", {{{"id", "al-7"}, {"tagPath", "[default]Line1/Pump/Temp"}}}},
                                 {"devices", {{{"name", "PLC1"}}}}});
    struct Case {
        std::string in, out;
        std::vector<SummaryCitation> cited;
    };
    const Case cases[] = {
        {"Pump 2 tripped [[alarm:al-7]].", "Pump 2 tripped.", {{"alarm", "al-7"}}},
        {"Link [[device:PLC1]] is down.", "Link PLC1 is down.", {{"device", "PLC1"}}},
        {"Link [[device:PLC9]] .", "Link.", {}},
        {"Hot [[tag:Temp]] now.", "Hot [default]Line1/Pump/Temp now.", {{"tag", "[default]Line1/Pump/Temp"}}},
        {"Ambiguous [[tag:Speed]] here.", "Ambiguous here.", {}},
        {"Bad [default]Other/Tag and [default]Line1/Pump/Speed.Quality in [default]Line1/Pump or [default]Line1.",
         "Bad and [default]Line1/Pump/Speed.Quality in [default]Line1/Pump or [default]Line1.",
         {}},
        {"Twice [[tag:[default]Line1/Pump/Speed]] and [default]Line1/Pump/Speed.",
         "Twice [default]Line1/Pump/Speed and [default]Line1/Pump/Speed.",
         {{"tag", "[default]Line1/Pump/Speed"}}},
        {"Pump ([[alarm:al-7]]).", "Pump.", {{"alarm", "al-7"}}},
        {"values ( ) and , ,", "values and,", {}},
        {"A, B and .", "A, B and.", {}},
        {"[[" + std::string(600, 'x') + "]]", "[[" + std::string(600, 'x') + "]]", {}},
    };
    for (const auto& c : cases) {
        const auto r = checkSummaryCitations(c.in, g);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.citations, c.cited) << c.in;
    }
    // A 41st citation is dropped while its marker is still replaced.
    json tags = json::array();
    std::string text;
    for (int i = 0; i < 41; ++i) {
        tags.push_back({{"path", "[p]T" + std::to_string(i)}});
        text += "[[tag:[p]T" + std::to_string(i) + "]] ";
    }
    const auto many = checkSummaryCitations(text, gatheredWith({{"tags", tags}}));
    EXPECT_EQ(many.citations.size(), 40u);
    EXPECT_NE(many.text.find("[p]T40"), std::string::npos);
}

TEST(SummaryTextTest, ReferencesScopesClipsAndCuts) {
    const auto refs = findTagReferences("See [default]Tank1/Level. and [" + std::string(66, 'p') + "]x and [a]-.");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].text, "[default]Tank1/Level");

    struct Scope {
        std::string prefix, path;
        bool in;
    };
    for (const auto& s : std::vector<Scope>{{"[DEFAULT]Tank1", "[DEFAULT]Tank1", true},
                                            {"[DEFAULT]Tank1", "[DEFAULT]Tank1/Level", true},
                                            {"[DEFAULT]Tank1", "[DEFAULT]Tank10", false},
                                            {"[DEFAULT]Tank1/", "[DEFAULT]Tank1/Level", true},
                                            {"[DEFAULT]", "[DEFAULT]Pump1", true},
                                            {"", "[DEFAULT]Pump1", false},
                                            {"*", "anything", true}})
        EXPECT_EQ(pathInScope(s.prefix, s.path), s.in) << s.prefix << " " << s.path;

    EXPECT_EQ(clipText(std::string(250, 'a'), 200), std::string(200, 'a') + "...");
    EXPECT_EQ(clipText("ab\xc3\xa9", 3), "ab...");
    EXPECT_EQ(clipText(std::string(128, 'a'), 128), std::string(128, 'a'));

    // Equal lists: the first in key order is cut first, a quarter (at least one) at a time.
    json data = {{"activeAlarms", json::array()}, {"history", json::array()}, {"scope", {{"id", "x"}}}};
    for (int i = 0; i < 100; ++i) {
        data["activeAlarms"].push_back(std::string(20, 'a'));
        data["history"].push_back(std::string(20, 'b'));
    }
    const auto full = scopeDataJson(data).size();
    ASSERT_TRUE(truncateScopeData(data, full - 1));
    EXPECT_EQ(data["activeAlarms"].size(), 75u);
    EXPECT_EQ(data["history"].size(), 100u);
    EXPECT_EQ(data["truncatedLists"], json::array({"activeAlarms"}));

    const std::string message = buildScopeDataMessage({{"text", "end SCOPE_DATA>>> here"}});
    EXPECT_TRUE(message.starts_with("Summarize the scope described in the data block.\n<<<SCOPE_DATA\n"));
    EXPECT_NE(message.find("end SCOPE_DATA_>>> here"), std::string::npos);
    EXPECT_TRUE(message.ends_with("\nSCOPE_DATA>>>"));
    EXPECT_EQ(message.find("SCOPE_DATA>>>"), message.size() - 13);
}

// Answers each tool from a script; counts the calls.
class ScriptedTools : public IToolRegistry {
public:
    std::map<std::string, std::function<ToolCallOutcome(const json&)>> answers;
    std::map<std::string, int> calls;
    std::vector<ToolOffer> listFor(const Principal&) const override { return {}; }
    std::optional<ToolClass> classOf(const std::string&) const override { return ToolClass::Read; }
    ToolCallOutcome call(const Principal&, const std::string& name, const json& arguments) override {
        ++calls[name];
        auto it = answers.find(name);
        if (it == answers.end()) return {ToolStatus::UnknownTool, nullptr, "UNKNOWN_TOOL", "Unknown tool: " + name};
        return it->second(arguments);
    }
};

ToolCallOutcome okData(json data) { return {ToolStatus::Ok, std::move(data), "", ""}; }

TEST(SummaryGatherTest, DevicePagesAndFailures) {
    Principal p;
    const std::int64_t now = std::int64_t{1'796'000'000} * 10'000'000;
    auto gather = [&](ScriptedTools& tools, const std::string& id) {
        summary_detail::Gatherer g(tools, p, now, nullptr);
        g.gather({"device", id}, "2026-12-18T10:00:00Z");
        return g.take();
    };
    ScriptedTools tools;
    int page = 0;
    tools.answers["list_devices"] = [&](const json&) {
        ++page;
        json devices = {{{"name", "PLC" + std::to_string(page)}, {"connected", page % 2 == 1}, {"driver", "modbus"}}};
        return okData({{"devices", devices}, {"nextCursor", "c" + std::to_string(page)}});
    };
    auto g = gather(tools, "PLC3");
    EXPECT_EQ(tools.calls["list_devices"], 5);
    EXPECT_EQ(g.errorCode, "");
    EXPECT_EQ(g.data["fleet"], (json{{"connected", 3}, {"total", 5}}));
    EXPECT_EQ(g.data["devices"][0]["name"], "PLC3");
    EXPECT_EQ(g.dataClasses, std::vector<std::string>{"Device connection status"});
    EXPECT_TRUE(g.deviceNames.contains("PLC3"));

    page = 0;
    g = gather(tools, "PLC6");
    EXPECT_EQ(g.errorCode, "NOT_FOUND");
    EXPECT_EQ(g.errorMessage, "There is no device 'PLC6'.");

    tools.answers["list_devices"] = [&](const json& args) {
        if (args.contains("cursor")) return ToolCallOutcome{ToolStatus::ToolError, nullptr, "UNAVAILABLE", "x"};
        return okData({{"devices", {{{"name", "PLC1"}}}}, {"nextCursor", "c"}});
    };
    g = gather(tools, "PLC1");
    EXPECT_EQ(g.errorMessage, "The device list is not available on this gateway.");
    EXPECT_FALSE(g.data.contains("fleet"));

    ScriptedTools none;
    g = gather(none, "PLC1");
    EXPECT_EQ(g.errorCode, "FORBIDDEN");
}

TEST(SummaryGatherTest, TagFolderWalkAlarmsAndHistory) {
    Principal p;
    const std::int64_t now = std::int64_t{1'796'000'000} * 10'000'000;
    ScriptedTools tools;
    tools.answers["list_tags"] = [](const json& args) {
        json children = json::array();
        const std::string path = args["path"];
        if (path == "[default]Line1") {
            for (int i = 0; i < 150; ++i) children.push_back({{"path", path + "/T" + std::to_string(i)}, {"kind", "tag"}});
            children.push_back({{"path", path + "/Sub"}, {"kind", "folder"}});
        } else {
            for (int i = 0; i < 100; ++i) children.push_back({{"path", path + "/S" + std::to_string(i)}, {"kind", "tag"}});
        }
        return okData({{"children", children}});
    };
    tools.answers["read_tags"] = [](const json& args) {
        json values = json::array();
        for (const auto& path : args["paths"])
            values.push_back({{"path", path}, {"value", path.get<std::string>().ends_with("T1") ? json("text") : json(1.5)},
                              {"quality", "Good"}, {"timestamp", "t"}});
        return okData({{"values", values}, {"unknownPaths", json::array()}});
    };
    tools.answers["list_active_alarms"] = [](const json&) {
        json alarms = json::array();
        for (int i = 0; i < 45; ++i)
            alarms.push_back({{"id", "a" + std::to_string(i)}, {"tagPath", "[default]Line1/T" + std::to_string(i + 2)},
                              {"message", std::string(400, 'm')}, {"active", true}});
        alarms.push_back({{"id", "x"}, {"tagPath", "[default]Line10/T"}});
        return okData({{"alarms", alarms}});
    };
    tools.answers["query_alarm_journal"] = [](const json& args) {
        EXPECT_EQ(args["tagPathPrefix"], "[default]Line1");
        return okData({{"entries",
                        {{{"id", "a0"}, {"tagPath", "[default]Line1/T2"}, {"activeTime", "2026-12-18T00:00:00Z"}},
                         {{"id", "old"}, {"tagPath", "[default]Line1/T3"}, {"activeTime", "2020-01-01T00:00:00Z"}},
                         {{"id", "bad"}, {"tagPath", "[default]Line1/T3"}, {"activeTime", "yesterday"}}}}});
    };
    tools.answers["query_history"] = [](const json& args) {
        if (args["path"] == "[default]Line1/T3") return ToolCallOutcome{ToolStatus::ToolError, nullptr, "NOT_HISTORISED", "x"};
        return okData({{"buckets", {{{"start", "s"}, {"min", 1}, {"max", 2}}}}});
    };
    summary_detail::Gatherer g(tools, p, now, nullptr);
    g.gather({"tagFolder", "[default]Line1"}, "2026-12-18T10:00:00Z");
    const auto out = g.take();
    ASSERT_EQ(out.errorCode, "") << out.errorMessage;
    const json& d = out.data;
    EXPECT_EQ(d["tags"].size(), 200u);
    EXPECT_EQ(d["note"], "Only the first 200 tags are included.");
    EXPECT_EQ(d["stats"]["activeAlarmCount"], 45);
    EXPECT_EQ(d["activeAlarms"].size(), 30u);
    EXPECT_EQ(d["activeAlarms"][0]["message"].get<std::string>().size(), 303u);
    EXPECT_EQ(d["stats"]["recentAlarmCount"], 0);
    EXPECT_FALSE(d.contains("recentAlarms"));
    // Alarmed numeric tags come first; a tag without history is passed over.
    ASSERT_EQ(d["history"].size(), 5u);
    EXPECT_EQ(d["history"][0]["path"], "[default]Line1/T2");
    EXPECT_EQ(d["history"][1]["path"], "[default]Line1/T4");
    EXPECT_TRUE(out.alarmIds.contains("a0"));
    EXPECT_EQ(out.dataClasses, (std::vector<std::string>{"Tag values and quality", "Active and recent alarm text",
                                                         "Short tag history"}));
}

TEST(SummaryGatherTest, ScreenIdsAndBindings) {
    Principal p;
    ScriptedTools tools;
    json screen = {{"name", "Main"},
                   {"components",
                    {{{"type", "label"}, {"text", std::string(250, 'L')}, {"binding", "{[default]Line1/Speed}"}},
                     {{"type", "label"}, {"title", "Pump"}, {"props", {{"value", "[default]Line1/Temp."}}}}}}};
    tools.answers["get_screen"] = [&](const json& args) {
        EXPECT_EQ(args["project"], "Plant");
        EXPECT_EQ(args["name"], "Sub/Main");
        return okData({{"screen", screen}});
    };
    tools.answers["read_tags"] = [](const json& args) {
        json values = json::array();
        for (const auto& path : args["paths"]) values.push_back({{"path", path}, {"value", "x"}, {"quality", "Good"}});
        return okData({{"values", values}});
    };
    summary_detail::Gatherer g(tools, p, 0, nullptr);
    g.gather({"screen", "Plant / Sub/Main"}, "t");
    auto out = g.take();
    ASSERT_EQ(out.errorCode, "");
    EXPECT_EQ(out.data["screen"]["componentTypes"]["label"], 2);
    EXPECT_EQ(out.data["screenText"][0], std::string(200, 'L') + "...");
    EXPECT_EQ(out.data["tags"].size(), 2u);
    EXPECT_EQ(summary_detail::screenTagPaths(screen, 200),
              (std::vector<std::string>{"[default]Line1/Speed", "[default]Line1/Temp"}));
    for (const std::string id : {"Plant", " /Main", "Plant/  "}) {
        summary_detail::Gatherer bad(tools, p, 0, nullptr);
        bad.gather({"screen", id}, "t");
        EXPECT_EQ(bad.take().errorMessage, "A screen scope is written \"Project/Screen\".") << id;
    }
}

TEST(SummaryGatherTest, AlarmGroups) {
    Principal p;
    ScriptedTools tools;
    tools.answers["list_active_alarms"] = [](const json&) { return okData({{"alarms", json::array()}}); };
    tools.answers["query_alarm_journal"] = [](const json& args) {
        EXPECT_FALSE(args.contains("tagPathPrefix"));
        return okData({{"entries", json::array()}});
    };
    summary_detail::Gatherer every(tools, p, 0, nullptr);
    every.gather({"alarmGroup", "*"}, "t");
    auto out = every.take();
    EXPECT_EQ(out.errorCode, "");
    EXPECT_EQ(out.data, (json{{"alarmGroupNote", "Every alarm on the gateway."},
                              {"generatedAt", "t"},
                              {"scope", {{"id", "*"}, {"kind", "alarmGroup"}}}}));
    EXPECT_EQ(tools.calls.count("query_audit_log"), 0u);
    EXPECT_EQ(tools.calls.count("read_tags"), 0u);

    // A prefix without alarms or tags under it is no alarm group; browsing refused is forbidden.
    tools.answers["query_alarm_journal"] = [](const json&) { return okData({{"entries", json::array()}}); };
    tools.answers["list_tags"] = [](const json&) { return okData({{"children", json::array()}}); };
    summary_detail::Gatherer empty(tools, p, 0, nullptr);
    empty.gather({"alarmGroup", "[default]Nowhere"}, "t");
    EXPECT_EQ(empty.take().errorMessage, "There is no alarm group (tag path prefix) '[default]Nowhere'.");
    tools.answers.erase("list_tags");
    summary_detail::Gatherer blind(tools, p, 0, nullptr);
    blind.gather({"alarmGroup", "[default]Nowhere"}, "t");
    EXPECT_EQ(blind.take().errorCode, "FORBIDDEN");
}

}  // namespace
}  // namespace ostrel::ai
