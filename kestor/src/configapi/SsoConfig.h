#pragma once
// Single sign-on settings, member "sso" of the configuration document: their
// canonical form with defaults, the masked read, the checked update with the
// client secret kept in the secret store, and the role ceiling that stops a
// caller from mapping sign-on users above their own rights.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "configapi/ConfigApiContext.h"

namespace ostrel::configapi {

inline constexpr const char* kSsoClientSecretName = "sso-client-secret";

const std::vector<std::string>& ssoFieldNames();
bool isKnownSsoField(std::string_view name);

// Exactly the thirteen fields, defaults filled in; a text field or "enabled"
// of another JSON kind throws the JSON library's type error.
nlohmann::json canonicalSsoSection(const nlohmann::json& section);
// The canonical section plus the members that are no known field.
nlohmann::json normalizeSsoSection(const nlohmann::json& section);
// "clientSecret" as "•••" when it is a secret reference or a non-empty text.
nlohmann::json maskSsoClientSecret(nlohmann::json section);

std::set<std::string> ssoMappedRoles(const nlohmann::json& section);
std::set<std::string> newlyMappedSsoRoles(const nlohmann::json& current, const nlohmann::json& submitted);
std::vector<std::string> changedSsoFields(const nlohmann::json& current, const nlohmann::json& submitted,
                                          bool replaceWhole);
bool ssoMapsAboveCaller(const security::AuthManager& auth, const TokenClaims& caller, const nlohmann::json& section);
// The field the caller may not change, or "".
std::string ssoCeilingViolation(const security::AuthManager& auth, const TokenClaims& caller,
                                const nlohmann::json& current, const nlohmann::json& submitted, bool replaceWhole);

// The new section, or nothing with every problem in `errors`. The secret
// store is changed only for a valid update.
std::optional<nlohmann::json> buildSsoSettings(const nlohmann::json& current, const nlohmann::json& submitted,
                                               const std::function<bool(const std::string&)>& roleExists,
                                               security::ISecretStore* store, std::vector<std::string>& errors);

ConfigReply readSsoConfig(const ConfigApiContext& ctx);
// `body` empty: the request was not JSON.
ConfigReply writeSsoConfig(const ConfigApiContext& ctx, const ConfigCaller& caller,
                           const std::optional<nlohmann::json>& body);

}  // namespace ostrel::configapi
