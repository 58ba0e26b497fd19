#include "expressions/CompiledExpression.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using ostrel::core::compileNumericExpression;

// One evaluation of a compiled expression tag with three inputs: arithmetic, a custom
// function, a condition; what the expression engine pays per input change.
void EvaluateCompiledExpression(benchmark::State& state) {
    const auto compiled = compileNumericExpression(
        "clampVal({[D]A} * 1.8 + 32, 0, 212) + ({[D]B} > 5 ? {[D]C} / 2 : -{[D]C}) + abs({[D]A} - {[D]B})",
        {"[D]A", "[D]B", "[D]C"});
    if (!compiled->ok()) {
        state.SkipWithError(compiled->error());
        return;
    }
    std::array<double, 3> values{21.5, 3.0, 8.0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(compiled->evaluate(values));
        values[0] += 0.25;
        values[1] = values[1] > 10 ? 0 : values[1] + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EvaluateCompiledExpression);

// Compiling an expression tag's text, as at project load.
void CompileExpression(benchmark::State& state) {
    for (auto _ : state) {
        auto compiled = compileNumericExpression("roundDec(({[D]A} + {[D]B}) * 0.5, 2)", {"[D]A", "[D]B"});
        benchmark::DoNotOptimize(compiled);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CompileExpression);

}  // namespace
