#include "expressions/TransformEvaluator.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <memory>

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
        input = Json::Value(input.asDouble() + 0.25);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreeStepChain);

// A map whose rows are conditions, served from the compile cache.
void ConditionMap(benchmark::State& state) {
    const auto configs = TransformEvaluator::parseSteps(parse(R"js([
        {"type":"map","entries":[{"from":"value < 10","to":"low"},{"from":"value < 90","to":"normal"}],
         "fallback":"high"}])js"));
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
