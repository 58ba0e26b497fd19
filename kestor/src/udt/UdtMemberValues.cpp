/*
 * Converts UDT member defaults from JSON into tag values, rewrites member names in expressions
 * into tag references, and turns definitions and instances back into JSON. The functions keep no
 * state, so each result depends on the arguments alone. Type names drive the conversion and are
 * compared exactly, case included. The rewriting goes through the text once per value member, and
 * each pass relies on skipping the references written by the passes before it.
 */
#include "udt/UdtMemberValues.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace ostrel::core {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 6> kValueTypes{"bool", "int32", "int64", "float", "double", "string"};

bool isWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// ECMAScript \b: a change between a word character and anything else, the text's ends counting as
// non-word.
bool boundaryAt(std::string_view text, std::size_t pos) {
    const bool before = pos > 0 && isWordChar(text[pos - 1]);
    const bool after = pos < text.size() && isWordChar(text[pos]);
    return before != after;
}

// One left-to-right scan that copies {...} spans whole and swaps the word only where both its ends
// are word boundaries. With the word T, "T + T1 + {a/T}" changes only at the first T.
std::string replaceWord(std::string_view text, std::string_view word, std::string_view replacement) {
    if (word.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            auto close = text.find('}', i);
            // Without a closing brace the rest of the text counts as inside the reference and is
            // copied unchanged.
            std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (text.compare(i, word.size(), word) == 0 && boundaryAt(text, i) && boundaryAt(text, i + word.size()) &&
            text.substr(i, word.size()).find('{') == std::string_view::npos) {
            out.append(replacement);
            i += word.size();
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

std::int64_t roundToInteger(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // The int64 maximum has no exact double and rounds up to 2^63, so the >= test below also
    // catches 2^63 itself, which llround could not return.
    constexpr double hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (v <= lo) return std::numeric_limits<std::int64_t>::min();
    if (v >= hi) return std::numeric_limits<std::int64_t>::max();
    return std::llround(v);  // halves away from zero
}

std::int64_t integerOf(const json& v) {
    // is_number_integer() is true for unsigned numbers too, so this test has to come first.
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return roundToInteger(v.get<double>());
}

}  // namespace

bool isUdtValueType(std::string_view type) {
    for (auto t : kValueTypes)
        if (t == type) return true;
    return false;
}

bool isUdtMemberType(std::string_view type) { return isUdtValueType(type) || type == "expression" || type == "udt"; }

// A null default takes the fallback of its type without raising mismatch: false, 0, 0.0 or an
// empty string.
TagValue convertUdtDefault(const json& v, const std::string& type, bool& mismatch) {
    mismatch = false;
    const bool structured = v.is_object() || v.is_array();
    if (type == "bool") {
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_number()) return v.get<double>() != 0;
        mismatch = v.is_string() || structured;
        return false;
    }
    if (type == "int32" || type == "int64") {
        std::int64_t n = 0;
        if (v.is_boolean())
            n = v.get<bool>() ? 1 : 0;
        else if (v.is_number())
            n = integerOf(v);
        else
            mismatch = v.is_string() || structured;
        // Narrowing through uint32 keeps the low 32 bits instead of clamping: 4294967297 becomes
        // 1.
        if (type == "int32") return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        return n;
    }
    if (type == "float" || type == "double") {
        double d = 0.0;
        if (v.is_boolean())
            d = v.get<bool>() ? 1.0 : 0.0;
        else if (v.is_number())
            d = v.get<double>();
        else
            mismatch = v.is_string() || structured;
        if (type == "float") return static_cast<float>(d);
        return d;
    }
    if (type == "string") {
        if (v.is_string()) return v.get<std::string>();
        // dump() gives the JSON text, so true becomes "true" and 1.5 becomes "1.5".
        if (v.is_boolean() || v.is_number()) return v.dump();
        mismatch = structured;
        return std::string();
    }
    // A type no value member has: the value keeps its JSON kind.
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(integerOf(v)));
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return v.get<std::string>();
    return false;
}

std::string rewriteUdtExpression(const std::string& expression, const std::vector<UdtMemberDef>& members,
                                 const std::string& basePath) {
    std::string text = expression;
    for (const auto& m : members) {
        if (m.type == "udt" || m.type == "expression") continue;
        // With the base Line/A, "Temp * 2" becomes "{Line/A/Temp} * 2"; a later member named Line
        // leaves that alone, because the braces now cover it.
        text = replaceWord(text, m.name, "{" + basePath + "/" + m.name + "}");
    }
    return text;
}

json udtDefinitionToJson(const UdtDefinition& d) {
    json members = json::array();
    for (const auto& m : d.members) {
        json o{{"name", m.name}, {"type", m.type}};
        if (!m.udtRef.empty()) o["udtRef"] = m.udtRef;
        if (!m.expression.empty()) o["expression"] = m.expression;
        if (!m.units.empty()) o["units"] = m.units;
        // Only null means no default, so a default of 0, false or "" is still written.
        if (!m.defaultValue.is_null()) o["default"] = m.defaultValue;
        members.push_back(std::move(o));
    }
    return json{{"name", d.name}, {"description", d.description}, {"members", std::move(members)}};
}

// placement is left out, since it has a meaning only within one run.
json udtInstanceToJson(const UdtInstance& i) {
    return json{{"path", i.path}, {"udtType", i.udtType}, {"overrides", i.overrides}};
}

}  // namespace ostrel::core
