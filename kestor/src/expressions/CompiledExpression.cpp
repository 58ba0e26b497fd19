// The only translation unit that includes exprtk, and nothing but the calls into it:
// it is by far the slowest file to compile. Every other piece of expression handling
// lives in the files around it.
#include "expressions/CompiledExpression.h"

#include "expressions/ExpressionFunctions.h"
#include "expressions/ExpressionSyntax.h"

// Only what expression tags use is instantiated: no vector, I/O or file package is
// registered, so those are left out. The grammar stays exprtk's default (strings, return,
// loops, case-insensitive names), since stored expressions rely on it. The enhanced node
// synthesis halves this file's compile time for a small cost per evaluation
// (bench_transforms).
#define exprtk_disable_enhanced_features
#define exprtk_disable_superscalar_unroll
#define exprtk_disable_rtl_io
#define exprtk_disable_rtl_io_file
#define exprtk_disable_rtl_vecops
#include <exprtk.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace ostrel::core {

template <typename T>
struct ClampFunc : exprtk::ifunction<T> {
    ClampFunc() : exprtk::ifunction<T>(3) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& v, const T& lo, const T& hi) override { return clampValueFn(v, lo, hi); }
};

template <typename T>
struct RoundFunc : exprtk::ifunction<T> {
    RoundFunc() : exprtk::ifunction<T>(2) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& v, const T& d) override { return roundDecFn(v, d); }
};

template <typename T>
struct CoalesceFunc : exprtk::ifunction<T> {
    CoalesceFunc() : exprtk::ifunction<T>(2) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& a, const T& b) override { return coalesceFn(a, b); }
};

template <typename T>
struct BitAndFunc : exprtk::ifunction<T> {
    BitAndFunc() : exprtk::ifunction<T>(2) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& a, const T& b) override { return bitAndFn(a, b); }
};

template <typename T>
struct BitOrFunc : exprtk::ifunction<T> {
    BitOrFunc() : exprtk::ifunction<T>(2) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& a, const T& b) override { return bitOrFn(a, b); }
};

template <typename T>
struct BitXorFunc : exprtk::ifunction<T> {
    BitXorFunc() : exprtk::ifunction<T>(2) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& a, const T& b) override { return bitXorFn(a, b); }
};

template <typename T>
struct BitNotFunc : exprtk::ifunction<T> {
    BitNotFunc() : exprtk::ifunction<T>(1) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& a) override { return bitNotFn(a); }
};

template <typename T>
struct BitShiftFunc : exprtk::ifunction<T> {
    BitShiftFunc() : exprtk::ifunction<T>(2) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& v, const T& n) override { return bitShiftFn(v, n); }
};

// Keeps exprtk's default (side effects) so it is called on every evaluation.
template <typename T>
struct NowFunc : exprtk::ifunction<T> {
    NowFunc() : exprtk::ifunction<T>(0) {}
    T operator()() override { return nowMillisFn(); }
};

template <typename T>
struct ToIntFunc : exprtk::ifunction<T> {
    ToIntFunc() : exprtk::ifunction<T>(1) { exprtk::disable_has_side_effects(*this); }
    T operator()(const T& v) override { return toIntFn(v); }
};

struct ExpressionFunctions {
    ClampFunc<double> clamp;
    RoundFunc<double> round;
    CoalesceFunc<double> coalesce;
    BitAndFunc<double> bitAnd;
    BitOrFunc<double> bitOr;
    BitXorFunc<double> bitXor;
    BitNotFunc<double> bitNot;
    BitShiftFunc<double> bitShift;
    NowFunc<double> now;
    ToIntFunc<double> toInt;
};

namespace {

// An expression runs on the thread that wrote its input: a loop that never ends, or a
// local vector of billions of elements, would hold that thread or take all memory. An
// element index is checked at run time, throwing out of the evaluation: unchecked, exprtk
// reads and writes wherever the index points.
constexpr std::chrono::milliseconds kEvaluationBudget{250};
constexpr std::size_t kMaxLocalVectorSize = 10000;

// Ends every loop of one evaluation once the evaluation has run past its budget; exprtk
// then throws out of the evaluation.
struct LoopBudget : exprtk::loop_runtime_check {
    LoopBudget() {
        loop_set = e_all_loops;
        max_loop_iterations = std::numeric_limits<std::uint64_t>::max();
    }
    void start() {
        deadline = std::chrono::steady_clock::now() + kEvaluationBudget;
        untilClockRead = 0;
    }
    bool check() override {
        // The clock is read every few thousand iterations: a read costs more than most loop bodies.
        if (untilClockRead-- > 0) return true;
        untilClockRead = 4095;
        return std::chrono::steady_clock::now() < deadline;
    }
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    int untilClockRead = 0;
};

using SymbolTable = exprtk::symbol_table<double>;
using Expression = exprtk::expression<double>;
using Parser = exprtk::parser<double>;

void registerExpressionFunctions(ExpressionFunctions& f, SymbolTable& symbols) {
    symbols.add_function("clampVal", f.clamp);
    symbols.add_function("roundDec", f.round);
    symbols.add_function("coalesce", f.coalesce);
    symbols.add_function("bitAnd", f.bitAnd);
    symbols.add_function("bitOr", f.bitOr);
    symbols.add_function("bitXor", f.bitXor);
    symbols.add_function("bitNot", f.bitNot);
    symbols.add_function("bitShift", f.bitShift);
    symbols.add_function("now", f.now);
    symbols.add_function("toInt", f.toInt);
    symbols.add_constants();
}

Parser::settings_t parserSettings() {
    Parser::settings_t settings;
    settings.set_max_local_vector_size(kMaxLocalVectorSize);
    return settings;
}

// The checks every compile registers; they outlive the expression, whose nodes point at them.
struct RuntimeChecks {
    LoopBudget loops;
    exprtk::vector_access_runtime_check vectorAccess;  // throws on an index outside the vector
    void registerWith(Parser& parser) {
        parser.register_loop_runtime_check(loops);
        parser.register_vector_access_runtime_check(vectorAccess);
    }
};

// The value, or nothing when the evaluation ran out of its budget or exprtk threw.
std::optional<double> valueWithin(Expression& expression, RuntimeChecks& checks) {
    checks.loops.start();
    try {
        return expression.value();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

struct CompiledExpression::Impl {
    RuntimeChecks checks;  // before the expression, whose nodes point at them
    ExpressionFunctions functions;
    std::vector<double> values;
    SymbolTable symbols;
    Expression expression;
};

CompiledExpression::CompiledExpression() : impl_(std::make_unique<Impl>()) {}
CompiledExpression::~CompiledExpression() = default;

std::optional<double> CompiledExpression::evaluate(std::span<const double> values) {
    if (!ok_) return std::nullopt;
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(values.size(), impl_->values.size());
    std::copy_n(values.begin(), n, impl_->values.begin());
    return valueWithin(impl_->expression, impl_->checks);
}

std::shared_ptr<CompiledExpression> compileNumericExpression(const std::string& text,
                                                             const std::vector<std::string>& inputs) {
    std::shared_ptr<CompiledExpression> compiled(new CompiledExpression());
    auto& impl = *compiled->impl_;
    impl.values.assign(inputs.size(), 0.0);

    auto bound = bindInputVariables(text, inputs);
    compiled->compiledText_ = std::move(bound.text);
    for (std::size_t i = 0; i < bound.names.size(); ++i) impl.symbols.add_variable(bound.names[i], impl.values[i]);
    registerExpressionFunctions(impl.functions, impl.symbols);
    impl.expression.register_symbol_table(impl.symbols);

    Parser parser(parserSettings());
    impl.checks.registerWith(parser);
    compiled->ok_ = parser.compile(compiled->compiledText_, impl.expression);
    if (!compiled->ok_) {
        compiled->error_ = parser.error_count() > 0 ? parser.get_error(0).diagnostic
                                                     : std::string("the expression could not be parsed");
    }
    return compiled;
}

ExpressionCheck checkNumericText(const std::string& text) {
    ExpressionCheck check;
    RuntimeChecks checks;
    ExpressionFunctions functions;
    SymbolTable symbols;
    registerExpressionFunctions(functions, symbols);
    Expression expression;
    expression.register_symbol_table(symbols);
    Parser parser(parserSettings());
    checks.registerWith(parser);
    if (parser.compile(text, expression)) {
        check.ok = true;
    } else if (parser.error_count() > 0) {
        const auto error = parser.get_error(0);
        check.message = error.diagnostic;
        check.position = static_cast<int>(error.token.position);
    } else {
        check.message = "The expression could not be parsed.";
    }
    return check;
}

std::optional<double> evaluateConstantExpression(const std::string& text) {
    RuntimeChecks checks;
    SymbolTable symbols;
    symbols.add_constants();
    Expression expression;
    expression.register_symbol_table(symbols);
    Parser parser(parserSettings());
    checks.registerWith(parser);
    if (!parser.compile(text, expression)) return std::nullopt;
    return valueWithin(expression, checks);
}

}  // namespace ostrel::core
