/*
 * Times the transform evaluator on a three-step chain and on a map of conditions, with a plain C++
 * version of the three steps as the baseline. Steps are parsed from JSON once, ahead of each timed
 * loop, so the loops cover applying them and not reading them. The baseline first has to agree
 * with the evaluator on sample inputs, otherwise it is skipped with an error.
 */
#include "expressions/TransformEvaluator.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using ostrel::core::TransformEvaluator;

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    r->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

// Expression, map and format over a number, the compile cache warm.
void ThreeStepChain(benchmark::State& state) {
    const auto configs = TransformEvaluator::parseSteps(parse(R"js([
        {"type":"expression","expression":"value * 1.8 + 32"},
        {"type":"map","entries":[{"from":"-999","to":"offline"},{"from":"'fault'","to":"fault"}]},
        {"type":"format","pattern":"#,##0.0"}])js"));
    Json::Value input(21.5);
    TransformEvaluator::TransformError error;
    for (auto _ : state) {
        Json::Value out = TransformEvaluator::applySteps(input, configs, &error, "UTC");
        benchmark::DoNotOptimize(out);
        // The input climbs so that passes differ. It starts at 21.5, which gives 70.7, and only
        // rises, so the -999 row never matches here.
        input = Json::Value(input.asDouble() + 0.25);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreeStepChain);

// The baseline of ThreeStepChain: the same three steps written as plain C++ (scale, the
// "offline" sentinel, grouped thousands with one decimal), on the same Json values.
Json::Value handWrittenChain(const Json::Value& input) {
    const double f = input.asDouble() * 1.8 + 32;
    // Leaves before any formatting, so the text stays as it is. Only a result of exactly -999
    // counts; the 'fault' row needs no counterpart because the arithmetic always yields a number.
    if (f == -999) return Json::Value("offline");
    char digits[64];
    const int n = std::snprintf(digits, sizeof digits, "%.1f", std::fabs(f));
    std::string out;
    out.reserve(static_cast<std::size_t>(n) + 8);
    // The digits come from the absolute value, so the sign is added here; the test against 0 keeps
    // negative zero from printing as "-0.0".
    if (std::signbit(f) && f != 0) out.push_back('-');
    // The last two characters are the point and one decimal. For 22253.4, n is 7 and whole is 5,
    // so a comma goes in at k = 2, where three digits remain: "22,253.4".
    const int whole = n - 2;
    for (int k = 0; k < whole; ++k) {
        if (k > 0 && (whole - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    out.append(digits + whole, 2);
    return Json::Value(out);
}

void HandWrittenThreeSteps(benchmark::State& state) {
    const auto configs = TransformEvaluator::parseSteps(parse(R"js([
        {"type":"expression","expression":"value * 1.8 + 32"},
        {"type":"map","entries":[{"from":"-999","to":"offline"},{"from":"'fault'","to":"fault"}]},
        {"type":"format","pattern":"#,##0.0"}])js"));
    TransformEvaluator::TransformError error;
    // Untimed check that both chains do the same work. The inputs cover signs and grouping:
    // -573.8888888888889 comes to about -1001, which needs both a minus and a comma, while -40
    // maps to itself.
    for (const double x : {21.5, -573.8888888888889, 12345.25, -40.0, 0.0, -17.0}) {
        const Json::Value a = TransformEvaluator::applySteps(Json::Value(x), configs, &error, "UTC");
        const Json::Value b = handWrittenChain(Json::Value(x));
        if (a != b) {
            state.SkipWithError(("the hand-written chain differs at " + std::to_string(x) + ": " + a.asString() +
                                 " against " + b.asString()).c_str());
            return;
        }
    }
    Json::Value input(21.5);
    for (auto _ : state) {
        Json::Value out = handWrittenChain(input);
        benchmark::DoNotOptimize(out);
        input = Json::Value(input.asDouble() + 0.25);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HandWrittenThreeSteps);

// A map whose rows are conditions, served from the compile cache.
void ConditionMap(benchmark::State& state) {
    const auto configs = TransformEvaluator::parseSteps(parse(R"js([
        {"type":"map","entries":[{"from":"value < 10","to":"low"},{"from":"value < 90","to":"normal"}],
         "fallback":"high"}])js"));
    // The input stays at 50, which fails the first condition and meets the second, so the fallback
    // is not needed.
    Json::Value input(50);
    TransformEvaluator::TransformError error;
    for (auto _ : state) {
        Json::Value out = TransformEvaluator::applySteps(input, configs, &error, "UTC");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ConditionMap);

}  // namespace

BENCHMARK_MAIN();
