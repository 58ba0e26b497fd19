#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::core {

// Tag references of an expression tag's text: {path}, tag('path') and tag("path"), in
// order of first appearance, brace references first, each once.
std::vector<std::string> extractTagReferences(const std::string& text);

// True when the text calls now( outside quotes and braces, in any letter case.
bool isTimeDependent(std::string_view text);

// True when the text, after leading white space, starts with one of the text-function calls.
bool isStringExpression(std::string_view text);

// Arguments of name(...), split at top-level commas. Quoted literals are kept whole:
// commas and brackets inside them do not count.
std::vector<std::string> splitCallArguments(std::string_view text, std::string_view name);

std::string trimText(std::string_view text);
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// Replaces every brace, tag("...") and tag('...') form of each reference by what
// replacement(reference) gives.
template <typename Replacement>
std::string substituteReferences(std::string text, const std::vector<std::string>& references,
                                 Replacement&& replacement) {
    for (const auto& ref : references) {
        const std::string with = replacement(ref);
        replaceAll(text, "{" + ref + "}", with);
        replaceAll(text, "tag(\"" + ref + "\")", with);
        replaceAll(text, "tag('" + ref + "')", with);
    }
    return text;
}

struct BoundVariables {
    std::string text;
    std::vector<std::string> names;  // one per input, in order
};

// A numeric text with the references of each input replaced by a variable name that no
// identifier of the text (in any letter case) contains.
BoundVariables bindInputVariables(const std::string& text, const std::vector<std::string>& inputs);

}  // namespace ostrel::core
