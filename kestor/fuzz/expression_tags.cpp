// Expression tag texts as a project file or the configuration API gives them: the
// reference scanner, the syntax check, the numeric compile and evaluation, and the
// interpreted text functions.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/TagValue.h"
#include "expressions/CompiledExpression.h"
#include "expressions/ExpressionSyntax.h"
#include "expressions/StringExpression.h"
#include "FuzzSupport.h"

using namespace ostrel;
using namespace ostrel::core;

namespace {

// The references as the patterns they are written by; short inputs keep the library's
// recursion off the end of the stack.
std::vector<std::string> referencesByPattern(const std::string& text) {
    static const std::regex braces(R"(\{([^\}]+)\})", std::regex::ECMAScript);
    static const std::regex calls(R"(tag\(["']([^"']+)["']\))", std::regex::ECMAScript);
    std::vector<std::string> refs;
    for (const auto* pattern : {&braces, &calls}) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern); it != std::sregex_iterator(); ++it) {
            std::string ref = (*it)[1].str();
            if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(std::move(ref));
        }
    }
    return refs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto references = extractTagReferences(text);
    fuzz::require(references == referencesByPattern(text), "the scanned references differ from the patterns'");
    isTimeDependent(text);
    const auto check = validateExpression(text);
    fuzz::require(check.ok || !check.message.empty(), "a refused expression without a message");

    // Every reference reads: even positions a number, odd ones a text.
    const TagSampleReader read = [&](const std::string& path) -> std::optional<TagSample> {
        for (std::size_t i = 0; i < references.size(); ++i) {
            if (references[i] != path) continue;
            if (i % 2 == 0) return TagSample{TagValue(static_cast<double>(i) + 0.5), TagQuality::Good, 0};
            return TagSample{TagValue(std::string("text")), TagQuality::Good, 0};
        }
        return std::nullopt;
    };
    if (isStringExpression(text)) {
        evaluateStringExpression(text, read);
        return 0;
    }
    const auto compiled = compileNumericExpression(text, references);
    if (compiled->ok()) {
        std::vector<double> values(references.size(), 1.0);
        compiled->evaluate(values);
    }
    return 0;
}
