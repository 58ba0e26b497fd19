#pragma once
// The small security members of the configuration document: readers that
// fall back to defaults and checks that give the first problem.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::admin {

struct ReportDeliveryLimits {
    std::int32_t maxRecipientsPerReport = 0;  // 0 = unlimited
    std::int32_t maxDeliveriesPerHour = 0;
};

enum class BackupSecretsMode : std::int32_t { encrypt = 0, exclude = 1, plain = 2 };

inline constexpr std::int32_t kMaxRecipientsBound = 10000;
inline constexpr std::int32_t kMaxDeliveriesBound = 1000000;

// The member when `value` is an object holding `key` as an object, else a
// shared null value.
const nlohmann::json& objectMember(const nlohmann::json& value, std::string_view key);
// The member when it is a JSON boolean, else the fallback.
bool jsonBoolOr(const nlohmann::json& value, std::string_view key, bool fallback);

bool httpsOnlyConfigured(const nlohmann::json& document);
bool mfaRequiredForLocalAccounts(const nlohmann::json& document);
bool auditVerifyChainAtBoot(const nlohmann::json& document);

std::string backupSecretsModeName(std::int32_t mode);
BackupSecretsMode parseBackupPolicy(const nlohmann::json& document);
ReportDeliveryLimits parseReportDeliveryLimits(const nlohmann::json& document);

std::optional<std::string> validateReportDelivery(const nlohmann::json& value);
std::optional<std::string> validateMfaPolicy(const nlohmann::json& value);
std::optional<std::string> validateSecuritySettings(const nlohmann::json& document);

}  // namespace ostrel::admin
