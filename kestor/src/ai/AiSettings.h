#pragma once
// The assistant's administrator settings: providers, feature switches,
// budgets and limits, with their one JSON form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ProviderConfig.h"

namespace ostrel::ai {

struct AiFeatures {
    bool designerAssist = false;
    bool summaries = false;
    bool operatorChat = false;
    bool agents = false;
    bool scriptAsk = false;

    bool enabled(std::string_view name) const;
    bool set(std::string_view name, bool value);
    bool operator==(const AiFeatures&) const = default;
};

// The five feature names in switch order.
const std::vector<std::string>& featureNames();
std::string featureLabel(std::string_view name);
std::string featureOffMessage(std::string_view name);

struct AiSettings {
    std::vector<ProviderConfig> providers;
    std::string defaultProviderId;
    AiFeatures features;
    BudgetLimits perPrincipal{0, 0, 30};
    std::map<std::string, BudgetLimits> principalOverrides;
    BudgetLimits scriptBudget{0, 0, 30};
    std::string scriptAskProviderId;
    std::int32_t transcriptRetentionDays = 30;
    std::int32_t maxToolSteps = 6;
    std::uint32_t maxToolResultBytes = 32768;
    std::int32_t chatDeadlineSec = 120;
    std::uint32_t sessionRequestsPerMinute = 10;
    std::uint64_t sessionTokenCap = 100000;
    std::uint32_t agentMaxRunsPerMinute = 10;
    bool proposeTagWrites = false;
    std::int32_t proposalTtlMinutes = 15;
    bool requireESignatureToApprove = false;
    // The approver of a proposal must be another person than the one who asked
    // for it (the author of the agent or the creator of the key that filed it).
    bool requireSeparateApprover = false;

    // The enabled provider named by defaultProviderId.
    std::optional<ProviderConfig> defaultProvider() const;
    std::optional<ProviderConfig> findProvider(std::string_view id) const;
    // The limits that apply to a principal label.
    BudgetLimits budgetFor(std::string_view label) const;
    bool operator==(const AiSettings&) const = default;
};

struct AiSettingsParse {
    std::optional<AiSettings> settings;
    std::string error;
};

AiSettingsParse parseAiSettings(const nlohmann::json& value);
nlohmann::json settingsToJson(const AiSettings& settings);
std::optional<std::string> validateAiSettings(const AiSettings& settings);

}  // namespace ostrel::ai
