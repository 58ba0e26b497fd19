/*
 * Reads security members out of a JSON configuration document and checks them for the first
 * problem. Readers go through objectMember, so a missing or wrongly typed member ends in a default
 * instead of an exception. Validators return nullopt for an acceptable value and a message
 * otherwise; parseReportDeliveryLimits depends on one of them before it converts numbers.
 */
#include "admin/SecuritySettings.h"

#include <nlohmann/json.hpp>

namespace ostrel::admin {

namespace {

using nlohmann::json;

// One accepted reportDelivery field with its largest allowed value, itself included. A new row
// makes validation accept the key, but parseReportDeliveryLimits looks fields up by name and needs
// its own line for it.
struct LimitRule {
    const char* key;
    std::int32_t bound;
};
constexpr LimitRule kLimitRules[] = {{"maxDeliveriesPerHour", kMaxDeliveriesBound},
                                     {"maxRecipientsPerReport", kMaxRecipientsBound}};

}  // namespace

// The result refers into `value` or to the static null, so the document must outlive it. Null is
// not an object, so callers can pass the result on without checking it.
const json& objectMember(const json& value, std::string_view key) {
    static const json kNull;
    if (!value.is_object()) return kNull;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_object()) return kNull;
    return *it;
}

// Nothing is converted: the string "true" and the number 1 both give the fallback.
bool jsonBoolOr(const json& value, std::string_view key, bool fallback) {
    if (!value.is_object()) return fallback;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

bool httpsOnlyConfigured(const json& document) {
    return jsonBoolOr(objectMember(document, "kestor"), "httpsOnly", false);
}

bool mfaRequiredForLocalAccounts(const json& document) {
    return jsonBoolOr(objectMember(document, "mfaPolicy"), "requireForLocalAccounts", false);
}

bool auditVerifyChainAtBoot(const json& document) {
    return jsonBoolOr(objectMember(document, "audit"), "verifyChainAtBoot", false);
}

// Takes a raw number, so values outside the enum can arrive; they are named "encrypt", the default
// parseBackupPolicy also uses.
std::string backupSecretsModeName(std::int32_t mode) {
    if (mode == 1) return "exclude";
    if (mode == 2) return "plain";
    return "encrypt";
}

BackupSecretsMode parseBackupPolicy(const json& document) {
    const json& policy = objectMember(document, "backupPolicy");
    if (!policy.is_object()) return BackupSecretsMode::encrypt;
    const auto it = policy.find("secrets");
    if (it == policy.end() || !it->is_string()) return BackupSecretsMode::encrypt;
    const auto& text = it->get_ref<const std::string&>();
    if (text == "exclude") return BackupSecretsMode::exclude;
    if (text == "plain") return BackupSecretsMode::plain;
    return BackupSecretsMode::encrypt;
}

ReportDeliveryLimits parseReportDeliveryLimits(const json& document) {
    const json& section = objectMember(document, "reportDelivery");
    ReportDeliveryLimits limits;
    // One bad field drops the whole section: with 50 recipients and -1 deliveries, both limits
    // stay 0. Passing this check also guarantees that the values below fit in 32 bits.
    if (validateReportDelivery(section)) return limits;
    if (auto it = section.find("maxRecipientsPerReport"); it != section.end())
        limits.maxRecipientsPerReport = it->get<std::int32_t>();
    if (auto it = section.find("maxDeliveriesPerHour"); it != section.end())
        limits.maxDeliveriesPerHour = it->get<std::int32_t>();
    return limits;
}

std::optional<std::string> validateReportDelivery(const json& value) {
    if (!value.is_object()) return std::string("reportDelivery must be an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const LimitRule* rule = nullptr;
        for (const auto& r : kLimitRules)
            if (key == r.key) rule = &r;
        if (!rule) return "unknown field '" + key + "'";
        if (!it->is_number_integer()) return key + " must be a whole number (0 = unlimited)";
        // The unsigned branch compares without a signed conversion, which could turn a huge value
        // negative. For maxRecipientsPerReport, 10000 passes and 10001 is refused; 5.0 was already
        // refused above as a non-integer.
        const bool inRange = it->is_number_unsigned()
                                 ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(rule->bound)
                                 : it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= rule->bound;
        if (!inRange) return key + " must be between 0 and " + std::to_string(rule->bound) + " (0 = unlimited)";
    }
    return std::nullopt;
}

std::optional<std::string> validateMfaPolicy(const json& value) {
    if (!value.is_object()) return std::string("mfaPolicy must be an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() != "requireForLocalAccounts") return "unknown field '" + it.key() + "'";
        if (!it->is_boolean()) return std::string("requireForLocalAccounts must be true or false");
    }
    return std::nullopt;
}

std::optional<std::string> validateSecuritySettings(const json& document) {
    if (!document.is_object()) return std::nullopt;
    // A `kestor` member of another type is passed over here, whereas the three sections below must
    // be objects when present.
    if (auto k = document.find("kestor"); k != document.end() && k->is_object()) {
        for (const char* key : {"httpsOnly", "anonymousRuntime", "allowAnonymousScriptRun", "allowAnonymousAlarmAck"}) {
            if (auto m = k->find(key); m != k->end() && !m->is_boolean())
                return std::string("kestor.") + key + " must be true or false";
        }
    }
    if (auto a = document.find("audit"); a != document.end()) {
        if (!a->is_object()) return std::string("audit must be an object");
        if (auto m = a->find("verifyChainAtBoot"); m != a->end() && !m->is_boolean())
            return std::string("audit.verifyChainAtBoot must be true or false");
    }
    if (auto r = document.find("reportDelivery"); r != document.end()) {
        // The section name goes in front, giving for example "reportDelivery: maxDeliveriesPerHour
        // must be between 0 and 1000000 (0 = unlimited)".
        if (auto e = validateReportDelivery(*r)) return "reportDelivery: " + *e;
    }
    if (auto m = document.find("mfaPolicy"); m != document.end()) {
        if (auto e = validateMfaPolicy(*m)) return "mfaPolicy: " + *e;
    }
    return std::nullopt;
}

}  // namespace ostrel::admin
