#pragma once
// The ten rows of the gateway's security profile, each compared with its
// hardened target, and the one word for the whole. Evaluation only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "security/LockoutPolicy.h"

namespace ostrel::admin {

struct AuditChainCheck {
    bool ok = false;
    std::int64_t lastVerifiedAt = 0;  // ms since 1970 UTC
    std::uint64_t recordsChecked = 0;
};

// The gateway's OPC UA server as it runs, which may differ from the stored
// settings after a restart on them failed.
struct OpcUaServerLiveFacts {
    std::string securityMode;  // "None", "Sign" or "SignAndEncrypt"
    bool allowAnonymous = false;
};

struct SecurityRuntimeStatus {
    bool httpsListening = false;
    std::optional<AuditChainCheck> lastChainCheck;
    std::optional<OpcUaServerLiveFacts> opcUaServer;  // absent while no server runs
    // Whether Ondira proposals need another person to approve them; absent without an assistant.
    std::optional<bool> separateApprover;
};

struct SecurityProfileItem {
    std::string id;
    std::string label;
    bool meets = false;
    bool applicable = true;
    bool secureByDefault = false;
    std::string current;
    std::string hardened;
    std::string note;
    std::string blocked;
    std::string page;
};

struct SecurityProfileEvaluation {
    std::vector<SecurityProfileItem> items;
    std::string profile;
};

struct AnonymousAccessSurvey {
    bool tagsOpenByDefault = false;
    bool anonymousRuntime = false;
    bool alarmAckAllowed = false;
    bool scriptRunAllowed = false;
    std::int64_t projects = 0;
    std::int64_t projectsWithoutSignIn = 0;
    std::int64_t projectsAllowingScriptRun = 0;
    std::int64_t projectsAllowingAlarmAck = 0;
};

struct HistorianTlsSurvey {
    std::int64_t sqlConnections = 0;
    std::int64_t verifyFullConnections = 0;
    std::vector<std::string> upgradable;
    std::vector<std::string> blocked;
};

SecurityProfileEvaluation evaluateSecurityProfile(const nlohmann::json& document, const SecurityRuntimeStatus& status);
nlohmann::json securityProfileJson(const SecurityProfileEvaluation& evaluation,
                                   const std::optional<AuditChainCheck>& check);

AnonymousAccessSurvey surveyAnonymousAccess(const nlohmann::json& document);
HistorianTlsSurvey surveyHistorianTls(const nlohmann::json& document);
bool isSqlHistorianConnection(const nlohmann::json& connection);
std::string historianTlsMode(const nlohmann::json& connection);
bool canRequireVerifyFull(const nlohmann::json& connection);
std::int64_t passwordMinLength(const nlohmann::json& document);
// The hardened counterpart of a lockout policy.
security::LockoutPolicy hardenedLockoutPolicy(const security::LockoutPolicy& policy);
std::string lockoutPolicySummary(const security::LockoutPolicy& policy);
std::string limitText(std::int64_t limit);
// "SignAndEncrypt, no anonymous" and the like.
std::string opcUaServerModeText(const std::string& modeName, bool allowAnonymous);
std::string countPhrase(std::int64_t n, const std::string& singular, const std::string& plural);
std::string joinTexts(const std::vector<std::string>& texts, const std::string& separator);
std::string formatUtcMinute(std::int64_t milliseconds);

inline constexpr const char* kHttpsNotConfigured =
    "HTTPS is not configured on this gateway (TLS is disabled or has no certificate), so HTTPS only cannot be "
    "enforced.";
inline constexpr const char* kBlockedTlsPrefix = "Set a CA file or enable TLS on this connection first: ";

}  // namespace ostrel::admin
