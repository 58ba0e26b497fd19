#pragma once

#include "expressions/TransformValue.h"
#include "scriptdefs/ScriptCaller.h"

#include <json/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::scripting {
class IScriptEngine;
}

namespace ostrel::core {

struct Compiled;
struct FormatPattern;
struct MapPlan;

struct MapEntry {
    std::string from;
    std::string to;
};

struct MapTransformConfig {
    std::vector<MapEntry> entries;
    std::string fallback;
    bool hasFallback = false;
    std::string outputType = "value";
    std::shared_ptr<const MapPlan> plan;  // rows read once at parse time
};

struct FormatTransformConfig {
    std::string pattern;
    std::shared_ptr<const FormatPattern> plan;  // pattern read once at parse time
};

struct ExpressionTransformConfig {
    std::string expression;
    std::shared_ptr<const Compiled> compiled;  // from the compile cache at parse time
};

struct ScriptTransformConfig {
    std::string source;  // a Python function body
};

struct FailedTransformConfig {
    std::string type;
    std::string code;
    std::string message;
};

using TransformConfig = std::variant<MapTransformConfig, FormatTransformConfig, ExpressionTransformConfig,
                                     ScriptTransformConfig, FailedTransformConfig>;

std::string stepKindName(const TransformConfig& config);

// What a chain document asks of the evaluator, read off the document before any step is compiled.
struct ChainWeight {
    std::size_t steps = 0;
    std::size_t mapEntries = 0;      // of all map steps
    std::size_t mostMapEntries = 0;  // of the largest map step
    std::size_t textBytes = 0;       // expressions, patterns, map rows and fallbacks
    std::size_t longestText = 0;
    bool designerOnly = false;  // a script or node step
};

// Turns a live value into display value through a chain of steps. Failures become step
// results or a TransformError; nothing escapes to the caller.
class TransformEvaluator {
public:
    struct ParsedStep {
        TransformConfig config;
        std::string type;
        std::string error;
    };

    struct StepResult {
        std::string type;
        Json::Value value;
        bool ok = false;
        std::string error;
        std::string code;
    };

    struct TransformError {
        int step = 0;
        std::string kind;
        std::string code;
        std::string message;
    };

    using StepsCompletion = std::function<void(std::vector<StepResult>)>;
    using FinalCompletion = std::function<void(Json::Value, std::optional<TransformError>)>;

    explicit TransformEvaluator(scripting::IScriptEngine* engine = nullptr);

    void setTimeZone(std::string timeZone) { timeZone_ = std::move(timeZone); }
    const std::string& timeZone() const { return timeZone_; }

    static std::vector<ParsedStep> parseStepList(const Json::Value& chain);
    static std::vector<TransformConfig> parseSteps(const Json::Value& chain);
    static bool hasScriptStep(const std::vector<TransformConfig>& configs);
    static ChainWeight weighChain(const Json::Value& chain);

    // One non-script step; throws LangError. A budget, when given, is spent by the step.
    static Json::Value applyStep(const Json::Value& input, const std::string& timeZone, const TransformConfig& config,
                                 EvalBudget* budget = nullptr);
    // Synchronous chain, all its steps within one budget of `limits`; on failure fills *error
    // (when given) and returns null.
    static Json::Value applySteps(const Json::Value& input, const std::vector<TransformConfig>& configs,
                                  TransformError* error, const std::string& timeZone, const EvalLimits& limits = {});

    // The completion is called exactly once, possibly on the script worker's thread.
    void evaluateSteps(const Json::Value& input, std::vector<ParsedStep> steps, StepsCompletion completion,
                       const scripting::ScriptCaller& caller) const;
    void evaluateFinal(const Json::Value& input, const std::vector<TransformConfig>& configs,
                       FinalCompletion completion, const scripting::ScriptCaller& caller) const;

    // Literal tag paths read through ostrel.read_tag, distinct, in order of first appearance.
    static std::vector<std::string> scriptTagReads(std::string_view source);

    static bool mapEntryMatches(const std::string& from, const TransformValue& value, const EvalContext& context);

private:
    scripting::IScriptEngine* engine_;
    std::string timeZone_;
};

}  // namespace ostrel::core
