// Node graphs to Python: every generated text is compared with the expected one
// and compiled by the embedded interpreter, so text that reads right but is not
// Python is caught too.
#include "ScriptEngineFixture.h"

#include <future>

#include <nlohmann/json.hpp>

#include "scriptdefs/ScriptGraph.h"
#include "scriptdefs/ScriptGraphCompiler.h"
#include "support/LogCapture.h"

using namespace ostrel::test;
using ostrel::scripting::parseScriptGraph;
using ostrel::scripting::ScriptGraphCompiler;
using ostrel::scripting::ScriptTrigger;
using nlohmann::json;

namespace {

json gnode(const std::string& id, const std::string& type, json props = nullptr) {
    json n{{"id", id}, {"type", type}, {"x", 0}, {"y", 0}};
    if (!props.is_null()) n["props"] = std::move(props);
    return n;
}
json gflow(const std::string& from, const std::string& to, const std::string& port = "out") {
    return {{"fromNode", from}, {"fromPort", port}, {"toNode", to}, {"toPort", "in"}};
}
json gdata(const std::string& from, const std::string& to, const std::string& port) {
    return {{"fromNode", from}, {"fromPort", "out"}, {"toNode", to}, {"toPort", port}};
}
json ggraph(json nodes, json edges) { return {{"nodes", std::move(nodes)}, {"edges", std::move(edges)}}; }

const std::string kHeaderRule = "# ============================================================\n";

std::string header(const std::string& name, const std::string& label) {
    return kHeaderRule + "# " + name + "\n# " + label +
           " \u2014 generated from a node graph by Kestor\n# Do not edit: regenerated from the graph on every load.\n" +
           kHeaderRule + "\n";
}

// The lines between the function head and the call line.
std::string bodyOf(const std::string& source) {
    const std::string head = "def main():\n";
    const auto begin = source.find(head);
    const auto end = source.rfind("\nmain()\n");
    if (begin == std::string::npos || end == std::string::npos) return "<no body in>\n" + source;
    return source.substr(begin + head.size(), end - begin - head.size());
}

std::string compileStartup(const json& graph) { return ScriptGraphCompiler::compile(graph, ScriptTrigger::Startup, "T"); }

// A flow of start, then the given nodes in order.
json chain(std::vector<json> nodes, std::vector<json> extraEdges = {}) {
    json all = json::array({gnode("s", "start")});
    json edges = json::array();
    std::string previous = "s";
    for (auto& n : nodes) {
        const std::string id = n["id"];
        if (previous != "") edges.push_back(gflow(previous, id));
        previous = id;
        all.push_back(std::move(n));
    }
    for (auto& e : extraEdges) edges.push_back(std::move(e));
    return ggraph(all, edges);
}

void expectValidPython(const std::string& program) {
    auto promise = std::make_shared<std::promise<ostrel::scripting::ScriptEngine::SyntaxResult>>();
    auto future = promise->get_future();
    engine().checkSyntax(program, ostrel::scripting::ScriptEngine::SyntaxMode::Module,
                         [promise](const auto& result) { promise->set_value(result); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto result = future.get();
    EXPECT_TRUE(result.ok) << result.message << " (line " << result.line << ")\n" << program;
}

struct GraphCase {
    const char* what;
    json graph;
    std::string body;  // of main()
};

void expectBodies(const std::vector<GraphCase>& cases) {
    for (const auto& c : cases) {
        const std::string source = compileStartup(c.graph);
        EXPECT_EQ(bodyOf(source), c.body) << c.what << "\n" << source;
        expectValidPython(source);
    }
}

// A data node feeding a return node.
json returning(json data, std::vector<json> more = {}, std::vector<json> moreEdges = {}) {
    const std::string id = data["id"];
    json nodes = json::array({gnode("s", "start"), gnode("r", "return"), std::move(data)});
    for (auto& n : more) nodes.push_back(std::move(n));
    json edges = json::array({gflow("s", "r"), gdata(id, "r", "value")});
    for (auto& e : moreEdges) edges.push_back(std::move(e));
    return ggraph(nodes, edges);
}

}  // namespace

TEST(ScriptGraphCompiler, EachTriggerGetsItsHeaderFunctionAndCallLine) {
    const json onlyStart = ggraph(json::array({gnode("s", "start")}), json::array());
    const struct {
        ScriptTrigger trigger;
        const char* label;
        const char* head;
        const char* call;
    } rows[] = {
        {ScriptTrigger::Startup, "Startup", "def main():", "main()"},
        {ScriptTrigger::Shutdown, "Shutdown", "def main():", "main()"},
        {ScriptTrigger::TagChange, "TagChange", "def on_tag_change(tag_path, new_value, old_value, quality):",
         "on_tag_change(tag_path, new_value, old_value, quality)"},
        {ScriptTrigger::Timer, "Scheduled", "def on_tick():", "on_tick()"},
    };
    for (const auto& row : rows) {
        const std::string source = ScriptGraphCompiler::compile(onlyStart, row.trigger, "p1/Tick it");
        EXPECT_EQ(source, header("p1/Tick it", row.label) + row.head + "\n    pass\n\n" + row.call + "\n");
        expectValidPython(source);
    }
    const std::string binding = ScriptGraphCompiler::compileBinding(parseScriptGraph(onlyStart), "binding");
    EXPECT_EQ(binding, header("binding", "Binding") + "def evaluate(value):\n    pass\n\nresult = evaluate(value)\n");
    expectValidPython(binding);
}

TEST(ScriptGraphCompiler, FlowNodesWriteTheirLines) {
    expectBodies({
        {"end", chain({gnode("e", "end")}), "    return\n"},
        {"read-tag without props, return without props", chain({gnode("a", "read-tag"), gnode("b", "return")}),
         "    value = ostrel.read_tag(\"\")\n    return value\n"},
        {"read-tag", chain({gnode("a", "read-tag", {{"variable", "level"}, {"path", "[Default]Tank/Level"}})}),
         "    level = ostrel.read_tag(\"[Default]Tank/Level\")\n"},
        {"write-tag default value", chain({gnode("a", "write-tag", {{"path", "[Default]Out"}})}),
         "    ostrel.write_tag(\"[Default]Out\", None)\n"},
        {"write-tag property values",
         chain({gnode("a", "write-tag", {{"path", "A"}, {"value", 10}}),
                gnode("b", "set-property", {{"path", "B"}, {"value", 2.0}}),
                gnode("c", "write-tag", {{"path", "C"}, {"value", true}}),
                gnode("d", "write-tag", {{"path", "D"}, {"value", "x + 1"}}),
                gnode("e", "write-tag", {{"path", "E"}, {"value", nullptr}})}),
         "    ostrel.write_tag(\"A\", 10)\n    ostrel.write_tag(\"B\", 2.0)\n    ostrel.write_tag(\"C\", True)\n"
         "    ostrel.write_tag(\"D\", x + 1)\n    ostrel.write_tag(\"E\", None)\n"},
        {"expression", chain({gnode("a", "expression", {{"variable", "x"}, {"expression", "2 ** 8"}}), gnode("b", "expression")}),
         "    x = 2 ** 8\n    value = None\n"},
        {"log levels",
         chain({gnode("a", "log", {{"message", "v={value}"}}), gnode("b", "log", {{"level", "warning"}, {"message", "w"}}),
                gnode("c", "log", {{"level", "error"}, {"message", "e"}}), gnode("d", "log", {{"level", "Error"}})}),
         "    ostrel.log_info(f\"v={value}\")\n    ostrel.log_warning(f\"w\")\n    ostrel.log_error(f\"e\")\n"
         "    ostrel.log_info(f\"\")\n"},
        {"call", chain({gnode("a", "call", {{"script", "helpers"}, {"function", "double"}, {"args", "21, k=1"}})}),
         "    ostrel.custom.helpers.double(21, k=1)\n"},
        {"script code keeps its own indentation",
         chain({gnode("a", "script", {{"code", "a = 1\r\nif a:\n    b = 2\n"}}), gnode("b", "end")}),
         "    a = 1\n    if a:\n        b = 2\n\n    return\n"},
        {"empty script code is one empty line, and a block without a statement gets pass",
         chain({gnode("a", "script")}), "\n    pass\n"},
        {"a comment alone is no statement either", chain({gnode("a", "script", {{"code", "# note"}})}),
         "    # note\n    pass\n"},
        {"return", chain({gnode("a", "return", {{"value", "x * 2"}}), gnode("b", "log")}), "    return x * 2\n"},
        {"unknown flow node becomes a comment, the flow goes on",
         chain({gnode("a", "blink"), gnode("b", "add"), gnode("c", "end")}),
         "    # [ScriptGraphCompiler] unknown node type 'blink'\n    # [ScriptGraphCompiler] unknown node type 'add'\n"
         "    return\n"},
        {"a line break in a type stays inside the comment", chain({gnode("a", "x\nimport os")}),
         "    # [ScriptGraphCompiler] unknown node type 'x\\nimport os'\n    pass\n"},
    });
    // Imports come in the order math, random, time, with one empty line after them.
    const json graph = ggraph(json::array({gnode("s", "start"), gnode("w", "write-tag", {{"path", "A"}}), gnode("d", "delay"),
                                           gnode("m", "sin"), gnode("r", "random")}),
                              json::array({gflow("s", "w"), gflow("w", "d"), gdata("m", "w", "value"), gdata("r", "m", "x")}));
    const std::string source = compileStartup(graph);
    EXPECT_EQ(source, header("T", "Startup") + "import math\nimport random\nimport time\n\ndef main():\n"
                                               "    ostrel.write_tag(\"A\", (math.sin(random.uniform(0, 1))))\n"
                                               "    time.sleep(0)\n\nmain()\n");
    expectValidPython(source);
    EXPECT_EQ(compileStartup(chain({gnode("d", "delay", {{"seconds", 0.5}})})),
              header("T", "Startup") + "import time\n\ndef main():\n    time.sleep(0.5)\n\nmain()\n");
}

TEST(ScriptGraphCompiler, DataNodesBuildExpressionsWithTheirDefaults) {
    const struct {
        json node;
        const char* expression;
    } rows[] = {
        {gnode("d", "value"), "value"},
        {gnode("d", "constant"), "0"},
        {gnode("d", "variable"), "value"},
        {gnode("d", "variable", {{"name", "count"}}), "count"},
        {gnode("d", "tag-value", {{"path", "[Default]A \"b\""}}), "ostrel.read_tag(\"[Default]A \\\"b\\\"\")"},
        {gnode("d", "random"), "random.uniform(0, 1)"},
        {gnode("d", "random", {{"min", 5}, {"max", "10"}}), "random.uniform(5, 10)"},
        {gnode("d", "add"), "(0 + 0)"},
        {gnode("d", "subtract"), "(0 - 0)"},
        {gnode("d", "multiply"), "(0 * 0)"},
        {gnode("d", "divide"), "(0 / 1)"},
        {gnode("d", "modulo"), "(0 % 1)"},
        {gnode("d", "power"), "(0 ** 1)"},
        {gnode("d", "negate"), "(-0)"},
        {gnode("d", "sin"), "math.sin(0)"},
        {gnode("d", "cos"), "math.cos(0)"},
        {gnode("d", "tan"), "math.tan(0)"},
        {gnode("d", "sqrt"), "math.sqrt(0)"},
        {gnode("d", "floor"), "math.floor(0)"},
        {gnode("d", "ceil"), "math.ceil(0)"},
        {gnode("d", "abs"), "abs(0)"},
        {gnode("d", "round"), "round(0)"},
        {gnode("d", "min"), "min(0, 0)"},
        {gnode("d", "max"), "max(0, 0)"},
        {gnode("d", "clamp"), "min(max(0, 0), 1)"},
        {gnode("d", "lerp"), "(0 + (0 - 0) * 0)"},
        {gnode("d", "map-range"), "((0 - 0) / (1 - 0) * (1 - 0) + 0)"},
        {gnode("d", "greater"), "(0 > 0)"},
        {gnode("d", "less"), "(0 < 0)"},
        {gnode("d", "equal"), "(0 == 0)"},
        {gnode("d", "not-equal"), "(0 != 0)"},
        {gnode("d", "greater-equal"), "(0 >= 0)"},
        {gnode("d", "less-equal"), "(0 <= 0)"},
        {gnode("d", "and"), "(False and False)"},
        {gnode("d", "or"), "(False or False)"},
        {gnode("d", "not"), "(not False)"},
        {gnode("d", "select"), "(None if False else None)"},
        {gnode("d", "blur"), "None"},
        {gnode("d", "log"), "None"},
    };
    LogCapture log;
    for (const auto& row : rows) {
        const std::string source = compileStartup(returning(row.node));
        EXPECT_EQ(bodyOf(source), std::string("    return (") + row.expression + ")\n") << row.node.dump();
        expectValidPython(source);
    }
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] unknown data node 'blur'"), 1);
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] unknown data node 'log'"), 1);
    EXPECT_NE(compileStartup(returning(gnode("d", "floor"))).find("import math\n\ndef main"), std::string::npos);

    // Inputs are the linked expressions, without added parentheses; a flow input adds one pair.
    expectBodies({
        {"constants into add", returning(gnode("d", "add"), {gnode("a", "constant", {{"value", "2"}}), gnode("b", "constant", {{"value", 3}})},
                                         {gdata("a", "d", "a"), gdata("b", "d", "b")}),
         "    return ((2 + 3))\n"},
        {"one node feeding two inputs is written at each",
         returning(gnode("d", "lerp"), {gnode("a", "variable", {{"name", "x"}})}, {gdata("a", "d", "a"), gdata("a", "d", "t")}),
         "    return ((x + (0 - x) * x))\n"},
        {"select over a comparison",
         returning(gnode("d", "select"), {gnode("c", "greater"), gnode("v", "value"), gnode("k", "constant", {{"value", "5"}}),
                                         gnode("y", "constant", {{"value", "hi"}})},
                   {gdata("c", "d", "cond"), gdata("v", "c", "a"), gdata("k", "c", "b"), gdata("y", "d", "a")}),
         "    return ((\"hi\" if (value > 5) else None))\n"},
        {"a link from a node that is not there is None", returning(gnode("d", "not"), {}, {gdata("ghost", "d", "x")}),
         "    return ((not None))\n"},
        {"a data link into a flow input of a write",
         ggraph(json::array({gnode("s", "start"), gnode("w", "write-tag", {{"path", "[Default]Out"}, {"value", 1}}),
                             gnode("m", "multiply"), gnode("v", "value")}),
                json::array({gflow("s", "w"), gdata("m", "w", "value"), gdata("v", "m", "a")})),
         "    ostrel.write_tag(\"[Default]Out\", ((value * 0)))\n"},
    });
}

TEST(ScriptGraphCompiler, ConstantsBecomePythonLiterals) {
    const struct {
        json value;
        const char* literal;
    } rows[] = {
        {" 42 ", "42"},
        {"007", "7"},
        {"-0", "0"},
        {"+5", "5"},
        {"99999999999999999999", "1e+20"},
        {"1.0", "1"},
        {"2.50", "2.5"},
        {"1e5", "1e+05"},
        {"0.0001", "1e-04"},
        {"0.001", "0.001"},
        {"123456.0", "123456"},
        {"0.00015", "0.00015"},
        {"1.5e10", "1.5e+10"},
        {"-1.25E-7", "-1.25e-07"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1e999", "\"1e999\""},
        {"True", "True"},
        {"FALSE", "False"},
        {"null", "None"},
        {"None", "None"},
        {"hello", "\"hello\""},
        {"'x'", "'x'"},
        {"\"y\"", "\"y\""},
        {"'", "\"'\""},
        {"", "\"\""},
        {"  \t\n", "\"\""},
        {"a\\b\"c\td", "\"a\\\\b\\\"c\\td\""},
        {"1.2.3", "\"1.2.3\""},
        {2.5, "2.5"},
        {10, "10"},
        {true, "True"},
        {nullptr, "0"},
        {json::array({1}), "0"},
    };
    for (const auto& row : rows) {
        const std::string source = compileStartup(returning(gnode("d", "constant", {{"value", row.value}})));
        EXPECT_EQ(bodyOf(source), std::string("    return (") + row.literal + ")\n") << row.value.dump();
        expectValidPython(source);
    }
}

TEST(ScriptGraphCompiler, QuotedTextsEscapeBackslashQuoteTabAndLineBreaks) {
    const std::string source = compileStartup(chain({gnode("a", "log", {{"message", "a\\b\"c\td\ne\rf {x} \u00e9"}}),
                                                     gnode("b", "read-tag", {{"path", "[P]a\"b"}})}));
    EXPECT_EQ(bodyOf(source),
              "    ostrel.log_info(f\"a\\\\b\\\"c\\td\\ne\\rf {x} \u00e9\")\n    value = ostrel.read_tag(\"[P]a\\\"b\")\n");
    expectValidPython(source);
}

TEST(ScriptGraphCompiler, LineBreaksInNodeTextsNeverEndTheFunction) {
    // Python ends a line at \n, \r and \r\n: a break in a text written as code, or a lone \r in
    // a script node, put the rest of the text outside the function.
    expectBodies({
        {"script lines end at any line break",
         chain({gnode("a", "script", {{"code", "x = 1\ry = 2\r\nz = 3\n\rw = 4"}})}),
         "    x = 1\n    y = 2\n    z = 3\n\n    w = 4\n"},
        {"a variable name", chain({gnode("a", "read-tag", {{"variable", "level\r\n"}, {"path", "p"}})}),
         "    level   = ostrel.read_tag(\"p\")\n"},
        {"a call's arguments", chain({gnode("a", "call", {{"script", "lib"}, {"function", "f"}, {"args", "1,\n2"}})}),
         "    ostrel.custom.lib.f(1, 2)\n"},
        {"an input's own text", chain({gnode("a", "return", {{"value", "(1 +\r\n2)"}})}), "    return (1 +  2)\n"},
        {"a quoted constant", returning(gnode("d", "constant", {{"value", "'a\nb\rc'"}})),
         "    return ('a\\nb\\rc')\n"},
        {"a random range", returning(gnode("d", "random", {{"min", "0\n"}, {"max", "\r1"}})),
         "    return (random.uniform(0 ,  1))\n"},
    });
    // A statement after a break stays on the node's line, where it is a syntax error of the graph.
    EXPECT_EQ(bodyOf(compileStartup(chain({gnode("a", "read-tag", {{"variable", "a\nimport os\na"}})}))),
              "    a import os a = ostrel.read_tag(\"\")\n");
}

TEST(ScriptGraphCompiler, BranchesWriteBothWaysAndTheJoinOnceAfterThem) {
    const json ifNode = gnode("i", "if", {{"condition", "x > 1"}});
    const auto log = [](const std::string& id, const std::string& text) { return gnode(id, "log", {{"message", text}}); };
    expectBodies({
        {"a join is written once, after the if/else",
         ggraph(json::array({gnode("s", "start"), ifNode, log("a", "big"), log("b", "small"), log("j", "done"), gnode("e", "end")}),
                json::array({gflow("s", "i"), gflow("i", "a", "true"), gflow("i", "b", "false"), gflow("a", "j"),
                             gflow("b", "j"), gflow("j", "e")})),
         "    if (x > 1):\n        ostrel.log_info(f\"big\")\n    else:\n        ostrel.log_info(f\"small\")\n"
         "    ostrel.log_info(f\"done\")\n    return\n"},
        {"both ways straight to the same node",
         ggraph(json::array({gnode("s", "start"), ifNode, log("j", "done")}),
                json::array({gflow("s", "i"), gflow("i", "j", "true"), gflow("i", "j", "false")})),
         "    if (x > 1):\n        pass\n    else:\n        pass\n    ostrel.log_info(f\"done\")\n"},
        {"one way reaches the join through a longer path",
         ggraph(json::array({gnode("s", "start"), ifNode, log("a", "1"), log("a2", "2"), log("j", "done")}),
                json::array({gflow("s", "i"), gflow("i", "a", "true"), gflow("a", "a2"), gflow("a2", "j"),
                             gflow("i", "j", "false")})),
         "    if (x > 1):\n        ostrel.log_info(f\"1\")\n        ostrel.log_info(f\"2\")\n    else:\n        pass\n"
         "    ostrel.log_info(f\"done\")\n"},
        {"no join: each way goes on along its own flow; a missing way is pass",
         ggraph(json::array({gnode("s", "start"), gnode("i", "switch"), log("a", "1"), gnode("e", "end")}),
                json::array({gflow("s", "i"), gflow("i", "a", "true"), gflow("a", "e")})),
         "    if (False):\n        ostrel.log_info(f\"1\")\n        return\n    else:\n        pass\n"},
        {"nested branches join at their own levels",
         ggraph(json::array({gnode("s", "start"), ifNode, gnode("k", "if", {{"condition", "y"}}), log("a", "a"),
                             log("b", "b"), log("m", "inner"), log("c", "c"), log("j", "outer")}),
                json::array({gflow("s", "i"), gflow("i", "k", "true"), gflow("i", "c", "false"), gflow("k", "a", "true"),
                             gflow("k", "b", "false"), gflow("a", "m"), gflow("b", "m"), gflow("m", "j"),
                             gflow("c", "j")})),
         "    if (x > 1):\n        if (y):\n            ostrel.log_info(f\"a\")\n        else:\n"
         "            ostrel.log_info(f\"b\")\n        ostrel.log_info(f\"inner\")\n    else:\n"
         "        ostrel.log_info(f\"c\")\n    ostrel.log_info(f\"outer\")\n"},
        {"a condition from data nodes",
         ggraph(json::array({gnode("s", "start"), gnode("i", "if"), gnode("c", "not"), gnode("v", "variable", {{"name", "ok"}})}),
                json::array({gflow("s", "i"), gdata("c", "i", "condition"), gdata("v", "c", "x")})),
         "    if (((not ok))):\n        pass\n    else:\n        pass\n"},
    });
}

TEST(ScriptGraphCompiler, AFlowThatLoopsBackEndsWithAWarningNamingTheNode) {
    LogCapture log;
    expectBodies({
        {"back to an earlier node",
         ggraph(json::array({gnode("s", "start"), gnode("a", "log"), gnode("b", "read-tag")}),
                json::array({gflow("s", "a"), gflow("a", "b"), gflow("b", "a")})),
         "    ostrel.log_info(f\"\")\n    value = ostrel.read_tag(\"\")\n"},
        {"both ways back to the start",
         ggraph(json::array({gnode("s", "start"), gnode("i", "if"), gnode("a", "end")}),
                json::array({gflow("s", "i"), gflow("i", "s", "true"), gflow("i", "a", "false"), gflow("a", "s")})),
         "    if (False):\n        pass\n    else:\n        return\n"},
    });
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] Graph 'T': the flow loops back to node 'a'; it is not written again"), 1);
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] Graph 'T': the flow loops back to node 's'; it is not written again"), 1);
}

TEST(ScriptGraphCompiler, TheLastDuplicateNodeAndLinkWin) {
    expectBodies({
        {"node ids",
         ggraph(json::array({gnode("s", "start"), gnode("a", "log", {{"message", "first"}}),
                             gnode("a", "log", {{"message", "second"}})}),
                json::array({gflow("s", "a")})),
         "    ostrel.log_info(f\"second\")\n"},
        {"flow links out of one port",
         ggraph(json::array({gnode("s", "start"), gnode("a", "log", {{"message", "a"}}), gnode("b", "log", {{"message", "b"}})}),
                json::array({gflow("s", "a"), gflow("s", "b")})),
         "    ostrel.log_info(f\"b\")\n"},
        {"data links into one input",
         returning(gnode("d", "negate"), {gnode("a", "constant", {{"value", "1"}}), gnode("b", "constant", {{"value", "2"}})},
                   {gdata("a", "d", "x"), gdata("b", "d", "x")}),
         "    return ((-2))\n"},
    });
}

TEST(ScriptGraphCompiler, ADataCycleWarnsOnceAndUsesNone) {
    LogCapture log;
    expectBodies({{"a feeds b feeds a",
                   returning(gnode("a", "add"), {gnode("b", "multiply")}, {gdata("b", "a", "a"), gdata("a", "b", "a")}),
                   "    return (((None * 0) + 0))\n"}});
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] data cycle through node 'a'"), 1);
}

TEST(ScriptGraphCompiler, AGraphWithoutStartCompilesToNothingWithItsWarning) {
    LogCapture log;
    EXPECT_EQ(compileStartup(ggraph(json::array({gnode("a", "end")}), json::array())), "");
    EXPECT_EQ(compileStartup(json::array({gnode("s", "start")})), "");
    EXPECT_EQ(compileStartup(ggraph(json::array({{{"type", "start"}}, {{"id", "s"}}}), json::array())), "");
    EXPECT_EQ(ScriptGraphCompiler::compileBinding(parseScriptGraph(json::object()), "binding"), "");
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] Graph 'T' has no Start node \u2014 nothing to compile"), 3);
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] Binding graph 'binding' has no Start node"), 1);
}

// Each level feeds the one below into the given inputs, so the written text
// multiplies with depth while the graph stays small.
json sharedChain(const std::string& type, std::vector<std::string> ports, int levels) {
    json nodes = json::array({gnode("s", "start"), gnode("r", "return"), gnode("n0", "value")});
    json edges = json::array({gflow("s", "r"), gdata("n" + std::to_string(levels), "r", "value")});
    for (int i = 1; i <= levels; ++i) {
        const std::string id = "n" + std::to_string(i);
        nodes.push_back(gnode(id, type));
        for (const auto& port : ports) edges.push_back(gdata("n" + std::to_string(i - 1), id, port));
    }
    return ggraph(nodes, edges);
}

TEST(ScriptGraphCompiler, NamesIdsAndTypesFromTheProjectReachTheLogEscaped) {
    const std::string evil = "x\n[error] forged";
    const std::string shown = "x\\n[error] forged";
    json deep = json::array({gnode("s", "start")});
    json deepEdges = json::array();
    for (int i = 0; i <= 95; ++i) {
        deep.push_back(gnode(evil + std::to_string(i), "if"));
        deepEdges.push_back(gflow(i == 0 ? "s" : evil + std::to_string(i - 1), evil + std::to_string(i), i == 0 ? "out" : "true"));
    }
    json nested = json::array({gnode("s", "start"), gnode("r", "return")});
    json nestedEdges = json::array({gflow("s", "r"), gdata(evil + "0", "r", "value")});
    for (int i = 0; i <= 185; ++i) {
        nested.push_back(gnode(evil + std::to_string(i), "negate"));
        nestedEdges.push_back(gdata(evil + std::to_string(i + 1), evil + std::to_string(i), "x"));
    }
    const struct {
        const char* what;
        json graph;
        std::string warning;  // what the line holds, escaped
    } cases[] = {
        {"a loop", ggraph(json::array({gnode("s", "start"), gnode(evil, "log")}), json::array({gflow("s", evil), gflow(evil, evil)})),
         "the flow loops back to node '" + shown + "'"},
        {"branches too deep", ggraph(deep, deepEdges), "branches nest deeper than 90 levels at node '" + shown},
        {"a long delay", chain({gnode(evil, "delay", {{"seconds", 9}})}), "delay node '" + shown + "' waits 9 s"},
        {"a data cycle", returning(gnode(evil, "negate"), {}, {gdata(evil, evil, "x")}), "data cycle through node '" + shown + "'"},
        {"data too deep", ggraph(nested, nestedEdges), "data nodes nest deeper than 180 levels at node '" + shown},
        {"an unknown data node", returning(gnode("d", evil)), "unknown data node '" + shown + "'"},
        {"no start", ggraph(json::array({gnode("a", "end")}), json::array()), "Graph '" + shown + "' has no Start node"},
        {"too large", sharedChain("add", {"a", "b"}, 40), "Graph '" + shown + "' compiles to more than"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        (void)ScriptGraphCompiler::compile(c.graph, ScriptTrigger::Startup, evil);
        (void)ScriptGraphCompiler::compileBinding(parseScriptGraph(c.graph), evil);
        EXPECT_GE(log.countContaining(c.warning), 1) << c.what;
        for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << c.what << ": " << line;
    }
}

TEST(ScriptGraphCompiler, SharedDataNodesThatWouldWriteTooMuchCompileToNothingWithAWarning) {
    const json graphs[] = {sharedChain("add", {"a", "b"}, 40), sharedChain("lerp", {"a", "b", "t"}, 30),
                           sharedChain("map-range", {"x", "inMin", "inMax", "outMin", "outMax"}, 20)};
    LogCapture log;
    for (const json& graph : graphs) {
        EXPECT_EQ(ScriptGraphCompiler::compile(graph, ScriptTrigger::Startup, "Big"), "") << graph.dump();
        EXPECT_EQ(ScriptGraphCompiler::compileBinding(parseScriptGraph(graph), "binding"), "");
    }
    EXPECT_EQ(log.countContaining("warning [ScriptGraphCompiler] Graph 'Big' compiles to more than"), 3);
    EXPECT_EQ(log.countContaining("warning [ScriptGraphCompiler] Graph 'binding' compiles to more than"), 3);
    // A few shared levels are still written out in full.
    expectValidPython(compileStartup(sharedChain("add", {"a", "b"}, 8)));
    EXPECT_EQ(log.countContaining("compiles to more than"), 6);
}

TEST(ScriptGraphCompiler, ALongConstantDelayWarnsThatTheWatchdogWillEndTheRun) {
    LogCapture log;
    for (const json& graph : {chain({gnode("d", "delay", {{"seconds", 5}})}),
                              chain({gnode("d", "delay", {{"seconds", "4.9"}})}),
                              chain({gnode("d", "delay"), gnode("k", "constant", {{"value", "12"}})}, {gdata("k", "d", "seconds")}),
                              chain({gnode("d", "delay", {{"seconds", "x"}})})})
        expectValidPython(ScriptGraphCompiler::compile(graph, ScriptTrigger::Timer, "Slow"));
    const std::string tail = "which reaches the 5 s time limit of a run; the watchdog will end the run there";
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] Graph 'Slow': delay node 'd' waits 5 s, " + tail), 1);
    EXPECT_EQ(log.count("warning [ScriptGraphCompiler] Graph 'Slow': delay node 'd' waits 12 s, " + tail), 1);
    EXPECT_EQ(log.countContaining("delay node"), 2);
}

TEST(ScriptGraphCompiler, ParsingKeepsGoodElementsAndStopsAtWronglyTypedMembers) {
    const ostrel::scripting::ScriptGraph graph = parseScriptGraph(
        {{"nodes", json::array({{{"id", "a"}, {"type", "log"}, {"x", 3.5}, {"props", {{"k", 1}}}},
                                {{"id", "b"}, {"type", "end"}, {"props", "not an object"}},
                                {{"type", "log"}},
                                {{"id", "c"}}})},
         {"edges", json::array({{{"fromNode", "a"}, {"toNode", "b"}}, {{"fromNode", "a"}}, {{"toNode", "b"}},
                                {{"fromNode", "a"}, {"fromPort", "value"}, {"toNode", "b"}, {"toPort", "x"}}})}});
    ASSERT_EQ(graph.nodes.size(), 2u);
    EXPECT_EQ(graph.nodes[0].x, 3.5);
    EXPECT_EQ(graph.nodes[0].props, json({{"k", 1}}));
    EXPECT_TRUE(graph.nodes[1].props.is_null());
    ASSERT_EQ(graph.links.size(), 2u);
    EXPECT_EQ(graph.links[0].fromPort, "out");
    EXPECT_EQ(graph.links[0].toPort, "in");
    EXPECT_EQ(graph.links[1].toPort, "x");
    EXPECT_TRUE(parseScriptGraph({{"nodes", "x"}, {"edges", 3}}).nodes.empty());

    const json bad[] = {
        {{"nodes", json::array({{{"id", "a"}, {"type", "log"}, {"x", "left"}}})}},
        {{"nodes", json::array({{{"id", 7}, {"type", "log"}}})}},
        {{"nodes", json::array({{{"id", "a"}, {"type", nullptr}}})}},
        {{"nodes", json::array({"a"})}},
        {{"edges", json::array({{{"fromNode", "a"}, {"toNode", "b"}, {"toPort", 1}}})}},
        {{"edges", json::array({json::array()})}},
    };
    for (const auto& graphJson : bad)
        EXPECT_THROW(ScriptGraphCompiler::compile(graphJson, ScriptTrigger::Startup, "T"), nlohmann::json::type_error)
            << graphJson.dump();
}

TEST(ScriptGraphCompiler, ABindingProgramMapsValueToResultInTheEngine) {
    const json graph = ggraph(json::array({gnode("s", "start"), gnode("r", "return"), gnode("m", "multiply"),
                                           gnode("v", "value"), gnode("k", "constant", {{"value", "2"}})}),
                              json::array({gflow("s", "r"), gdata("m", "r", "value"), gdata("v", "m", "a"),
                                           gdata("k", "m", "b")}));
    const std::string program = ScriptGraphCompiler::compileBinding(parseScriptGraph(graph), "binding");
    EXPECT_EQ(program, header("binding", "Binding") + "def evaluate(value):\n    return ((value * 2))\n\nresult = evaluate(value)\n");
    const Evaluation r = evaluateBody(program, "21");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "42");
}
