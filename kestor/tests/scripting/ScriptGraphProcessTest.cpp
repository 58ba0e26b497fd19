// The real gateway running scripts drawn as node graphs, one of each trigger, and
// a live subscription whose transform chain holds a node graph.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Runs a gateway on a project whose scripts are JSON node graphs and judges it from outside, by
// WebSocket frames and process output. Small helpers build nodes and edges, the graph functions
// join them, and project() packs the graphs with the tags they read and write. The test then goes
// in a fixed order: wait for startup, subscribe, let the timer act on the first value of In, write
// a new one, check the frames, stop the gateway, check its log. The tags link the scripts: In
// drives the timer, the tag-change script and the transform.
const std::string kWatchScript = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_watch.py";

// The position has to be numeric even though nothing is drawn here: project() breaks one graph
// just by turning an x into a string.
json node(const std::string& id, const std::string& type, json props = json::object()) {
    return {{"id", id}, {"type", type}, {"x", 0}, {"y", 0}, {"props", std::move(props)}};
}
// Control edge: it sets which node runs next. The port matters for a node with several ways out,
// such as the "true" and "false" of an if.
json flow(const std::string& from, const std::string& to, const std::string& port = "out") {
    return {{"fromNode", from}, {"fromPort", port}, {"toNode", to}, {"toPort", "in"}};
}
// Value edge: it feeds the result of one node into a named input of another and, unlike a control
// edge, carries no fromPort.
json data(const std::string& from, const std::string& to, const std::string& port) {
    return {{"fromNode", from}, {"toNode", to}, {"toPort", port}};
}
json memoryTag(const std::string& path, int value) {
    return {{"path", path}, {"type", "memory"}, {"dataType", "int"}, {"initialValue", value}};
}

// Reads In, and writes Out 1 when it is above 5, else 2; both ways then count Ticks.
json branchingTimer() {
    // With In at 7, 7 > 5 takes "true" and Out becomes 1; with 3 it takes "false" and Out becomes
    // 2. Both branches meet again at "t", so Ticks goes up only after Out is written, and a Ticks
    // of 1 implies that Out was set. The "n" given to the last write is the variable assigned by
    // the expression node, not literal text.
    return {{"nodes", json::array({node("s", "start"), node("r", "read-tag", {{"variable", "v"}, {"path", "[Default]In"}}),
                                   node("i", "if"), node("g", "greater"), node("vv", "variable", {{"name", "v"}}),
                                   node("five", "constant", {{"value", "5"}}),
                                   node("hi", "write-tag", {{"path", "[Default]Out"}, {"value", 1}}),
                                   node("lo", "write-tag", {{"path", "[Default]Out"}, {"value", 2}}),
                                   node("t", "expression", {{"variable", "n"}, {"expression", "ostrel.read_tag('[Default]Ticks') + 1"}}),
                                   node("w", "write-tag", {{"path", "[Default]Ticks"}, {"value", "n"}})})},
            {"edges", json::array({flow("s", "r"), flow("r", "i"), data("g", "i", "condition"), data("vv", "g", "a"),
                                   data("five", "g", "b"), flow("i", "hi", "true"), flow("i", "lo", "false"),
                                   flow("hi", "t"), flow("lo", "t"), flow("t", "w")})}};
}

json logGraph(const std::string& message) {
    return {{"nodes", json::array({node("s", "start"), node("l", "log", {{"message", message}})})},
            {"edges", json::array({flow("s", "l")})}};
}

json project() {
    const json tags = json::array({memoryTag("In", 7), memoryTag("Out", 0), memoryTag("Ticks", 0), memoryTag("Echo", 0)});
    // No node sets new_value; it comes from the trigger. The write has no value of its own and
    // takes the product through its "value" port, so a change of In to 3 gives 3 * 10 = 30.
    const json echo = {{"nodes", json::array({node("s", "start"), node("w", "write-tag", {{"path", "[Default]Echo"}}),
                                              node("m", "multiply"), node("n", "variable", {{"name", "new_value"}}),
                                              node("k", "constant", {{"value", "10"}})})},
                       {"edges", json::array({flow("s", "w"), data("m", "w", "value"), data("n", "m", "a"),
                                              data("k", "m", "b")})}};
    json malformed = logGraph("never");
    // Index 1 is the log node. Its x is the only thing wrong, so the refusal can be pinned to that
    // one field.
    malformed["nodes"][1]["x"] = "left";
    // Headless has a log node but no start node, so nothing can lead into it. Text has a body and
    // no graph, and shows that plain scripts still run beside the drawn ones and the two rejected
    // ones.
    return {{"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
            {"scripts", json::array({
                            {{"name", "Branch"}, {"type", "timer"}, {"intervalSeconds", 0.3}, {"kind", "node"},
                             {"graph", branchingTimer()}},
                            {{"name", "Hello"}, {"type", "startup"}, {"kind", "node"}, {"graph", logGraph("graph startup ran")}},
                            {{"name", "Echo"}, {"type", "tagChange"}, {"triggerTag", "[Default]In"}, {"kind", "node"},
                             {"graph", echo}},
                            {{"name", "Bye"}, {"type", "shutdown"}, {"kind", "node"}, {"graph", logGraph("graph shutdown ran")}},
                            {{"name", "Broken"}, {"type", "startup"}, {"kind", "node"}, {"graph", malformed}},
                            {{"name", "Headless"}, {"type", "startup"}, {"kind", "node"},
                             {"graph", {{"nodes", json::array({node("l", "log")})}}}},
                            {{"name", "Text"}, {"type", "startup"}, {"body", "ostrel.log_info('text script ran')"}},
                        })}};
}

// Doubles the value and adds one.
json bindingGraph() {
    // Computes value * 2 + 1, so 7 maps to 15 and 3 maps to 7. One constant is a number and the
    // other a string, and the sum comes out right only if "1" is taken as a number.
    return {{"nodes", json::array({node("s", "start"), node("r", "return"), node("a", "add"), node("m", "multiply"),
                                   node("v", "value"), node("two", "constant", {{"value", 2}}),
                                   node("one", "constant", {{"value", "1"}})})},
            {"edges", json::array({flow("s", "r"), data("a", "r", "value"), data("m", "a", "a"), data("one", "a", "b"),
                                   data("v", "m", "a"), data("two", "m", "b")})}};
}

}  // namespace

TEST(ScriptGraphProcess, DrawnScriptsRunAsIfWrittenInPythonAndANodeTransformMapsLiveValues) {
    SignedInGateway gw(project());
    ASSERT_TRUE(gw.process->waitForOutput("[Script] graph startup ran")) << gw.process->out();

    // Each message is dumped to a string first, so the watcher receives a JSON array of strings,
    // each one a complete message.
    const json messages = json::array({
        json{{"type", "subscribe"}, {"id", "out"}, {"path", "[Default]Out"}}.dump(),
        json{{"type", "subscribe"}, {"id", "ticks"}, {"path", "[Default]Ticks"}}.dump(),
        json{{"type", "subscribe"}, {"id", "mapped"}, {"path", "[Default]In"},
             {"transforms", json::array({{{"type", "node"}, {"graph", bindingGraph()}}})}}
            .dump(),
        json{{"type", "subscribe"}, {"id", "echo"}, {"path", "[Default]Echo"}}.dump(),
    });
    Process watch({"/usr/bin/python3", kWatchScript,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "",
                   messages.dump(), "8"});
    // The tag-change script runs on a write made while the watch is open, once the timer has
    // run on the first value of In (its first run writes Out 1, then Ticks 1).
    ASSERT_TRUE(watch.waitForOutput("open"));
    // The closing brace right after the 1 keeps values such as 15 from matching. Writing In before
    // the timer has seen 7 could mean that Out is never 1, and the check for it below would fail.
    ASSERT_TRUE(watch.waitForOutput(R"("type":"tagUpdate","value":1})")) << watch.out();
    // The path is [Default]In with its brackets percent-encoded for the URL.
    const auto written = gw.send("POST", "/api/tags/%5BDefault%5DIn", json{{"value", 3}}.dump());
    ASSERT_EQ(written.status, 200) << written.body;
    ASSERT_EQ(watch.wait(std::chrono::seconds(30)), 0) << watch.err();

    std::map<std::string, std::vector<json>> values;
    std::istringstream frames(watch.out());
    for (std::string line; std::getline(frames, line);) {
        if (!line.starts_with("frame ")) continue;
        // With exceptions turned off, a bad line parses to a discarded value, which is no object
        // and is skipped below.
        const json frame = json::parse(line.substr(6), nullptr, false);
        if (frame.is_object() && frame.contains("id") && frame.contains("value")) values[frame["id"]].push_back(frame["value"]);
    }
    const auto saw = [&](const std::string& id, const json& value) {
        // An id without frames gets an empty list here, so the lookup reports false.
        return std::find(values[id].begin(), values[id].end(), value) != values[id].end();
    };
    EXPECT_TRUE(saw("out", 1)) << watch.out();  // In was 7
    EXPECT_TRUE(saw("out", 2)) << watch.out();  // In is 3 after the write
    EXPECT_GE(values["ticks"].size(), 2u) << watch.out();
    // 7 * 2 + 1, from the starting value of In.
    EXPECT_TRUE(saw("mapped", 15)) << watch.out();
    // 3 * 2 + 1 after the write, not the untransformed 7 that In started with.
    EXPECT_TRUE(saw("mapped", 7)) << watch.out();
    EXPECT_TRUE(saw("echo", 30)) << watch.out();

    // The shutdown script runs only when the gateway stops, so the log is collected after the
    // exit. Joining both streams makes it irrelevant which one a message went to.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->out();
    const std::string log = gw.process->out() + gw.process->err();
    for (const char* name : {"Branch", "Hello", "Echo", "Bye"})
        EXPECT_NE(log.find(std::string("[ConfigLoader] Compiled node script '") + name + "' to Python"), std::string::npos)
            << name;
    for (const char* expected : {
             "[ConfigLoader] Skipping node script 'Broken': its graph cannot be read: [json.exception.type_error.302] "
             "type must be number, but is string",
             "[ScriptGraphCompiler] Graph 'Headless' has no Start node \u2014 nothing to compile",
             "[ConfigLoader] Node script 'Headless' compiled to empty source; skipping",
             "[Script] text script ran",
             "[Script] graph shutdown ran",
         })
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    // Broken has to fail while its graph is read, before compiling, whereas Headless gets as far
    // as the compiler and yields empty source.
    EXPECT_EQ(log.find("Compiled node script 'Broken'"), std::string::npos);
}
