/*
 * Declares the reading and checking of a tag's history settings, and the result that names the
 * connection to record it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {

// Which historian connection records a tag, judged the same way by every caller.
struct HistorySettingsResult {
    // True with an empty connection is a valid outcome: the tag is simply not recorded. error is
    // filled when this is false.
    bool ok = false;
    std::string connection;  // empty: not recorded
    std::string error;
};

// Inclusive upper limit: 7 * 24 * 3600 = 604800 is still accepted.
inline constexpr std::int64_t kHistoryMaxIntervalBoundSec = 604800;

std::vector<std::string> historianConnectionNames(const nlohmann::json& document);
std::optional<bool> readHistoryEnabled(const nlohmann::json& tag);
bool hasNonBooleanHistoryEnabled(const nlohmann::json& tag);
std::string checkHistoryMaxIntervalSec(const nlohmann::json& value);
std::int64_t readHistoryMaxIntervalSec(const nlohmann::json& tag);
HistorySettingsResult validateHistorySettings(std::optional<bool> historyEnabled, const std::string& historyConnection,
                                              const std::string& providerDefault,
                                              const std::vector<std::string>& connectionNames);

}  // namespace ostrel::core
