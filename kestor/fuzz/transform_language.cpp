// Transform expressions and step chains as a designer or a WebSocket client
// sends them: the tokenizer, the parser, the evaluator and the step readers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <json/reader.h>
#include <json/value.h>

#include "expressions/TransformEvaluator.h"
#include "expressions/TransformLanguage.h"
#include "FuzzSupport.h"

using namespace ostrel::core;

namespace {

std::unique_ptr<Json::CharReader> jsonReader() {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 128;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

bool readJson(std::string_view text, Json::Value& out) {
    static const auto reader = jsonReader();
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const Json::Exception&) {
        return false;
    }
}

// The first line of the input, consumed.
std::string_view takeLine(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    // Input: "E" (an expression) or "C" (a JSON chain of steps) and a time zone
    // digit; the step input as JSON on the second line; the rest is the text.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view head = takeLine(rest);
    const bool chain = !head.empty() && head[0] == 'C';
    constexpr const char* kZones[] = {"", "UTC", "Europe/Berlin", "America/New_York"};
    const std::string zone = kZones[head.size() > 1 ? static_cast<unsigned char>(head[1]) % 4 : 0];
    Json::Value input;
    if (!readJson(takeLine(rest), input)) input = Json::Value();
    EvalContext context{jsonToValue(input), zone};
    const std::string text(rest);

    if (!chain) {
        // Language errors are answers (step results); anything else escaping is a fault.
        try {
            tokenize(text);
        } catch (const LangError&) {
        }
        const auto compiled = compileExpression(text);
        try {
            evaluateCompiled(*compiled, context);
        } catch (const LangError&) {
        }
        try {
            evaluateCondition(text, context);
        } catch (const LangError&) {
        }
        return 0;
    }

    // A chain: a JSON array of steps, as a subscription or a binding carries it.
    Json::Value steps;
    if (!readJson(text, steps)) return 0;
    TransformEvaluator::parseStepList(steps);
    const auto configs = TransformEvaluator::parseSteps(steps);
    TransformEvaluator::TransformError error;
    TransformEvaluator::applySteps(input, configs, &error, zone);
    return 0;
}
