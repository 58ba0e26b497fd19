/*
 * Parses a JSON list of transform steps and passes a value through them in order, each output
 * becoming the next input. Parsing prepares map rows, format patterns and expressions ahead of
 * time, and turns a malformed or unknown entry into a failed step that reports its error when
 * reached. applySteps runs a chain synchronously under one budget and cannot execute scripts.
 * evaluateSteps and evaluateFinal use a shared ChainRun, which hands script steps to the engine
 * and continues from its callback. Both routes stop at the first failing step. Separate helpers
 * measure a chain and list the tags a script reads, without running anything.
 */
#include "expressions/TransformEvaluator.h"
#include "platform/AsciiText.h"

#include "expressions/TransformFormat.h"
#include "expressions/TransformLanguage.h"
#include "scriptdefs/BindingGraphCompiler.h"
#include "scriptdefs/IScriptEngine.h"

#include <json/reader.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace ostrel::core {

namespace {

// Digits, signs, ".", e/E, x/X and hex letters, starting (after a sign) with a digit or ".digit".
bool looksNumeric(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (body.empty()) return false;
    if (!(platform::isAsciiDigit(body[0]) || (body[0] == '.' && body.size() > 1 && platform::isAsciiDigit(body[1])))) return false;
    // A check of shape only: "1e+5" passes, but so does "1-2", so callers also require
    // parseNumberText to succeed. Words such as "nan" have already failed on their first
    // character.
    for (char c : s) {
        const bool ok = platform::isAsciiDigit(c) || c == '+' || c == '-' || c == '.' || c == 'x' || c == 'X' ||
                        (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// Decides whether an unquoted map key is plain text. Literals and operator words are excluded, so
// a lone "not" goes to the expression compiler.
bool isBareWord(std::string_view s) {
    if (s.empty()) return false;
    auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
    if (!start(s[0])) return false;
    for (char c : s)
        if (!start(c) && !platform::isAsciiDigit(c)) return false;
    const std::string lower = asciiLower(s);
    if (lower == "true" || lower == "false" || lower == "null" || lower == "and" || lower == "or" || lower == "not")
        return false;
    // Compared with exact case: "value" is left for the expression compiler, while "Value" is an
    // ordinary word.
    return s != "value";
}

// The text between matching quotes with the language's escapes, or nothing when a
// same-kind quote closes it before the end.
std::optional<std::string> unquote(std::string_view f) {
    if (f.size() < 2 || (f[0] != '\'' && f[0] != '"') || f.back() != f[0]) return std::nullopt;
    const char q = f[0];
    std::string out;
    std::size_t i = 1;
    while (i < f.size()) {
        const char c = f[i];
        // A quote of the same kind before the end means this is not one literal. 'a' == 'b' starts
        // and ends with a quote but closes at index 2, so planRow goes on to treat it as a
        // condition.
        if (c == q) return i == f.size() - 1 ? std::optional<std::string>(out) : std::nullopt;
        if (c == '\\' && i + 1 < f.size()) {
            const char e = f[i + 1];
            // Only n and t have a special meaning; any other escaped character stands for itself,
            // which covers quotes and backslashes.
            out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    // Reached when the final quote is itself escaped, so the literal was not closed.
    return std::nullopt;
}

// The type of a map output is taken from its look: " 12 " becomes the number 12 and "TRUE" becomes
// true. Any other text, "null" included, is returned as written with its spaces.
Json::Value mapOutputToJson(const std::string& text) {
    const std::string_view stripped = trimAscii(text);
    double number = 0;
    if (looksNumeric(stripped) && parseNumberText(stripped, number))
        return valueToJson(TransformValue::makeNumber(number));
    const std::string lower = asciiLower(stripped);
    if (lower == "true" || lower == "false") return Json::Value(lower == "true");
    return Json::Value(text);
}

}  // namespace

// One map row prepared for matching. kind decides which fields count: number, flag, text with
// numberCanMatch, or text with compiled. output is ready to return, whatever the kind.
struct MapRowPlan {
    enum class Kind { Empty, Number, Bool, Null, Text, Condition };
    Kind kind = Kind::Empty;
    double number = 0;
    bool flag = false;
    std::string text;  // lower-cased text to compare, or the condition text
    bool numberCanMatch = true;  // false when no number's text could equal `text`
    // Set for Condition rows only; rowMatches dereferences it for that kind without a check.
    std::shared_ptr<const Compiled> compiled;
    Json::Value output;
};

// Rows keep the order of the entries, because the first match wins. The finished plan is shared
// through a pointer to const, so repeated runs reuse it without changing it.
struct MapPlan {
    std::vector<MapRowPlan> rows;
    bool hasFallback = false;
    Json::Value fallback;
};

namespace {

// The order of the tests decides the kind. Numbers, booleans and null are tried unquoted first, so
// 12 is a number row while '12' in quotes is a text row. What fits no simple form becomes a
// condition.
MapRowPlan planRow(const std::string& from) {
    MapRowPlan row;
    const std::string_view f = trimAscii(from);
    if (f.empty()) return row;
    if (looksNumeric(f) && parseNumberText(f, row.number)) {
        row.kind = MapRowPlan::Kind::Number;
        return row;
    }
    const std::string lower = asciiLower(f);
    if (lower == "true" || lower == "false") {
        row.kind = MapRowPlan::Kind::Bool;
        row.flag = lower == "true";
        return row;
    }
    if (lower == "null") {
        row.kind = MapRowPlan::Kind::Null;
        return row;
    }
    if (auto unquoted = unquote(f)) {
        row.kind = MapRowPlan::Kind::Text;
        row.text = asciiLower(*unquoted);
        // These are the characters of decimal numbers, exponents, "nan" and "infinity". "running"
        // contains r, so numeric inputs can skip that row without being formatted; "nifty" passes
        // and is compared in full.
        row.numberCanMatch = row.text.find_first_not_of("0123456789.+-eanifty") == std::string::npos;
        return row;
    }
    if (isBareWord(f)) {
        row.kind = MapRowPlan::Kind::Text;
        row.text = lower;
        row.numberCanMatch = row.text.find_first_not_of("0123456789.+-eanifty") == std::string::npos;
        return row;
    }
    row.kind = MapRowPlan::Kind::Condition;
    row.text = f;
    // Compiled while planning, so a row such as value > 10 is not compiled again for each input.
    row.compiled = compileExpression(row.text);
    return row;
}

// lowered: toText of the value, lower-cased, made on first need.
bool rowMatches(const MapRowPlan& row, const EvalContext& ctx, std::optional<std::string>& lowered) {
    const TransformValue& v = ctx.input;
    switch (row.kind) {
        case MapRowPlan::Kind::Empty: return false;
        case MapRowPlan::Kind::Number: {
            double x = 0;
            // Booleans count as 1 or 0 and text is parsed, so a row of 1 matches 1, true and "1".
            // Null and unreadable text match no number row.
            if (v.isNumber()) x = v.number;
            else if (v.isBool()) x = v.boolean ? 1.0 : 0.0;
            else if (!(v.isText() && parseNumberText(v.text, x))) return false;
            return x == row.number;
        }
        case MapRowPlan::Kind::Bool:
            if (v.isBool()) return v.boolean == row.flag;
            // Only exactly 1 matches true and exactly 0 matches false; an input of 2 matches
            // neither.
            if (v.isNumber()) return v.number == (row.flag ? 1.0 : 0.0);
            if (v.isText()) return asciiLower(v.text) == (row.flag ? "true" : "false");
            return false;
        case MapRowPlan::Kind::Null: return v.isNull();
        case MapRowPlan::Kind::Text:
            // Null does not match a text row, even one whose text is "null"; only the unquoted
            // null row is for it.
            if (v.isNull() || (v.isNumber() && !row.numberCanMatch)) return false;
            // The caller passes the same optional for all rows, so the input is converted at most
            // once per map.
            if (!lowered) lowered = asciiLower(toText(v));
            return *lowered == row.text;
        case MapRowPlan::Kind::Condition: {
            const TransformValue result = evaluateCompiled(*row.compiled, ctx);
            // The result must be a real boolean; a number or text is not tested for truth. The
            // error ends the whole map, so later rows are not tried.
            if (!result.isBool()) raiseLangError("E_MAP_COND", "map condition must be true or false: " + row.text);
            return result.boolean;
        }
    }
    return false;
}

// Prepares both sides of each row, and the fallback, so applying the map needs no further parsing
// of its texts.
std::shared_ptr<const MapPlan> planMap(const MapTransformConfig& map) {
    auto plan = std::make_shared<MapPlan>();
    for (const MapEntry& entry : map.entries) {
        MapRowPlan row = planRow(entry.from);
        row.output = mapOutputToJson(entry.to);
        plan->rows.push_back(std::move(row));
    }
    plan->hasFallback = map.hasFallback;
    if (map.hasFallback) plan->fallback = mapOutputToJson(map.fallback);
    return plan;
}

// The text a step's input or output is, as the budget counts it.
std::size_t textBytesOf(const Json::Value& v) {
    if (!v.isString()) return 0;
    const char* begin = nullptr;
    const char* end = nullptr;
    // Yields pointers to the stored characters, so the length is taken without copying the string.
    v.getString(&begin, &end);
    return static_cast<std::size_t>(end - begin);
}

std::size_t textBytesOf(const TransformValue& v) { return v.isText() ? v.text.size() : 0; }

Json::Value applyMap(const Json::Value& input, const MapPlan& plan, const std::string& timeZone,
                     EvalBudget* budget) {
    EvalContext ctx{jsonToValue(input), timeZone, budget};
    // The input text is charged once for the whole map, then one operation for each row tried.
    ctx.spendText(textBytesOf(ctx.input));
    std::optional<std::string> lowered;
    for (const MapRowPlan& row : plan.rows) {
        ctx.spendOperations();
        // Returning at the first match also means that the conditions of later rows are not
        // evaluated.
        if (rowMatches(row, ctx, lowered)) return row.output;
    }
    // Without a match and without a fallback, the input goes through unchanged.
    return plan.hasFallback ? plan.fallback : input;
}

std::string textMember(const Json::Value& obj, const char* key) {
    const Json::Value& v = obj[key];
    return v.isString() ? v.asString() : std::string();
}

TransformEvaluator::ParsedStep failedStep(std::string type, std::string code, std::string message) {
    TransformEvaluator::ParsedStep step;
    // type and message are needed twice, so they are copied into the step before being moved into
    // the config.
    step.type = type;
    step.error = message;
    step.config = FailedTransformConfig{std::move(type), std::move(code), std::move(message)};
    return step;
}

// Builds one step from one chain element. A script, and a node graph once compiled, end up with
// the same kind of config, while step.type keeps the original name for the results.
TransformEvaluator::ParsedStep parseOne(const Json::Value& element) {
    if (!element.isObject() || !element["type"].isString())
        return failedStep("unknown", "E_TRANSFORM", "Malformed transform entry");
    const std::string type = element["type"].asString();
    TransformEvaluator::ParsedStep step;
    step.type = type;
    if (type == "map") {
        MapTransformConfig map;
        const Json::Value& entries = element["entries"];
        if (entries.isArray()) {
            for (const Json::Value& row : entries) {
                // A row without text on both sides is skipped; the rest of the map still works.
                if (!row.isObject() || !row["from"].isString() || !row["to"].isString()) continue;
                map.entries.push_back({row["from"].asString(), row["to"].asString()});
            }
        }
        if (element.isMember("fallback")) {
            const Json::Value& fb = element["fallback"];
            if (fb.isObject() || fb.isArray()) return failedStep("map", "E_TRANSFORM", "map fallback must be text");
            if (fb.isString()) {
                map.fallback = fb.asString();
                map.hasFallback = true;
            } else if (!fb.isNull()) {
                // A number or boolean is turned into text here, and planMap then gives it a type
                // like any other output. A null fallback counts as none, while an object or array
                // fails the step.
                map.fallback = toText(jsonToValue(fb));
                map.hasFallback = true;
            }
        }
        if (element.isMember("outputType")) {
            const Json::Value& ot = element["outputType"];
            if (ot.isString()) map.outputType = ot.asString();
            else if (ot.isNull()) map.outputType.clear();
            else if (ot.isBool() || ot.isNumeric()) map.outputType = compactJson(ot);
        }
        // Must come after the entries and fallback are filled in, because the plan is built from
        // copies of them.
        map.plan = planMap(map);
        step.config = std::move(map);
    } else if (type == "format") {
        FormatTransformConfig format{textMember(element, "pattern"), nullptr};
        format.plan = std::make_shared<const FormatPattern>(parseFormatPattern(format.pattern));
        step.config = std::move(format);
    } else if (type == "expression") {
        ExpressionTransformConfig expression{textMember(element, "expression"), nullptr};
        expression.compiled = compileExpression(expression.expression);
        step.config = std::move(expression);
    } else if (type == "script") {
        step.config = ScriptTransformConfig{textMember(element, "source")};
    } else if (type == "node") {
        std::string message;
        if (!element["graph"].isObject()) {
            message = "Node transform missing graph";
        } else {
            try {
                // The graph compiler takes an nlohmann value while the chain is a jsoncpp one, so
                // the graph crosses over as JSON text.
                const auto graph = nlohmann::json::parse(compactJson(element["graph"]));
                std::string program = scripting::compileBindingGraph(graph, "binding");
                if (!program.empty()) {
                    spdlog::debug("[TransformEvaluator] Compiled node graph \u2192 {} chars", program.size());
                    step.config = ScriptTransformConfig{std::move(program)};
                    return step;
                }
                message = "Node graph compiled to empty program";
            } catch (const std::exception& e) {
                message = std::string("Node graph compile error: ") + e.what();
            }
        }
        spdlog::warn("[TransformEvaluator] {}", message);
        return failedStep("node", "E_GRAPH", message);
    } else {
        return failedStep(type, "E_TRANSFORM", "Unknown transform type: " + type);
    }
    return step;
}

// State of one asynchronous run. It must be owned by a shared_ptr, since shared_from_this is used
// to keep it alive while a script is pending. index points to the step in progress, and results
// holds one entry for each finished step.
struct ChainRun : std::enable_shared_from_this<ChainRun> {
    std::vector<TransformEvaluator::ParsedStep> steps;
    std::size_t index = 0;
    Json::Value current;
    std::vector<TransformEvaluator::StepResult> results;
    TransformEvaluator::StepsCompletion completion;
    scripting::IScriptEngine* engine = nullptr;
    std::string timeZone;
    scripting::ScriptCaller caller;

    void finish() {
        // The completion is moved out first, so the run no longer holds it or what it captured
        // while it executes.
        auto done = std::move(completion);
        done(std::move(results));
    }

    // Records the failing step with a null value and ends the run. index is not advanced, so this
    // entry is the last one in results.
    void fail(const std::string& type, std::string error, std::string code) {
        results.push_back({type, Json::Value(Json::nullValue), false, std::move(error), std::move(code)});
        finish();
    }

    void run() {
        while (true) {
            if (index >= steps.size()) return finish();
            const auto& step = steps[index];
            // Steps made by evaluateFinal have an empty error even when their config is a failed
            // one; those reach applyStep below, which raises with the stored code.
            if (!step.error.empty()) {
                const auto* failed = std::get_if<FailedTransformConfig>(&step.config);
                return fail(step.type, step.error, failed ? failed->code : "E_TRANSFORM");
            }
            if (const auto* script = std::get_if<ScriptTransformConfig>(&step.config)) {
                if (!engine) return fail(step.type, "Script engine unavailable", "E_SCRIPT");
                // The callback holds this pointer, so the run survives after evaluateSteps has
                // dropped its own.
                auto self = shared_from_this();
                engine->evaluateFunctionBody(
                    script->source, compactJson(current),
                    [self](const std::string& resultJson, bool ok, const std::string& error) {
                        self->scriptDone(resultJson, ok, error);
                    },
                    caller, "transform");
                // The loop ends here and scriptDone starts it again. If the engine calls back
                // before returning, run() is entered again from inside, which works because this
                // outer call then does nothing more.
                return;
            }
            try {
                current = TransformEvaluator::applyStep(current, timeZone, step.config);
            } catch (const LangError& e) {
                return fail(step.type, e.message(), e.code());
            }
            results.push_back({step.type, current, true, {}, {}});
            ++index;
        }
    }

    void scriptDone(const std::string& resultJson, bool ok, const std::string& error) {
        const std::string& type = steps[index].type;
        if (!ok) return fail(type, error.empty() ? "Script evaluation error" : error, "E_SCRIPT");
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        std::string errors;
        // The engine returns its result as JSON text, which must parse before it can become the
        // next input. A failure here has the same code as a failing script.
        if (!reader->parse(resultJson.data(), resultJson.data() + resultJson.size(), &parsed, &errors))
            return fail(type, "Script result is not valid JSON: " + errors, "E_SCRIPT");
        current = std::move(parsed);
        results.push_back({type, current, true, {}, {}});
        // index must advance before run() continues, or the same script would be started again.
        ++index;
        run();
    }
};

}  // namespace

// Relies on the order of the alternatives in TransformConfig, as applyStep does, so reordering the
// variant means changing both. A compiled node graph is reported as "script", because its config
// holds only the program.
std::string stepKindName(const TransformConfig& config) {
    switch (config.index()) {
        case 0: return "map";
        case 1: return "format";
        case 2: return "expression";
        case 3: return "script";
        default: return std::get<FailedTransformConfig>(config).type;
    }
}

// The engine is kept as a plain pointer and may be null; script steps run by a ChainRun then fail
// with E_SCRIPT.
TransformEvaluator::TransformEvaluator(scripting::IScriptEngine* engine) : engine_(engine) {}

// Each element gives exactly one step, failed or not, so positions in the result equal positions
// in the chain. A chain that is not an array gives no steps.
std::vector<TransformEvaluator::ParsedStep> TransformEvaluator::parseStepList(const Json::Value& chain) {
    std::vector<ParsedStep> steps;
    if (!chain.isArray()) return steps;
    steps.reserve(chain.size());
    for (const Json::Value& element : chain) steps.push_back(parseOne(element));
    return steps;
}

// Drops each step's type and error text, but a failed step keeps both inside its
// FailedTransformConfig.
std::vector<TransformConfig> TransformEvaluator::parseSteps(const Json::Value& chain) {
    std::vector<TransformConfig> configs;
    for (auto& step : parseStepList(chain)) configs.push_back(std::move(step.config));
    return configs;
}

bool TransformEvaluator::hasScriptStep(const std::vector<TransformConfig>& configs) {
    for (const auto& c : configs)
        if (std::holds_alternative<ScriptTransformConfig>(c)) return true;
    return false;
}

// Measures a chain from its raw JSON, without planning or compiling anything. Entries with the
// wrong shape still count in steps, but add no text.
ChainWeight TransformEvaluator::weighChain(const Json::Value& chain) {
    ChainWeight weight;
    if (!chain.isArray()) return weight;
    weight.steps = chain.size();
    auto text = [&weight](const Json::Value& v) {
        if (!v.isString()) return;
        const char* begin = nullptr;
        const char* end = nullptr;
        v.getString(&begin, &end);
        const auto n = static_cast<std::size_t>(end - begin);
        // A map of "a" to "on" and "b" to "off" adds 1 + 2 + 1 + 3 = 7 bytes, with a longest text
        // of 3.
        weight.textBytes += n;
        weight.longestText = std::max(weight.longestText, n);
    };
    for (const Json::Value& element : chain) {
        if (!element.isObject() || !element["type"].isString()) continue;
        const std::string type = element["type"].asString();
        if (type == "script" || type == "node") {
            // These kinds only set the flag; the size of their source or graph is not added to
            // textBytes.
            weight.designerOnly = true;
        } else if (type == "map") {
            const Json::Value& entries = element["entries"];
            if (entries.isArray()) {
                // Counts all elements of the array, including those that parseOne will skip as
                // malformed.
                weight.mapEntries += entries.size();
                weight.mostMapEntries = std::max<std::size_t>(weight.mostMapEntries, entries.size());
                for (const Json::Value& row : entries) {
                    if (!row.isObject()) continue;
                    text(row["from"]);
                    text(row["to"]);
                }
            }
            text(element["fallback"]);
        } else if (type == "format") {
            text(element["pattern"]);
        } else if (type == "expression") {
            text(element["expression"]);
        }
    }
    return weight;
}

// Tests a single row with the same rules as a full map. The row is planned again on each call, and
// a condition that does not give a boolean raises here too.
bool TransformEvaluator::mapEntryMatches(const std::string& from, const TransformValue& value,
                                         const EvalContext& context) {
    EvalContext ctx{value, context.timeZone};
    std::optional<std::string> lowered;
    return rowMatches(planRow(from), ctx, lowered);
}

Json::Value TransformEvaluator::applyStep(const Json::Value& input, const std::string& timeZone,
                                          const TransformConfig& config, EvalBudget* budget) {
    Json::Value output;
    switch (config.index()) {
        case 0: {
            const auto& map = std::get<MapTransformConfig>(config);
            // A config without a plan is planned on the spot. The temporary pointer lives until
            // the end of this statement, so the reference passed to applyMap stays valid.
            output = applyMap(input, map.plan ? *map.plan : *planMap(map), timeZone, budget);
            break;
        }
        case 1: {
            const auto& format = std::get<FormatTransformConfig>(config);
            // Format and expression steps charge their input text in this method; the map branch
            // leaves that to applyMap.
            if (budget) budget->spendText(textBytesOf(input));
            output = format.plan ? applyFormat(*format.plan, input, timeZone)
                                 : applyFormatPattern(format.pattern, input, timeZone);
            break;
        }
        case 2: {
            const auto& expression = std::get<ExpressionTransformConfig>(config);
            auto compiled = expression.compiled ? expression.compiled : compileExpression(expression.expression);
            const EvalContext ctx{jsonToValue(input), timeZone, budget};
            ctx.spendText(textBytesOf(ctx.input));
            output = valueToJson(evaluateCompiled(*compiled, ctx));
            break;
        }
        // Scripts need the engine and its callback, so a synchronous caller gets an error for
        // them. ChainRun takes script steps out before calling this.
        case 3: raiseLangError("E_SCRIPT", "Script engine unavailable");
        default: {
            const auto& failed = std::get<FailedTransformConfig>(config);
            raiseLangError(failed.code, failed.message);
        }
    }
    // The output text is charged whatever the kind of step, in addition to its input.
    if (budget) budget->spendText(textBytesOf(output));
    return output;
}

Json::Value TransformEvaluator::applySteps(const Json::Value& input, const std::vector<TransformConfig>& configs,
                                           TransformError* error, const std::string& timeZone,
                                           const EvalLimits& limits) {
    Json::Value current = input;
    // One budget serves all the steps, so the limits apply to the chain as a whole and not to each
    // step anew.
    EvalBudget budget(limits);
    for (std::size_t i = 0; i < configs.size(); ++i) {
        try {
            current = applyStep(current, timeZone, configs[i], &budget);
        } catch (const LangError& e) {
            // The position and kind identify the failing step. A caller that passes no error
            // pointer sees only the null result, which a successful chain may also produce.
            if (error) *error = {static_cast<int>(i), stepKindName(configs[i]), e.code(), e.message()};
            return Json::Value(Json::nullValue);
        }
    }
    return current;
}

void TransformEvaluator::evaluateSteps(const Json::Value& input, std::vector<ParsedStep> steps,
                                       StepsCompletion completion, const scripting::ScriptCaller& caller) const {
    auto run = std::make_shared<ChainRun>();
    run->steps = std::move(steps);
    run->current = input;
    run->completion = std::move(completion);
    run->engine = engine_;
    run->timeZone = timeZone_;
    run->caller = caller;
    // A chain without script steps runs to its end inside this call, so the completion may be
    // called before evaluateSteps returns.
    run->run();
}

void TransformEvaluator::evaluateFinal(const Json::Value& input, const std::vector<TransformConfig>& configs,
                                       FinalCompletion completion, const scripting::ScriptCaller& caller) const {
    if (configs.empty()) return completion(input, std::nullopt);
    std::vector<ParsedStep> steps;
    steps.reserve(configs.size());
    // The error text is left empty; a failed config still reports its own code and message through
    // applyStep.
    for (const auto& c : configs) steps.push_back({c, stepKindName(c), {}});
    evaluateSteps(
        input, std::move(steps),
        [input, completion = std::move(completion)](std::vector<StepResult> results) {
            std::optional<TransformError> error;
            for (std::size_t i = 0; i < results.size(); ++i) {
                if (!results[i].ok) {
                    // Each earlier step has left exactly one result, so the position in results is
                    // also the position of the failing step in configs.
                    error = TransformError{static_cast<int>(i), results[i].type, results[i].code, results[i].error};
                    break;
                }
            }
            // After a failure the last result is the failed one, so the value passed on is null
            // together with the error.
            Json::Value final = results.empty() ? input : results.back().value;
            completion(std::move(final), std::move(error));
        },
        caller);
}

// Finds literal tag paths by scanning the text, not by parsing the script. Comments and string
// contents are skipped, so a call mentioned there is not counted. Each path is listed once, in
// order of first appearance.
std::vector<std::string> TransformEvaluator::scriptTagReads(std::string_view src) {
    std::vector<std::string> paths;
    constexpr std::string_view kCall = "ostrel.read_tag";
    const std::size_t n = src.size();
    auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || platform::isAsciiDigit(c) || c == '_';
    };
    auto skipSpace = [&](std::size_t j) {
        while (j < n && platform::isAsciiSpace(src[j])) ++j;
        return j;
    };
    std::size_t i = 0;
    while (i < n) {
        const char c = src[i];
        if (c == '#') {
            while (i < n && src[i] != '\n') ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            if (i + 2 < n && src[i + 1] == c && src[i + 2] == c) {
                const std::string triple(3, c);
                const std::size_t close = src.find(triple, i + 3);
                // With an unclosed string it is unclear what is code after it, so the scan ends
                // and returns the paths found so far. The single-line case below does the same.
                if (close == std::string_view::npos) return paths;
                i = close + 3;
                continue;
            }
            std::size_t j = i + 1;
            while (true) {
                if (j >= n || src[j] == '\n') return paths;
                if (src[j] == '\\') {
                    // Skips the escaped character as well, so an escaped quote does not close the
                    // string. j may then pass the end, which the check at the top of the loop
                    // covers.
                    j += 2;
                    continue;
                }
                if (src[j] == c) break;
                ++j;
            }
            i = j + 1;
            continue;
        }
        // The character before must not belong to a word, so my_ostrel.read_tag is not taken for
        // the call.
        if (src.substr(i, kCall.size()) == kCall && (i == 0 || !isWordChar(src[i - 1]))) {
            const std::size_t resume = i + kCall.size();
            std::size_t j = skipSpace(resume);
            if (j < n && src[j] == '(') {
                j = skipSpace(j + 1);
                // The first argument must be an ordinary quoted string. A variable or a
                // triple-quoted string gives no path.
                if (j < n && (src[j] == '\'' || src[j] == '"') && !(j + 2 < n && src[j + 1] == src[j] && src[j + 2] == src[j])) {
                    const char q = src[j];
                    std::string literal;
                    bool closed = false;
                    ++j;
                    while (j < n && src[j] != '\n') {
                        if (src[j] == '\\' && j + 1 < n) {
                            const char e = src[j + 1];
                            literal.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                            j += 2;
                            continue;
                        }
                        if (src[j] == q) {
                            closed = true;
                            ++j;
                            break;
                        }
                        literal.push_back(src[j++]);
                    }
                    if (closed) {
                        j = skipSpace(j);
                        // The literal must be the whole argument: read_tag("a/b") is listed, but
                        // read_tag("a/" + name) is not, because its path is known only at run
                        // time.
                        if (j < n && (src[j] == ')' || src[j] == ',') && !literal.empty() &&
                            std::find(paths.begin(), paths.end(), literal) == paths.end())
                            paths.push_back(std::move(literal));
                    }
                }
            }
            // The scan goes on right after the function name, not after the argument, so the
            // literal is skipped as a normal string and calls nested in the arguments are found
            // too.
            i = resume;
            continue;
        }
        ++i;
    }
    return paths;
}

}  // namespace ostrel::core
