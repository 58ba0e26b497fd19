/*
 * Turns the history part of a JSON configuration into plain values and decides which historian
 * connection records a tag. The read functions treat malformed input as absent, while
 * checkHistoryMaxIntervalSec and hasNonBooleanHistoryEnabled let a caller report it instead.
 * validateHistorySettings takes values already extracted, along with the list from
 * historianConnectionNames, and nothing here keeps state between calls.
 */
#include "core/HistorySettings.h"

#include <format>

#include <nlohmann/json.hpp>

namespace ostrel::core {

using nlohmann::json;

// "default" stands in when the connections array is missing, not an array or empty. A non-empty
// array without a usable name gives an empty list instead: [{"name": 5}] yields {}, not
// {"default"}.
std::vector<std::string> historianConnectionNames(const json& document) {
    if (!document.is_object()) return {};
    auto historian = document.find("historian");
    if (historian != document.end() && historian->is_object()) {
        auto connections = historian->find("connections");
        if (connections != historian->end() && connections->is_array() && !connections->empty()) {
            std::vector<std::string> names;
            for (const auto& connection : *connections) {
                if (!connection.is_object()) continue;
                // A name that is not text names no connection; it must not stop the others.
                auto name = connection.find("name");
                // The string test has to come before get_ref, which throws on a value of another
                // type.
                if (name != connection.end() && name->is_string() && !name->get_ref<const std::string&>().empty())
                    names.push_back(name->get<std::string>());
            }
            return names;
        }
    }
    return {"default"};
}

// Missing, null and non-boolean all come back as nullopt, which validateHistorySettings treats
// differently from an explicit false.
std::optional<bool> readHistoryEnabled(const json& tag) {
    if (!tag.is_object()) return std::nullopt;
    auto it = tag.find("historyEnabled");
    if (it == tag.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool hasNonBooleanHistoryEnabled(const json& tag) {
    if (!tag.is_object()) return false;
    auto it = tag.find("historyEnabled");
    return it != tag.end() && !it->is_null() && !it->is_boolean();
}

// Returns the error text, or an empty string when the value is acceptable; null counts as not set.
std::string checkHistoryMaxIntervalSec(const json& value) {
    if (value.is_null()) return "";
    if (!value.is_number()) return "historyMaxIntervalSec must be a number of seconds";
    const double seconds = value.get<double>();
    if (seconds < 0) return "historyMaxIntervalSec must not be negative (0 turns it off)";
    if (seconds > static_cast<double>(kHistoryMaxIntervalBoundSec)) {
        return std::format("historyMaxIntervalSec must be at most {} (7 days)", kHistoryMaxIntervalBoundSec);
    }
    // The range checks above keep this cast within int64. 90.5 becomes 90 and is refused, while
    // 90.0 passes.
    if (seconds != static_cast<double>(static_cast<std::int64_t>(seconds))) {
        return "historyMaxIntervalSec must be a whole number of seconds";
    }
    return "";
}

std::int64_t readHistoryMaxIntervalSec(const json& tag) {
    if (!tag.is_object()) return 0;
    auto it = tag.find("historyMaxIntervalSec");
    // A value the check refuses reads as 0, the same as no interval at all.
    if (it == tag.end() || it->is_null() || !checkHistoryMaxIntervalSec(*it).empty()) return 0;
    return static_cast<std::int64_t>(it->get<double>());
}

// An explicit false wins over any connection. Otherwise the tag's own connection comes first, then
// the provider's default, and neither is looked up in connectionNames. With historyEnabled true
// and both empty, {"main"} gives "main", while {"a", "b"} fails and lists "[a, b]".
HistorySettingsResult validateHistorySettings(std::optional<bool> historyEnabled, const std::string& historyConnection,
                                              const std::string& providerDefault,
                                              const std::vector<std::string>& connectionNames) {
    // An unset optional does not equal false, so it goes on to the checks below.
    if (historyEnabled == false) return {true, "", ""};
    const std::string candidate = historyConnection.empty() ? providerDefault : historyConnection;
    const bool recording = historyEnabled.has_value() || !candidate.empty();
    if (!recording) return {true, "", ""};
    if (!candidate.empty()) return {true, candidate, ""};
    if (connectionNames.size() == 1) return {true, connectionNames.front(), ""};
    std::string list;
    for (const auto& name : connectionNames) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return {false, "", "historyEnabled requires historyConnection; configured connections: [" + list + "]"};
}

}  // namespace ostrel::core
