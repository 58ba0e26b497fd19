/*
 * Answers which methods a path supports. The constructor turns each route pattern into one
 * compiled, case-insensitive expression with its list of methods; allowHeader then matches a path
 * against all of them and joins the methods found.
 */
#include "server/AllowedMethods.h"

#include <algorithm>
#include <array>

namespace ostrel::api {

namespace {

// A literal path or one with "{n}" placeholders as a regular expression; a
// pattern registered as an expression already is one.
std::string patternExpression(const std::string& pattern) {
    // A parenthesis or backslash marks a pattern as already an expression; escaping it again would
    // make it match its own text only.
    if (pattern.find('(') != std::string::npos || pattern.find('\\') != std::string::npos) return pattern;
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{') {
            const auto close = pattern.find('}', i);
            if (close != std::string::npos) {
                out += "[^/]*";
                i = close;
                continue;
            }
        }
        if (std::string_view(".^$|()[]*+?\\{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

constexpr std::array<std::string_view, 7> kOrder = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

}  // namespace

AllowedMethods::AllowedMethods(const std::vector<RouteMethod>& routes) {
    for (const auto& [pattern, method] : routes) {
        const std::string text = patternExpression(pattern);
        // Routes with the same expression share one entry, so GET and POST on one path compile a
        // single regex.
        auto it = std::find_if(patterns_.begin(), patterns_.end(), [&](const Pattern& p) { return p.text == text; });
        if (it == patterns_.end()) {
            try {
                it = patterns_.insert(patterns_.end(), Pattern{text, std::regex(text, std::regex::icase), {}});
            } catch (const std::regex_error&) {
                // A pattern that does not compile is left out, and its method with it.
                continue;
            }
        }
        if (std::find(it->methods.begin(), it->methods.end(), method) == it->methods.end()) it->methods.push_back(method);
    }
}

std::string AllowedMethods::allowHeader(std::string_view path) const {
    std::vector<std::string_view> methods;
    const std::string text(path);
    for (const auto& p : patterns_) {
        if (!std::regex_match(text, p.expression)) continue;
        methods.insert(methods.end(), p.methods.begin(), p.methods.end());
    }
    std::string out;
    // Walking the fixed list sets the order and drops repeats from overlapping patterns; a method
    // not in kOrder is not reported.
    for (auto name : kOrder) {
        if (std::find(methods.begin(), methods.end(), name) == methods.end()) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace ostrel::api
