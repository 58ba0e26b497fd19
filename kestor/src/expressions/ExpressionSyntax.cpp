/*
 * Reads the text of expressions without evaluating it: finds the tags they refer to, tells text
 * expressions and clock-dependent ones apart, splits call arguments and swaps references for other
 * text. All of it works by scanning characters, and the functions keep no state. The reference
 * list from extractTagReferences is what substitution takes as its input, and bindInputVariables
 * builds on that substitution to turn references into variable names.
 */
#include "expressions/ExpressionSyntax.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ostrel::core {

namespace {

constexpr std::array<std::string_view, 9> kTextFunctions = {"toString(",  "concat(",   "substring(",
                                                            "uppercase(", "lowercase(", "trim(",
                                                            "dateFormat(", "dateDiff(", "toDate("};

}  // namespace

// Scanned by hand: the standard library's regular expressions recurse once per character
// and overflow the stack on an expression a few ten thousand characters long.
std::vector<std::string> extractTagReferences(const std::string& text) {
    std::vector<std::string> refs;
    auto add = [&](std::string_view ref) {
        if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.emplace_back(ref);
    };
    // {path}: at least one character, none of them a closing brace.
    for (std::size_t from = 0;;) {
        const std::size_t open = text.find('{', from);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos) break;
        // An empty pair of braces is no reference; the scan resumes just past its opening brace.
        if (close == open + 1) {
            from = open + 1;
            continue;
        }
        add(std::string_view(text).substr(open + 1, close - open - 1));
        from = close + 1;
    }
    // tag('path') or tag("path"): either quote closes, the path holds none.
    constexpr std::string_view kCall = "tag(";
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(kCall, from);
        if (at == std::string::npos) break;
        const std::size_t quote = at + kCall.size();
        if (quote < text.size() && (text[quote] == '"' || text[quote] == '\'')) {
            const std::size_t end = text.find_first_of("\"'", quote + 1);
            // The closing bracket must follow the quote directly, so tag('a' ) is not a reference.
            // The bound on end + 1 keeps the lookup inside the text when the quote is its last
            // character.
            if (end != std::string::npos && end > quote + 1 && end + 1 < text.size() && text[end + 1] == ')') {
                add(std::string_view(text).substr(quote + 1, end - quote - 1));
                from = end + 2;
                continue;
            }
        }
        from = at + 1;
    }
    return refs;
}

bool isTimeDependent(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const auto close = text.find(c, i + 1);
            // An unclosed quote or brace swallows the rest of the text, so no call can follow it.
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } else if (c == '{') {
            const auto close = text.find('}', i + 1);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } else if (platform::isAsciiLetter(c) || c == '_') {
            // Takes the whole identifier before comparing, so that neither know( nor now2( counts
            // as a call of now.
            std::size_t j = i;
            while (j < n && (platform::isAsciiLetter(text[j]) || platform::isAsciiDigit(text[j]) || text[j] == '_')) ++j;
            std::size_t k = j;
            while (k < n && platform::isAsciiSpace(text[k])) ++k;
            if (k < n && text[k] == '(' && j - i == 3) {
                std::string word(text.substr(i, 3));
                // Setting bit 0x20 lowers an ASCII letter; digits already have it, and an
                // underscore turns into a character that matches nothing in the word.
                std::transform(word.begin(), word.end(), word.begin(), [](char ch) { return ch | 0x20; });
                if (word == "now") return true;
            }
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

bool isStringExpression(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && platform::isAsciiSpace(text[i])) ++i;
    // Only the start decides, in exact letter case and with the bracket directly after the name: 1
    // + trim(x) is numeric by this test.
    const std::string_view rest = text.substr(i);
    return std::any_of(kTextFunctions.begin(), kTextFunctions.end(),
                       [&](std::string_view prefix) { return rest.starts_with(prefix); });
}

std::vector<std::string> splitCallArguments(std::string_view text, std::string_view name) {
    std::vector<std::string> args;
    const std::string open = std::string(name) + "(";
    // Text of any other shape gives an empty list, the same result as a call without arguments.
    if (!text.starts_with(open) || !text.ends_with(")") || text.size() < open.size() + 1) return args;
    const std::string_view inner = text.substr(open.size(), text.size() - open.size() - 1);
    std::string current;
    int depth = 0;
    char quote = 0;
    for (char c : inner) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '{') {
            ++depth;
        } else if (c == ')' || c == '}') {
            // Commas split only at depth 0: for concat(trim('a,b'), {x}) the arguments are
            // trim('a,b') and {x} with its leading space, which callers have to trim.
            --depth;
        } else if (c == ',' && depth == 0) {
            args.push_back(std::move(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    // An empty last argument is dropped, while an empty one before a comma is kept: f(,a) gives
    // two arguments and f(a,) gives one.
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

std::string trimText(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && platform::isAsciiSpace(text[b])) ++b;
    while (e > b && platform::isAsciiSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text, so a replacement that contains the searched text is
        // not replaced again and the loop ends.
        pos += to.size();
    }
}

BoundVariables bindInputVariables(const std::string& text, const std::vector<std::string>& inputs) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The prefix grows until the lowered text no longer contains it: a text using QZRIN2 gets
    // variables that start with qzrinx.
    std::string prefix = "qzrin";
    while (lowered.find(prefix) != std::string::npos) prefix += "x";

    BoundVariables bound{text, {}};
    // Numbering follows the inputs, so names[i] stands for inputs[i] even if that input does not
    // occur in the text. With inputs a and b, {a}+{b} becomes qzrin0+qzrin1.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string variable = prefix + std::to_string(i);
        bound.text = substituteReferences(std::move(bound.text), {inputs[i]}, [&](const std::string&) { return variable; });
        bound.names.push_back(std::move(variable));
    }
    return bound;
}

}  // namespace ostrel::core
