/*
 * Drives transform chains from JSON text to a final value, both directly and through a script
 * engine whose answers the test controls. Chains are first parsed into typed steps, where a
 * malformed entry becomes a failed step instead of an exception; the steps then run in order, each
 * taking the previous value, until the end or the first failure. applySteps runs a chain in one
 * call, while evaluateSteps and evaluateFinal pause at a script step and continue when the
 * engine's completion is called. The node graph test also installs a compiler that parsing picks
 * up, and clears it at the end.
 */
#include "expressions/TransformEvaluator.h"
#include "scriptdefs/BindingGraphCompiler.h"
#include "scriptdefs/IScriptEngine.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <limits>

namespace ostrel::core {
namespace {

using Evaluator = TransformEvaluator;

// Text that is not JSON marks the test as failed but does not stop it, because the ASSERT macros
// cannot be used in a function that returns a value.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

// A script engine that answers when the test says so.
class FakeScriptEngine : public scripting::IScriptEngine {
public:
    struct Call {
        std::string body, input, label;
        BodyCompletion completion;
    };
    // Stores the request and returns without an answer. The evaluation that made it stays
    // suspended until complete() is called, which lets a test look at the state in between.
    void evaluateFunctionBody(const std::string& body, const std::string& input, BodyCompletion completion,
                              const scripting::ScriptCaller&, const std::string& label) override {
        calls.push_back({body, input, label, std::move(completion)});
    }
    void postUserWork(std::function<void()> work, const scripting::ScriptCaller&) override { work(); }
    void queueProjectScripts(std::vector<scripting::ProjectScriptSource>) override {}
    void requestSync(std::vector<scripting::ScriptDefinition>) override {}
    bool hasProjectModule(const std::string&) const override { return false; }
    void evaluateEventScript(const std::string&, const std::string&, const std::string&, EventCompletion completion,
                             const scripting::ScriptCaller&, bool) override {
        completion(false, "script engine not running");
    }
    // Answers the oldest waiting request, so answers follow the order of the calls. At least one
    // request must be waiting, as front() on an empty deque is undefined.
    void complete(const std::string& json, bool ok, const std::string& error = {}) {
        // The request leaves the queue before its completion runs, because the completion resumes
        // the chain and may queue another script, which the next complete() would then answer.
        auto call = std::move(calls.front());
        calls.pop_front();
        call.completion(json, ok, error);
    }
    std::deque<Call> calls;
};

std::string describeError(const Evaluator::TransformError& e) {
    return std::to_string(e.step) + "/" + e.kind + "/" + e.code + "/" + e.message;
}

// A bad entry keeps its place in the list as a failed step. Ten entries give ten steps, so the
// index reported with an error matches the position in the document.
TEST(TransformEvaluator, ParsesChainDocuments) {
    EXPECT_TRUE(Evaluator::parseStepList(parse(R"({"type":"expression"})")).empty());
    const auto steps = Evaluator::parseStepList(parse(R"([
        5, {"type":"Map"}, {"type":""}, {"no":"type"},
        {"type":"map","fallback":{"a":1}},
        {"type":"map","entries":[{"from":"1","to":"One"}, 3, {"from":1,"to":"x"}],"fallback":0,"outputType":"color"},
        {"type":"map","fallback":null,"outputType":null},
        {"type":"expression","expression":7},
        {"type":"node"},
        {"type":"script","source":"return value"}
    ])"));
    ASSERT_EQ(steps.size(), 10u);
    const std::vector<std::string> expected = {
        "unknown|E_TRANSFORM|Malformed transform entry",
        "Map|E_TRANSFORM|Unknown transform type: Map",
        "|E_TRANSFORM|Unknown transform type: ",
        "unknown|E_TRANSFORM|Malformed transform entry",
        "map|E_TRANSFORM|map fallback must be text",
    };
    // The message is held twice, in the step and in its failed config, and both copies must agree.
    // An entry that is not an object or has no type goes by the name unknown.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto* failed = std::get_if<FailedTransformConfig>(&steps[i].config);
        ASSERT_TRUE(failed) << i;
        EXPECT_EQ(steps[i].type + "|" + failed->code + "|" + steps[i].error, expected[i]);
        EXPECT_EQ(failed->message, steps[i].error);
        EXPECT_EQ(stepKindName(steps[i].config), steps[i].type);
    }
    const auto& map = std::get<MapTransformConfig>(steps[5].config);
    // Of three rows one survives: the bare 3 is not an object, and the last has a number in from,
    // where text is required. Bad rows are dropped without failing the step.
    ASSERT_EQ(map.entries.size(), 1u);
    EXPECT_EQ(map.fallback, "0");
    EXPECT_TRUE(map.hasFallback);
    EXPECT_EQ(map.outputType, "color");
    const auto& noFallback = std::get<MapTransformConfig>(steps[6].config);
    EXPECT_FALSE(noFallback.hasFallback);
    EXPECT_EQ(noFallback.outputType, "");
    EXPECT_EQ(std::get<ExpressionTransformConfig>(steps[7].config).expression, "");
    EXPECT_EQ(steps[8].error, "Node transform missing graph");
    EXPECT_TRUE(Evaluator::hasScriptStep(Evaluator::parseSteps(parse(R"([{"type":"script"}])"))));
    EXPECT_FALSE(Evaluator::hasScriptStep(Evaluator::parseSteps(parse(R"([{"type":"format"}])"))));
}

// For input 20 the first chain computes 20 * 2 = 40 and then 40 + 1 = 41. With a syntax error in
// step 0 the chain ends there and the value is null. A script step fails here because applySteps
// has no engine to ask, and an object reaches an expression as its compact JSON text.
TEST(TransformEvaluator, RunsSynchronousChains) {
    struct Case {
        std::string chain;
        std::string input;
        std::string result;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"([{"type":"expression","expression":"value * 2"},{"type":"expression","expression":"value + 1"}])", "20",
         "41", ""},
        {R"([{"type":"expression","expression":"value *"},{"type":"expression","expression":"value + 1"}])", "20",
         "null", "0/expression/E_SYNTAX/unexpected 'end of expression' (column 8)"},
        {R"([{"type":"expression","expression":""}])", "1", "null", "0/expression/E_SYNTAX/expression is empty"},
        {R"([{"type":"expression","expression":"value / 4"},{"type":"format","pattern":"0.00"}])", "5", "\"1.25\"",
         ""},
        {R"([{"type":"format","pattern":"'x'"}])", "5", "null",
         "0/format/E_FORMAT/format pattern \"'x'\" has no digit placeholder (0 or #)"},
        {R"([{"type":"expression","expression":"1"},{"type":"script","source":"return 1"}])", "5", "null",
         "1/script/E_SCRIPT/Script engine unavailable"},
        {R"([{"type":"Map"}])", "5", "null", "0/Map/E_TRANSFORM/Unknown transform type: Map"},
        {R"([{"type":"expression","expression":"value"}])", "{\"a\": [1, 2]}", "\"{\\\"a\\\":[1,2]}\"", ""},
        {R"([{"type":"expression","expression":"value / 2"}])", "3", "1.5", ""},
        {"[]", "7", "7", ""},
    };
    for (const auto& c : cases) {
        Evaluator::TransformError error;
        // Index 0 is a real position, so -1 stands for no failure. It survives a successful chain
        // because applySteps leaves the error alone unless a step fails.
        error.step = -1;
        const Json::Value out = Evaluator::applySteps(parse(c.input), Evaluator::parseSteps(parse(c.chain)), &error, "UTC");
        EXPECT_EQ(compactJson(out), c.result) << c.chain;
        EXPECT_EQ(error.step == -1 ? "" : describeError(error), c.error) << c.chain;
    }
}

// An expression step may build megabytes of text per call and a chain holds many steps, so
// one evaluation is given a budget of text made and operations done. Each chain here is far
// past a client's budget (minutes of work or gigabytes without it) and is refused at the step
// that spends the last of it; the builtins' own per-call bounds still come first. Unbounded,
// as chains of the project are, a costly but finite chain still runs to its end.
TEST(TransformEvaluator, ABudgetedChainStopsWhereItsWorkRunsOut) {
    const EvalLimits client{.textBytes = 4 * 1024 * 1024, .operations = 100'000};
    auto expression = [](const std::string& text) {
        Json::Value step(Json::objectValue);
        step["type"] = "expression";
        step["expression"] = text;
        return step;
    };
    auto chainOf = [](std::vector<Json::Value> steps) {
        Json::Value chain(Json::arrayValue);
        for (auto& step : steps) chain.append(std::move(step));
        return chain;
    };
    // `term` joined by `glue` up to the longest expression a client may send.
    auto filled = [](const std::string& term, const std::string& glue) {
        std::string text = term;
        while (text.size() + glue.size() + term.size() <= 8 * 1024) text += glue + term;
        return text;
    };
    // One term makes 999999 + 1000000 = 1999999 bytes of text, so two terms stay under 4194304 and
    // three pass it.
    const std::string padded = R"(len(padLeft(repeat("x",999999),1000000)))";
    std::vector<Json::Value> doubling{expression(R"(repeat("ab",5000))")};
    // The text doubles from 10000 bytes, and step 6 would produce 640000. The results up to there
    // add up to 1270000 bytes, below the budget, so the refusal at step 6 shows that more than the
    // finished results is charged.
    for (int i = 0; i < 40; ++i) doubling.push_back(expression("value + value"));
    // Filling 8192 characters gives 4096 ones and 4095 additions, 8191 nodes a step. Twelve steps
    // take 98292 operations and the thirteenth passes 100000, which is why index 12 is expected.
    std::vector<Json::Value> manyNodes(64, expression(filled("1", "+")));
    // Each len(value) reads the whole input. With 200000 bytes the 21st copy reaches 4200000, past
    // the text budget, although the result is a small number.
    std::vector<Json::Value> manyCopies(64, expression(filled("len(value)", "+")));
    const struct {
        const char* what;
        Json::Value chain;
        std::string input;
        int step;
        std::string error;  // of the budgeted chain
    } cases[] = {
        {"repeat and padLeft nested, one step", chainOf({expression(filled(padded, "+"))}), "0", 0,
         "E_TRANSFORM/transform makes more than 4194304 bytes of text"},
        {"repeat and padLeft nested, many steps", chainOf(std::vector<Json::Value>(64, expression(filled(padded, "+")))),
         "0", 0, "E_TRANSFORM/transform makes more than 4194304 bytes of text"},
        {"concatenation doubling over steps", chainOf(doubling), "0", 6,
         "E_TRANSFORM/transform makes more than 4194304 bytes of text"},
        {"concat of copies", chainOf({expression(R"(concat()" + filled(R"(repeat("y",999999))", ",") + ")")}), "0",
         0, "E_TRANSFORM/transform makes more than 4194304 bytes of text"},
        {"replace growing each letter", chainOf({expression(R"(replace(repeat("a",999999),"a",repeat("b",99)))")}),
         "0", 0, "E_TRANSFORM/transform makes more than 4194304 bytes of text"},
        {"copies of a long input", chainOf(manyCopies), '"' + std::string(200'000, 'v') + '"', 0,
         "E_TRANSFORM/transform makes more than 4194304 bytes of text"},
        {"cheap nodes over many steps", chainOf(manyNodes), "0", 12,
         "E_TRANSFORM/transform takes more than 100000 operations"},
        {"per-call bound of repeat", chainOf({expression(R"(repeat("ab",500001))")}), "0", 0,
         "E_ARGS/repeat result is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Evaluator::TransformError error;
        const Json::Value out =
            Evaluator::applySteps(parse(c.input), Evaluator::parseSteps(c.chain), &error, "UTC", client);
        EXPECT_TRUE(out.isNull());
        EXPECT_EQ(error.step, c.step);
        EXPECT_EQ(error.code + "/" + error.message, c.error);
    }

    // Within the budget: the per-call bounds are reached, not the budget.
    const struct {
        std::string expression;
        std::string result;
    } within[] = {
        {R"(len(repeat("ab",500000)))", "1000000"},
        {R"(len(padLeft("",5000000)))", "1000000"},
        {R"(indexOf(repeat("a",1000000), repeat("a",5000) + "b"))", "-1"},
        {R"(contains(repeat("ab",400000) + "c", repeat("ab",1000) + "c"))", "true"},
        {R"(len(replace(repeat("ab",400000), repeat("ab",1000), "c")))", "400"},
    };
    // In the indexOf row a plain scan would compare about 5000 letters at nearly a million
    // starting points before it finds no match. In the last row 800000 bytes hold 400 copies of
    // the 2000 byte pattern, hence the length 400.
    for (const auto& w : within) {
        Evaluator::TransformError error;
        const auto out = Evaluator::applySteps(parse("0"), Evaluator::parseSteps(chainOf({expression(w.expression)})),
                                               &error, "UTC", client);
        EXPECT_EQ(compactJson(out), w.result) << w.expression << " " << error.message;
    }

    // The same work past the budget, run without one.
    Evaluator::TransformError error;
    // Without limits the three terms, 5999997 bytes of text, run to the end and give 3 * 1000000.
    // Leaving out the last argument leaves the work unbounded, so a caller that needs limits must
    // pass them.
    const auto out = Evaluator::applySteps(
        parse("0"), Evaluator::parseSteps(chainOf({expression(padded + "+" + padded + "+" + padded)})), &error, "UTC");
    EXPECT_EQ(compactJson(out), "3000000") << error.message;
    Evaluator::TransformError budgeted;
    Evaluator::applySteps(parse("0"), Evaluator::parseSteps(chainOf({expression(padded + "+" + padded + "+" + padded)})),
                          &budgeted, "UTC", client);
    EXPECT_EQ(budgeted.code, "E_TRANSFORM");
}

// A row can be a number, quoted text, a bare word or a condition. The number row 1 also matches
// true and the texts " 1" and "1.0", and text is compared without regard to case. 150 fits no
// literal row but makes value > 100 true. 50 fits none and, with no fallback, passes through
// unchanged.
TEST(TransformEvaluator, MapsValuesThroughRows) {
    const auto configs = Evaluator::parseSteps(parse(R"([{"type":"map","entries":[
        {"from":"1","to":"One"}, {"from":"'two'","to":"Deux"}, {"from":"Running","to":"green"},
        {"from":"value > 100","to":"high"}]}])"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1", "\"One\""},   {"\" 1\"", "\"One\""},   {"true", "\"One\""},  {"\"TWO\"", "\"Deux\""},
        {"\"running\"", "\"green\""}, {"150", "\"high\""}, {"50", "50"},      {"null", "null"},
        {"\"1.0\"", "\"One\""},
    };
    for (const auto& [input, expected] : cases) {
        Evaluator::TransformError error;
        EXPECT_EQ(compactJson(Evaluator::applySteps(parse(input), configs, &error, "")), expected) << input;
    }

    // Builds a one-row map whose row matches true. Input true therefore shows how the mapped text
    // is converted, and input false shows the fallback.
    auto mapTo = [](const std::string& to, const std::string& fallback, const std::string& input) {
        const auto chain = parse(R"([{"type":"map","entries":[{"from":"true","to":)" + to +
                                 R"(}],"fallback":)" + fallback + "}]");
        Evaluator::TransformError error;
        const auto out = Evaluator::applySteps(parse(input), Evaluator::parseSteps(chain), &error, "");
        return compactJson(out) + (error.code.empty() ? "" : " " + error.code + ": " + error.message);
    };
    // Mapped text becomes a number or boolean where the whole of it reads as one: "  42 " gives 42
    // and "0x10" gives 16. Other text stays as written, with the spaces of " red " kept and 1-2
    // not computed.
    EXPECT_EQ(mapTo(R"("  42 ")", "null", "true"), "42");
    EXPECT_EQ(mapTo(R"("TRUE")", "null", "true"), "true");
    EXPECT_EQ(mapTo(R"(" red ")", "null", "true"), "\" red \"");
    EXPECT_EQ(mapTo(R"("0x10")", "null", "true"), "16");
    EXPECT_EQ(mapTo(R"("1-2")", "null", "true"), "\"1-2\"");
    EXPECT_EQ(mapTo(R"("2.5")", "null", "true"), "2.5");
    EXPECT_EQ(mapTo(R"("x")", "0", "false"), "0");
    EXPECT_EQ(mapTo(R"("x")", "\"\"", "false"), "\"\"");
    EXPECT_EQ(mapTo(R"("x")", "true", "false"), "true");
    EXPECT_EQ(mapTo(R"("x")", "null", "false"), "false");
}

// How a row is read decides how it compares. 1.0 is a number and equals the text 1, while '1e+21'
// is quoted and is compared with the text form of the number. A row that is none of the literal
// kinds is an expression and must give a boolean: 1-2 against -1 is an error, although the numbers
// agree.
TEST(TransformEvaluator, MatchesMapRowsByKind) {
    using V = TransformValue;
    const EvalContext ctx;
    struct Case {
        std::string from;
        TransformValue value;
        std::string expected;  // "1", "0" or an error
    };
    const std::vector<Case> cases = {
        {"  ", V::makeNumber(0), "0"},
        {"1.0", V::makeText("1"), "1"},
        {"0x1F", V::makeNumber(31), "1"},
        {"1", V::makeText("abc"), "0"},
        {"1", V{}, "0"},
        {"1-2", V::makeNumber(-1), "E_MAP_COND: map condition must be true or false: 1-2"},
        {"TRUE", V::makeText("true"), "1"},
        {"true", V::makeText(" true"), "0"},
        {"false", V::makeNumber(0), "1"},
        {"true", V{}, "0"},
        {"Null", V{}, "1"},
        {"null", V::makeText(""), "0"},
        {"''", V::makeText(""), "1"},
        {"''", V{}, "0"},
        {"'a\\'b'", V::makeText("A'B"), "1"},
        {"\"x\"", V::makeText("X"), "1"},
        {"'a'b'", V::makeText("a'b"), "E_SYNTAX: unterminated string (column 5)"},
        {"$run_1", V::makeText("$RUN_1"), "1"},
        {"NaN", V::makeNumber(std::numeric_limits<double>::quiet_NaN()), "1"},
        {"Infinity", V::makeNumber(std::numeric_limits<double>::infinity()), "1"},
        {"'1e+21'", V::makeNumber(1e21), "1"},
        {"'x1'", V::makeNumber(1), "0"},
        {"Running", V{}, "0"},
        {"value", V::makeBool(true), "1"},
        {"value", V::makeNumber(1), "E_MAP_COND: map condition must be true or false: value"},
        {" value + 1 ", V::makeNumber(1), "E_MAP_COND: map condition must be true or false: value + 1"},
        {"value >", V::makeNumber(1), "E_SYNTAX: unexpected 'end of expression' (column 8)"},
        {"value >= 0 && value < 5", V::makeNumber(3), "1"},
        {"not value", V::makeBool(true), "0"},
    };
    for (const auto& c : cases) {
        EvalContext local{c.value, ""};
        std::string got;
        try {
            got = Evaluator::mapEntryMatches(c.from, c.value, local) ? "1" : "0";
        } catch (const LangError& e) {
            got = e.code() + ": " + e.message();
        }
        EXPECT_EQ(got, c.expected) << c.from;
    }
    (void)ctx;
}

// The first step turns 1 into 2, which goes to the engine as JSON text. The answer {"v": 2}
// becomes an object, and the last step sees it as {"v":2}, 7 characters long. Input, label and
// waiting state are checked before the engine answers.
TEST(TransformEvaluator, RunsScriptStepsThroughTheEngine) {
    FakeScriptEngine engine;
    Evaluator evaluator(&engine);
    const auto steps = Evaluator::parseStepList(parse(R"js([
        {"type":"expression","expression":"value + 1"},
        {"type":"script","source":"return {'v': value}"},
        {"type":"expression","expression":"len(value)"}])js"));

    std::vector<Evaluator::StepResult> results;
    bool done = false;
    evaluator.evaluateSteps(parse("1"), steps, [&](std::vector<Evaluator::StepResult> r) {
        results = std::move(r);
        done = true;
    }, {});
    ASSERT_FALSE(done);
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls.front().input, "2");
    EXPECT_EQ(engine.calls.front().label, "transform");
    engine.complete(R"({"v": 2})", true);
    ASSERT_TRUE(done);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[1].value.isObject());
    EXPECT_EQ(compactJson(results[2].value), "7");

    auto runWith = [&](const std::string& json, bool ok, const std::string& err) {
        std::vector<Evaluator::StepResult> r;
        evaluator.evaluateSteps(parse("1"), steps, [&](std::vector<Evaluator::StepResult> got) { r = std::move(got); }, {});
        engine.complete(json, ok, err);
        return r;
    };
    auto failed = runWith("null", false, "");
    // The list ends with the failed step: step 0 and the script are reported, and the step after
    // them has no entry.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].error, "Script evaluation error");
    EXPECT_EQ(failed[1].code, "E_SCRIPT");
    EXPECT_TRUE(failed[1].value.isNull());
    EXPECT_EQ(runWith("null", false, "script engine not running")[1].error, "script engine not running");
    const auto bad = runWith("{nope", true, "");
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_TRUE(bad[1].error.starts_with("Script result is not valid JSON: ")) << bad[1].error;
    EXPECT_GT(bad[1].error.size(), std::string("Script result is not valid JSON: ").size());

    Evaluator noEngine;
    std::vector<Evaluator::StepResult> unavailable;
    noEngine.evaluateSteps(parse("1"), steps, [&](auto r) { unavailable = std::move(r); }, {});
    ASSERT_EQ(unavailable.size(), 2u);
    EXPECT_EQ(unavailable[1].error, "Script engine unavailable");
}

// evaluateFinal reports the last value or, if a step fails, null together with that step's error.
// The counter shows that a run reports once, even when it was suspended at a script.
TEST(TransformEvaluator, ReportsTheFinalValueAndFirstFailure) {
    FakeScriptEngine engine;
    Evaluator evaluator(&engine);
    std::optional<Evaluator::TransformError> error;
    Json::Value final;
    int calls = 0;
    auto completion = [&](Json::Value v, std::optional<Evaluator::TransformError> e) {
        final = std::move(v);
        error = std::move(e);
        ++calls;
    };
    evaluator.evaluateFinal(parse("3"), {}, completion, {});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(compactJson(final), "3");
    EXPECT_FALSE(error);

    const auto configs = Evaluator::parseSteps(parse(R"([
        {"type":"script","source":"return value * 2"}, {"type":"expression","expression":"value / 0"}])"));
    evaluator.evaluateFinal(parse("3"), configs, completion, {});
    // The script answer 6 becomes the input of step 1, and 6 / 0 fails there, so the error carries
    // index 1 and not the script's 0.
    engine.complete("6", true);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(final.isNull());
    ASSERT_TRUE(error);
    EXPECT_EQ(describeError(*error), "1/expression/E_DIV0/division by zero");

    const auto failedParse = Evaluator::parseSteps(parse(R"([{"type":"node"}])"));
    // A step that failed to parse reports the error stored at parse time when its turn comes,
    // without a request to the engine.
    evaluator.evaluateFinal(parse("3"), failedParse, completion, {});
    ASSERT_TRUE(error);
    EXPECT_EQ(describeError(*error), "0/node/E_GRAPH/Node transform missing graph");
}

// Graphs are compiled while the chain is parsed, so a graph error is already in the step before
// anything runs. The compiler is set globally, not per evaluator, so order matters: the first
// check needs it to be absent.
TEST(TransformEvaluator, CompilesNodeGraphsAtParseTime) {
    const auto graph = parse(R"([{"type":"node","graph":{"nodes":[]}}])");
    // Without a compiler installed the graph cannot compile.
    auto steps = Evaluator::parseStepList(graph);
    EXPECT_TRUE(steps[0].error.starts_with("Node graph compile error: ")) << steps[0].error;

    scripting::setBindingGraphCompiler([](const nlohmann::json& g, const std::string& name) -> std::string {
        if (name != "binding") throw std::runtime_error("wrong name");
        if (g.contains("bad")) throw std::runtime_error("node 3 has no output");
        return g["nodes"].empty() ? "" : "def evaluate(value):\n    return value\nresult = evaluate(value)\n";
    });
    steps = Evaluator::parseStepList(graph);
    EXPECT_EQ(steps[0].type, "node");
    EXPECT_EQ(steps[0].error, "Node graph compiled to empty program");
    EXPECT_EQ(std::get<FailedTransformConfig>(steps[0].config).code, "E_GRAPH");
    steps = Evaluator::parseStepList(parse(R"([{"type":"node","graph":{"bad":1}}])"));
    EXPECT_EQ(steps[0].error, "Node graph compile error: node 3 has no output");

    const auto good = Evaluator::parseSteps(parse(R"([{"type":"node","graph":{"nodes":[{"type":"Start"}]}}])"));
    // A compiled graph is held as a script config, which is why the failure below names the kind
    // script and not node.
    ASSERT_TRUE(std::holds_alternative<ScriptTransformConfig>(good[0]));
    FakeScriptEngine engine;
    Evaluator evaluator(&engine);
    std::optional<Evaluator::TransformError> error;
    evaluator.evaluateFinal(parse("1"), good, [&](Json::Value, std::optional<Evaluator::TransformError> e) { error = e; },
                            {});
    engine.complete("null", false, "boom");
    ASSERT_TRUE(error);
    EXPECT_EQ(describeError(*error), "0/script/E_SCRIPT/boom");
    // Drops the compiler so that it does not reach tests that run later in the same process.
    scripting::setBindingGraphCompiler(nullptr);
}

// Finds tag names that are known from the text alone, without running the script.
// [DEFAULT]Tank/Level is read twice and listed once, in the order of first use, and a second
// argument as in 'Pump', 5 does not matter. Reads in comments or strings are skipped, as are calls
// on myostrel and names given as variables, joined strings or triple-quoted text.
TEST(TransformEvaluator, FindsLiteralTagReadsInScripts) {
    const std::string source = R"py(
a = ostrel.read_tag("[DEFAULT]Tank/Level")
b = ostrel.read_tag ( '[DEFAULT]Tank/Level' )
c = ostrel.read_tag('Pump', 5)
# ostrel.read_tag('Commented')
s = "ostrel.read_tag('InString')"
t = '''ostrel.read_tag('InTriple')'''
d = myostrel.read_tag('Other')
e = ostrel.read_tag(path)
f = ostrel.read_tag('Plus' + x)
g = ostrel.read_tag("""Triple""")
h = ostrel.read_tag('Esc\'aped')
)py";
    EXPECT_EQ(Evaluator::scriptTagReads(source),
              (std::vector<std::string>{"[DEFAULT]Tank/Level", "Pump", "Esc'aped"}));
    // The quote opened on the first line is not closed there, and the read on the next line is not
    // reported.
    EXPECT_EQ(Evaluator::scriptTagReads("x = 'open\nostrel.read_tag('After')"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrel::core
