#pragma once
// Credentials in the project file are not kept in clear: a credential field
// holds a secret reference, {"secret": "<name>"}, naming an entry of the
// secret store. This file resolves such fields, stores what clients submit,
// finds cleartext credentials, and moves them into the store on migration.
//
// Credential fields of the document (and the secret name extraction gives):
//   smtp.password -> smtp-password          sms.authToken -> sms-auth-token
//   sso.clientSecret -> sso-client-secret    historian.dbPassword -> historian-legacy-password
//   historian.connections[].password -> historian-<slug of name>-password
//   deviceConnections[].security.password -> device-<slug of name>-password
//   maps.apiKey, maps.googleApiKey (count as cleartext, never extracted)

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "security/ISecretStore.h"

namespace ostrel::config {

using security::ISecretStore;
using security::SecretResolver;

// Three U+2022 bullets: shown to clients instead of a credential; sent back
// it means "unchanged".
inline constexpr std::string_view credentialMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

struct ResolvedCredential {
    std::string value;        // the usable credential; empty when unset
    bool fromSecret = false;  // the field held a secret reference
    std::string warning;      // empty, or one sentence for the caller to log
};

// (secret name, cleartext value) pairs taken out of a document.
using ExtractedCredentials = std::vector<std::pair<std::string, std::string>>;

bool isSecretReference(const nlohmann::json& value);
std::optional<std::string> secretReferenceName(const nlohmann::json& value);
nlohmann::json makeSecretReference(std::string_view name);

// Never fails: every problem becomes an empty value with a warning.
ResolvedCredential resolveSecretReference(const nlohmann::json& value, const SecretResolver& resolver,
                                          std::string_view label);

// The credential in force once a client's submission is applied: the
// submitted value unless it is absent or the mask.
ResolvedCredential resolveSubmittedCredential(const nlohmann::json& stored, const std::optional<std::string>& submitted,
                                              const SecretResolver& resolver, std::string_view label);

// The value to save in the field; writes or removes the store entry. An empty
// submission clears, the mask (or nothing) keeps, a new value is stored under
// the referenced name or `defaultName`. Store exceptions pass through.
nlohmann::json storeSubmittedCredential(const nlohmann::json& stored, const std::optional<std::string>& submitted,
                                        std::string_view defaultName, ISecretStore* store);

// True when any credential field holds a non-empty plain string.
bool containsCleartextCredential(const nlohmann::json& document);

// Lower-case ASCII letters and digits joined by single "-"; "unnamed" if empty.
std::string secretNameForLabel(std::string_view label);
// `base`, or base-2, base-3 ... whichever is not taken.
std::string uniqueSecretName(const std::string& base, const std::set<std::string>& taken);

// Replaces every cleartext credential (but the map keys) by a reference to a
// new unique name and hands the values back for the store. Throws the JSON
// library's error on a connection or device "name" that is not a string.
void migrateCredentialsToSecrets(nlohmann::json& document, std::vector<std::string>& notes,
                                 ExtractedCredentials& extracted, const std::set<std::string>& existingSecretNames);

}  // namespace ostrel::config
