/*
 * Turns the AI settings from JSON into an AiSettings value and back, and answers what follows from
 * them: whether a feature is on, which provider applies and which budget a label gets. Parsing
 * fills a local value section by section, validates it as a whole and hands it over only when
 * everything passed; the first problem comes back as text. Features are known by their string
 * names, which are spelled out separately in the lookup, the setter, the name list, the labels and
 * both JSON directions' shared keys, so a new feature has to be added in each place.
 */
#include "ai/AiSettings.h"

#include <algorithm>

namespace ostrel::ai {

using nlohmann::json;

// An unknown name counts as switched off, so a feature missing from this list can never run
// through this check.
bool AiFeatures::enabled(std::string_view name) const {
    if (name == "designerAssist") return designerAssist;
    if (name == "summaries") return summaries;
    if (name == "operatorChat") return operatorChat;
    if (name == "agents") return agents;
    if (name == "scriptAsk") return scriptAsk;
    return false;
}

// Returns false and changes nothing for an unknown name. parseAiSettings depends on that to reject
// misspelled features instead of ignoring them.
bool AiFeatures::set(std::string_view name, bool value) {
    bool* target = name == "designerAssist" ? &designerAssist
                   : name == "summaries"    ? &summaries
                   : name == "operatorChat" ? &operatorChat
                   : name == "agents"       ? &agents
                   : name == "scriptAsk"    ? &scriptAsk
                                            : nullptr;
    if (!target) return false;
    *target = value;
    return true;
}

const std::vector<std::string>& featureNames() {
    // Built once on first use, so the returned reference stays valid and can be shared between
    // threads.
    static const std::vector<std::string> names = {"designerAssist", "summaries", "operatorChat", "agents", "scriptAsk"};
    return names;
}

// A name without a label is returned as it is, so the messages built from it still say something.
std::string featureLabel(std::string_view name) {
    if (name == "designerAssist") return "Designer assistant";
    if (name == "summaries") return "Subsystem summaries";
    if (name == "operatorChat") return "Operator chat";
    if (name == "agents") return "Agents";
    if (name == "scriptAsk") return "Scripts";
    return std::string(name);
}

std::string featureOffMessage(std::string_view name) {
    return "Ondira " + featureLabel(name) + " is switched off. An administrator turns it on in Vestrin > Ondira AI.";
}

// Returns a copy, which stays usable after the settings change or go away. It also finds disabled
// providers; callers that need a usable one must check that themselves.
std::optional<ProviderConfig> AiSettings::findProvider(std::string_view id) const {
    for (const auto& p : providers)
        if (p.id == id) return p;
    return std::nullopt;
}

// Empty when no default is set, when its id is not in the list, or when that provider is disabled.
std::optional<ProviderConfig> AiSettings::defaultProvider() const {
    if (defaultProviderId.empty()) return std::nullopt;
    auto p = findProvider(defaultProviderId);
    if (!p || !p->enabled) return std::nullopt;
    return p;
}

// The most specific rule wins: an override for the exact label, then the script budget for labels
// that begin with "script:", then the general one. An override replaces the other limits
// completely and is not merged with them, so "script:nightly" with its own override ignores the
// script budget.
BudgetLimits AiSettings::budgetFor(std::string_view label) const {
    if (const auto it = principalOverrides.find(std::string(label)); it != principalOverrides.end()) return it->second;
    if (label.starts_with("script:")) return scriptBudget;
    return perPrincipal;
}

// All or nothing: settings is set only at the very end, and each failure returns with error filled
// in, so a caller never sees a half-read value.
AiSettingsParse parseAiSettings(const json& value) {
    AiSettingsParse out;
    if (!value.is_object()) {
        out.error = "The top level is not an object.";
        return out;
    }
    AiSettings s;
    JsonFieldReader r(value, "settings");
    // The chain stops at the first field that fails, so the reader's error names that field.
    const bool ok = r.readString("defaultProviderId", s.defaultProviderId) &&
                    r.readInt32("transcriptRetentionDays", s.transcriptRetentionDays) &&
                    r.readInt32("maxToolSteps", s.maxToolSteps) &&
                    r.readUInt32("maxToolResultBytes", s.maxToolResultBytes) &&
                    r.readInt32("chatDeadlineSec", s.chatDeadlineSec) &&
                    r.readBool("proposeTagWrites", s.proposeTagWrites) &&
                    r.readInt32("proposalTtlMinutes", s.proposalTtlMinutes) &&
                    r.readUInt32("sessionRequestsPerMinute", s.sessionRequestsPerMinute) &&
                    r.readUInt64("sessionTokenCap", s.sessionTokenCap) &&
                    r.readUInt32("agentMaxRunsPerMinute", s.agentMaxRunsPerMinute) &&
                    r.readString("scriptAskProviderId", s.scriptAskProviderId) &&
                    r.readBool("requireESignatureToApprove", s.requireESignatureToApprove) &&
                    r.readBool("requireSeparateApprover", s.requireSeparateApprover);
    if (!ok) {
        out.error = r.error();
        return out;
    }
    // A missing section is accepted and keeps the initial value; a section of the wrong type is an
    // error. The features and overrides below follow the same rule.
    if (const auto it = value.find("providers"); it != value.end()) {
        if (!it->is_array()) {
            out.error = "settings.providers must be an array.";
            return out;
        }
        for (const auto& element : *it) {
            ProviderConfig p;
            if (!readProviderConfig(element, p, out.error)) return out;
            s.providers.push_back(std::move(p));
        }
    }
    if (const auto it = value.find("features"); it != value.end()) {
        if (!it->is_object()) {
            out.error = "settings.features must be an object.";
            return out;
        }
        for (const auto& [name, flag] : it->items()) {
            // Checked first because get<bool> throws on other types. Features the object does not
            // mention keep their initial state.
            if (!flag.is_boolean()) {
                out.error = "settings.features." + name + " must be a boolean.";
                return out;
            }
            if (!s.features.set(name, flag.get<bool>())) {
                out.error = "Unknown feature '" + name + "'.";
                return out;
            }
        }
    }
    // contains must come first: reading a missing key with [] on a const json object is not
    // allowed.
    if (value.contains("perPrincipal") &&
        !readBudgetLimits(value["perPrincipal"], "settings.perPrincipal", s.perPrincipal, out.error))
        return out;
    if (value.contains("scriptBudget") &&
        !readBudgetLimits(value["scriptBudget"], "settings.scriptBudget", s.scriptBudget, out.error))
        return out;
    if (const auto it = value.find("principalOverrides"); it != value.end()) {
        if (!it->is_object()) {
            out.error = "settings.principalOverrides must be an object.";
            return out;
        }
        for (const auto& [name, limits] : it->items()) {
            // A fresh value for each name, so limits left out of an override take their initial
            // values and not those of perPrincipal.
            BudgetLimits b;
            if (!readBudgetLimits(limits, "settings.principalOverrides." + name, b, out.error)) return out;
            s.principalOverrides[name] = b;
        }
    }
    // Runs after all sections are read, because some rules span them: the default provider, for
    // example, must be in the provider list.
    if (auto problem = validateAiSettings(s)) {
        out.error = std::move(*problem);
        return out;
    }
    out.settings = std::move(s);
    return out;
}

// Writes the keys that parseAiSettings reads. A new setting has to be added on both sides, or it
// is lost when the settings are written and read again.
json settingsToJson(const AiSettings& s) {
    json providers = json::array();
    for (const auto& p : s.providers) providers.push_back(p.toJson());
    json overrides = json::object();
    for (const auto& [name, limits] : s.principalOverrides) overrides[name] = budgetLimitsToJson(limits);
    return json{{"agentMaxRunsPerMinute", s.agentMaxRunsPerMinute},
                {"chatDeadlineSec", s.chatDeadlineSec},
                {"defaultProviderId", s.defaultProviderId},
                {"features",
                 {{"agents", s.features.agents},
                  {"designerAssist", s.features.designerAssist},
                  {"operatorChat", s.features.operatorChat},
                  {"scriptAsk", s.features.scriptAsk},
                  {"summaries", s.features.summaries}}},
                {"maxToolResultBytes", s.maxToolResultBytes},
                {"maxToolSteps", s.maxToolSteps},
                {"perPrincipal", budgetLimitsToJson(s.perPrincipal)},
                {"principalOverrides", overrides},
                {"proposalTtlMinutes", s.proposalTtlMinutes},
                {"proposeTagWrites", s.proposeTagWrites},
                {"providers", providers},
                {"requireESignatureToApprove", s.requireESignatureToApprove},
                {"requireSeparateApprover", s.requireSeparateApprover},
                {"scriptAskProviderId", s.scriptAskProviderId},
                {"scriptBudget", budgetLimitsToJson(s.scriptBudget)},
                {"sessionRequestsPerMinute", s.sessionRequestsPerMinute},
                {"sessionTokenCap", s.sessionTokenCap},
                {"transcriptRetentionDays", s.transcriptRetentionDays}};
}

// Returns the first problem found, or nothing when the settings hold together. The texts are
// complete messages, and parseAiSettings passes them on unchanged.
std::optional<std::string> validateAiSettings(const AiSettings& s) {
    for (std::size_t i = 0; i < s.providers.size(); ++i) {
        const auto& p = s.providers[i];
        if (auto problem = validateProviderConfig(p)) return "Provider '" + p.id + "': " + *problem;
        // Comparing with earlier entries is enough to see each pair once: the third provider is
        // checked against the first and second.
        for (std::size_t j = 0; j < i; ++j)
            if (s.providers[j].id == p.id) return "Two providers share the id '" + p.id + "'.";
    }
    if (s.providers.size() > 16) return "At most 16 providers.";
    // An empty id means no default and is fine. A disabled provider is accepted here too, and
    // defaultProvider then returns nothing.
    if (!s.defaultProviderId.empty() && !s.findProvider(s.defaultProviderId))
        return "The default provider '" + s.defaultProviderId + "' does not exist.";
    if (auto problem = checkBudgetLimits(s.perPrincipal, "Per-user budget")) return problem;
    if (auto problem = checkBudgetLimits(s.scriptBudget, "Script budget")) return problem;
    if (!s.scriptAskProviderId.empty() && !s.findProvider(s.scriptAskProviderId))
        return "The script provider '" + s.scriptAskProviderId + "' does not exist.";
    if (s.principalOverrides.size() > 256) return "At most 256 per-user budget overrides.";
    for (const auto& [name, limits] : s.principalOverrides) {
        // The name is matched against principal labels, so it must be 1 to 128 bytes long without
        // control characters.
        if (name.empty() || name.size() > 128 || hasControlChars(name))
            return "A per-user budget override has an invalid name.";
        if (auto problem = checkBudgetLimits(limits, "Budget for '" + name + "'")) return problem;
    }
    // The cast turns a negative number into a very large one, so a single upper comparison catches
    // both ends: -1 becomes 4294967295, which is over 3650.
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    if (u(s.transcriptRetentionDays) > 3650) return "Transcript retention must be 0-3650 days (0 keeps none).";
    if (u(s.maxToolSteps) < 1 || u(s.maxToolSteps) > 20) return "The tool step limit must be 1-20.";
    // Both ends are allowed: 1024 and 1048576 pass, 1023 and 1048577 do not.
    if (s.maxToolResultBytes < 1024 || s.maxToolResultBytes > 1048576) return "The tool result cap must be 1 KB to 1 MB.";
    if (u(s.chatDeadlineSec) < 5 || u(s.chatDeadlineSec) > 1800) return "The chat deadline must be 5-1800 seconds.";
    if (u(s.proposalTtlMinutes) < 1 || u(s.proposalTtlMinutes) > 1440) return "The proposal expiry must be 1-1440 minutes.";
    // The remaining values are unsigned and may be 0, which means no limit, so just the upper end
    // is tested.
    if (s.sessionRequestsPerMinute > 1000)
        return "The per-session request limit must be 0-1000 per minute (0 = no limit).";
    if (s.sessionTokenCap > 100000000) return "The per-session token cap must be 0-100,000,000 (0 = no limit).";
    if (s.agentMaxRunsPerMinute > 1000) return "The agent trigger cap must be 0-1000 runs per minute (0 = no limit).";
    return std::nullopt;
}

}  // namespace ostrel::ai
