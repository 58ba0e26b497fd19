/*
 * Turns the values supplied for a named query into JSON values of the types its record declares.
 * parseQueryParameters walks the declarations and passes each named one to coerceQueryParameter,
 * which uses the default for a null value and otherwise converts the value or throws
 * InvalidParameterError.
 */
#include "historian/NamedQueryParameters.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ostrel::api::named_query_detail {

namespace {

// Only the leading part has to be a number: "12abc" gives 12 and "3.7" gives 3, while "abc" and
// values beyond the 64-bit range give nothing. errno is cleared first because strtoll does not
// reset it on success.
std::optional<std::int64_t> leadingInt64(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<double> leadingDouble(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) return std::nullopt;
    return v;
}

std::string lower(std::string s) {
    // tolower is undefined for negative char values, hence the cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

InvalidParameterError refused(const std::string& name, const char* ending) {
    return InvalidParameterError("parameter '" + name + "' " + ending);
}

}  // namespace

nlohmann::json coerceQueryParameter(const std::string& name, const std::string& type, const std::string& defaultText,
                                    const nlohmann::json& value) {
    const bool stringLike = type == "string" || type == "date" || type == "dateTime";
    // Defaults are never refused: an integer default of "abc" is returned as that text, and a
    // boolean default outside the three true words counts as false. An empty default gives null
    // for every type.
    if (value.is_null()) {
        if (defaultText.empty()) return nullptr;
        if (type == "integer") {
            if (auto v = leadingInt64(defaultText)) return *v;
            return defaultText;
        }
        if (type == "float" || type == "number") {
            if (auto v = leadingDouble(defaultText)) return *v;
            return defaultText;
        }
        if (type == "boolean") {
            const auto l = lower(defaultText);
            return l == "true" || l == "1" || l == "yes";
        }
        return defaultText;
    }
    if (stringLike) {
        if (value.is_string()) return value;
        if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
        if (value.is_number()) return value.dump();
        throw refused(name, "expected string-like value");
    }
    if (type == "integer") {
        if (value.is_number_integer()) return value;
        if (value.is_number_float()) {
            const double d = std::trunc(value.get<double>());
            // The upper bound is 2^63, one more than the largest int64, so it is excluded, while
            // -2^63 itself fits. The check must precede the cast, which is undefined out of range.
            // 3.9 becomes 3 and -3.9 becomes -3.
            if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
                throw refused(name, "not an integer");
            return static_cast<std::int64_t>(d);
        }
        if (value.is_string()) {
            if (auto v = leadingInt64(value.get<std::string>())) return *v;
            throw refused(name, "not an integer");
        }
        throw refused(name, "expected integer");
    }
    if (type == "float" || type == "number") {
        if (value.is_number()) return value;
        if (value.is_string()) {
            if (auto v = leadingDouble(value.get<std::string>())) return *v;
            throw refused(name, "not a number");
        }
        throw refused(name, "expected number");
    }
    if (type == "boolean") {
        if (value.is_boolean()) return value;
        if (value.is_string()) {
            const auto l = lower(value.get<std::string>());
            if (l == "true" || l == "1" || l == "yes") return true;
            if (l == "false" || l == "0" || l == "no") return false;
            throw refused(name, "not a boolean");
        }
        // Any number but zero is true, so 0.5 is too.
        if (value.is_number()) return value.get<double>() != 0.0;
        throw refused(name, "expected boolean");
    }
    // A type not handled above lets the value through unchanged.
    return value;
}

std::unordered_map<std::string, nlohmann::json> parseQueryParameters(const nlohmann::json& query,
                                                                     const nlohmann::json& supplied) {
    std::unordered_map<std::string, nlohmann::json> out;
    if (!query.is_object() || !query.contains("parameters") || !query["parameters"].is_array()) return out;
    for (const auto& p : query["parameters"]) {
        const std::string name = p.value("name", std::string());
        if (name.empty()) continue;
        const std::string type = p.value("type", std::string("string"));
        const std::string def = p.value("defaultValue", std::string());
        // A missing value is treated like an explicit null, so the default applies. Supplied names
        // that the query does not declare are ignored.
        const nlohmann::json value =
            supplied.is_object() && supplied.contains(name) ? supplied[name] : nlohmann::json(nullptr);
        // When a name is declared twice, the later declaration wins.
        out[name] = coerceQueryParameter(name, type, def, value);
    }
    return out;
}

}  // namespace ostrel::api::named_query_detail
