/*
 * Serves the "sso" member of the configuration document: a read fills in the defaults and masks
 * the client secret, an update is a patch over the stored section. For an update, writeSsoConfig
 * holds the shared write lock from load to reply, lets ssoCeilingViolation judge the caller's
 * rights, and then lets buildSsoSettings check and merge the body. After that the order matters:
 * secret writes are committed, the document is saved, secrets due for removal are erased, and the
 * reload hook runs. The helpers in between work on plain JSON values, so a refused request has
 * changed neither the document nor the secret store.
 */
#include "configapi/SsoConfig.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/SecretReferences.h"
#include "configapi/ConfigDocumentCycle.h"
#include "configapi/FilePathRules.h"
#include "configapi/PendingSecrets.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"
#include "security/AuthManager.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

// The text fields with their defaults, in the order the checks report them.
struct SsoTextField {
    const char* key;
    const char* fallback;
};
// canonicalSsoSection fills its text members from this table. These nine, with enabled,
// clientSecret, scopes and roleMappings, make up the thirteen names of ssoFieldNames. A new text
// field needs an entry here, one in ssoFieldNames (or an update naming it is refused as unknown)
// and a check in buildSsoSettings (or a sent value is ignored).
constexpr SsoTextField kSsoTextFields[] = {{"displayName", "SSO"},      {"issuer", ""},
                                           {"clientId", ""},           {"publicBaseUrl", ""},
                                           {"usernameClaim", "preferred_username"},
                                           {"groupsClaim", "groups"},  {"idpCaCertPath", ""},
                                           {"defaultRole", ""},        {"loginPresentation", "local"}};

json defaultScopes() { return json::array({"openid", "profile", "email"}); }

// The lenient reader: a section that is no object, a missing member and a member of another kind
// all give an empty text. Callers can use it on unchecked input, where canonicalSsoSection would
// throw.
std::string ssoText(const json& section, const char* key) {
    if (!section.is_object()) return {};
    const auto it = section.find(key);
    return it != section.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// (group, role) pairs of the mappings that are objects with a non-empty group.
std::set<std::pair<std::string, std::string>> currentMappingPairs(const json& section) {
    std::set<std::pair<std::string, std::string>> pairs;
    if (!section.is_object()) return pairs;
    const auto maps = section.find("roleMappings");
    if (maps == section.end() || !maps->is_array()) return pairs;
    for (const auto& m : *maps) {
        const std::string group = ssoText(m, "group");
        // A stored mapping whose role is missing or no text is kept with an empty role, so it
        // cannot match a submitted pair that names a real role.
        if (m.is_object() && !group.empty()) pairs.emplace(group, ssoText(m, "role"));
    }
    return pairs;
}

// Checks the kinds only; an empty group or role passes. Whether the role exists is asked
// separately in buildSsoSettings.
bool isMappingEntry(const json& entry) {
    return entry.is_object() && entry.contains("group") && entry["group"].is_string() && entry.contains("role") &&
           entry["role"].is_string();
}

}  // namespace

const std::vector<std::string>& ssoFieldNames() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<std::string> names = {
        "enabled",       "displayName", "issuer",      "clientId",   "clientSecret",      "publicBaseUrl", "scopes",
        "usernameClaim", "groupsClaim", "roleMappings", "defaultRole", "loginPresentation", "idpCaCertPath"};
    return names;
}

bool isKnownSsoField(std::string_view name) {
    const auto& names = ssoFieldNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

json canonicalSsoSection(const json& section) {
    // A section that is no object counts as an empty one and comes out as pure defaults.
    const json s = section.is_object() ? section : json::object();
    // Starting from an empty object is what drops unknown members; normalizeSsoSection adds them
    // back for the comparison of two sections.
    json out = json::object();
    out["enabled"] = s.contains("enabled") ? s.at("enabled").get<bool>() : false;
    for (const auto& field : kSsoTextFields)
        out[field.key] = s.contains(field.key) ? s.at(field.key).get<std::string>() : std::string(field.fallback);
    // Copied whatever its kind, because the stored value may be a secret reference as well as a
    // text.
    out["clientSecret"] = s.contains("clientSecret") ? s.at("clientSecret") : json("");
    const auto scopes = s.find("scopes");
    // An empty list counts as not set: a stored "scopes": [] is read back as openid, profile and
    // email.
    out["scopes"] = scopes != s.end() && scopes->is_array() && !scopes->empty() ? *scopes : defaultScopes();
    const auto maps = s.find("roleMappings");
    out["roleMappings"] = maps != s.end() && maps->is_array() ? *maps : json::array();
    return out;
}

json normalizeSsoSection(const json& section) {
    json out = canonicalSsoSection(section);
    if (section.is_object())
        for (auto it = section.begin(); it != section.end(); ++it)
            if (!isKnownSsoField(it.key())) out[it.key()] = *it;
    return out;
}

json maskSsoClientSecret(json section) {
    if (!section.is_object() || !section.contains("clientSecret")) return section;
    // A reference into the section, so it has to be evaluated before the mask is assigned over it.
    // An empty text stays empty, which lets a reader tell "no secret" from "a secret is stored".
    const json& secret = section["clientSecret"];
    const bool stored = config::isSecretReference(secret) ||
                        (secret.is_string() && !secret.get_ref<const std::string&>().empty());
    if (stored) section["clientSecret"] = std::string(config::credentialMask);
    return section;
}

// Collects the default role and the role of each mapping, even of one without a usable group, so
// the ceiling check sees more rather than less. Duplicates collapse in the set.
std::set<std::string> ssoMappedRoles(const json& section) {
    std::set<std::string> roles;
    if (!section.is_object()) return roles;
    if (const std::string role = ssoText(section, "defaultRole"); !role.empty()) roles.insert(role);
    const auto maps = section.find("roleMappings");
    if (maps != section.end() && maps->is_array())
        for (const auto& m : *maps)
            if (m.is_object() && m.contains("role") && m["role"].is_string()) roles.insert(m["role"].get<std::string>());
    return roles;
}

// Compares (group, role) pairs, not bare roles. With ops -> operator stored, submitting ops ->
// operator and eng -> operator returns operator, because the second group is new. Removing a
// mapping returns nothing. Malformed entries are passed over here; buildSsoSettings refuses them
// later.
std::set<std::string> newlyMappedSsoRoles(const json& current, const json& submitted) {
    std::set<std::string> roles;
    if (!submitted.is_object()) return roles;
    const std::string role = ssoText(submitted, "defaultRole");
    if (!role.empty() && role != ssoText(current, "defaultRole")) roles.insert(role);
    const auto maps = submitted.find("roleMappings");
    if (maps != submitted.end() && maps->is_array()) {
        const auto before = currentMappingPairs(current);
        for (const auto& m : *maps)
            if (isMappingEntry(m) && !before.contains({m["group"].get<std::string>(), m["role"].get<std::string>()}))
                roles.insert(m["role"].get<std::string>());
    }
    return roles;
}

std::vector<std::string> changedSsoFields(const json& current, const json& submitted, bool replaceWhole) {
    // Both sides are normalized first, so spelling out a default is no change: an empty current
    // section and a submitted "displayName" of "SSO" give an empty result.
    const json a = normalizeSsoSection(current);
    // For a patch the new state starts as the old one and takes over the submitted members; with
    // replaceWhole, a field that was left out falls back to its default and may count as changed.
    json b = a;
    if (replaceWhole) {
        b = normalizeSsoSection(submitted);
    } else if (submitted.is_object()) {
        for (auto it = submitted.begin(); it != submitted.end(); ++it) b[it.key()] = *it;
    }
    // A client that sends back the mask it was shown has not changed the secret, so the stored
    // value is put in its place before comparing.
    if (b.contains("clientSecret") && b["clientSecret"].is_string() &&
        b["clientSecret"].get_ref<const std::string&>() == config::credentialMask)
        b["clientSecret"] = a.contains("clientSecret") ? a["clientSecret"] : json();
    // The set removes duplicates and sorts the names; ssoCeilingViolation reports the first of
    // them, so its answer is the alphabetically first changed field.
    std::set<std::string> changed;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key()) || b[it.key()] != *it) changed.insert(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key())) changed.insert(it.key());
    return {changed.begin(), changed.end()};
}

bool ssoMapsAboveCaller(const security::AuthManager& auth, const TokenClaims& caller, const json& section) {
    // A role that does not exist is passed over; one that exists and is out of the caller's reach
    // is enough for true.
    for (const auto& role : ssoMappedRoles(section))
        if (auth.roleExists(role) && !auth.canAssignRole(caller, role)) return true;
    return false;
}

std::string ssoCeilingViolation(const security::AuthManager& auth, const TokenClaims& caller, const json& current,
                                const json& submitted, bool replaceWhole) {
    // Two rules apply in turn. A newly mapped role needs the UserManagement capability and must be
    // one the caller may assign. After that, if the stored section already maps users to a role
    // above the caller, a change to any field is refused, since fields such as issuer or
    // groupsClaim help decide who gets that role.
    const bool manages = auth.hasCapability(caller, Capability::UserManagement);
    const std::string submittedDefault = ssoText(submitted, "defaultRole");
    for (const auto& role : newlyMappedSsoRoles(current, submitted)) {
        // A role that is new both as the default and in a mapping is reported as defaultRole.
        const char* key =
            role == submittedDefault && role != ssoText(current, "defaultRole") ? "defaultRole" : "roleMappings";
        // An unknown role does not stop a caller with UserManagement here; buildSsoSettings then
        // names it in its list of errors.
        if (!manages || (auth.roleExists(role) && !auth.canAssignRole(caller, role))) return key;
    }
    if (ssoMapsAboveCaller(auth, caller, current)) {
        const auto changed = changedSsoFields(current, submitted, replaceWhole);
        // Sending the stored values again changes nothing and is let through even for a caller
        // below the mapped roles.
        return changed.empty() ? std::string() : changed.front();
    }
    return {};
}

std::optional<json> buildSsoSettings(const json& current, const json& submitted,
                                     const std::function<bool(const std::string&)>& roleExists,
                                     security::ISecretStore* store, std::vector<std::string>& errors) {
    errors.clear();
    if (!submitted.is_object()) {
        errors.push_back("body must be a JSON object");
        return std::nullopt;
    }
    for (auto it = submitted.begin(); it != submitted.end(); ++it)
        if (!isKnownSsoField(it.key())) errors.push_back("unknown field: " + it.key());
    // Unknown fields end the check at once; the problems found further down are collected and
    // returned together.
    if (!errors.empty()) return std::nullopt;

    // Throws when a stored text field or "enabled" has another JSON kind; writeSsoConfig turns
    // that into its 500 reply. Stored members that are no known field are not carried into the new
    // section.
    const json before = canonicalSsoSection(current);
    // Fields the request leaves out keep their stored value, or the default when nothing is
    // stored.
    json next = before;
    const auto has = [&](const char* key) { return submitted.contains(key); };
    if (has("enabled")) {
        if (!submitted["enabled"].is_boolean()) errors.push_back("enabled must be a boolean");
        else next["enabled"] = submitted["enabled"];
    }
    for (const char* key : {"displayName", "issuer", "clientId", "publicBaseUrl", "usernameClaim", "groupsClaim",
                            "idpCaCertPath"}) {
        if (!has(key)) continue;
        if (!submitted[key].is_string()) errors.push_back(std::string(key) + " must be a string");
        else next[key] = submitted[key];
    }
    if (has("clientSecret") && !submitted["clientSecret"].is_string()) errors.push_back("clientSecret must be a string");
    if (has("loginPresentation")) {
        const json& v = submitted["loginPresentation"];
        if (!v.is_string()) {
            errors.push_back("loginPresentation must be a string");
        } else if (v != "local" && v != "sso" && v != "both") {
            errors.push_back("loginPresentation must be one of: local, sso, both (got '" + v.get<std::string>() + "')");
        } else {
            next["loginPresentation"] = v;
        }
    }
    if (has("scopes")) {
        const json& v = submitted["scopes"];
        if (!v.is_array() || !std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); }))
            errors.push_back("scopes must be an array of strings");
        else next["scopes"] = v;
    }
    if (has("defaultRole")) {
        if (!submitted["defaultRole"].is_string()) errors.push_back("defaultRole must be a string");
        else next["defaultRole"] = submitted["defaultRole"];
    }
    // Looks at the merged value, not the submitted one. If the stored default role has been
    // deleted since, an update of any other field is refused too, until the request sends an
    // existing role or an empty text. Without a roleExists function every role counts as unknown.
    if (const std::string role = ssoText(next, "defaultRole"); !role.empty() && (!roleExists || !roleExists(role)))
        errors.push_back("defaultRole references unknown role: " + role);
    if (has("roleMappings")) {
        const json& v = submitted["roleMappings"];
        if (!v.is_array()) {
            errors.push_back("roleMappings must be an array");
        } else {
            json accepted = json::array();
            bool all = true;
            for (const auto& entry : v) {
                if (!isMappingEntry(entry)) {
                    errors.push_back("roleMappings entries must be {group: string, role: string} objects");
                    all = false;
                    continue;
                }
                const std::string role = entry["role"].get<std::string>();
                if (!roleExists || !roleExists(role)) {
                    errors.push_back("roleMappings references unknown role: " + role);
                    all = false;
                    continue;
                }
                // Rebuilt from the two known members, so anything else in the entry is dropped.
                accepted.push_back({{"group", entry["group"]}, {"role", entry["role"]}});
            }
            if (all) next["roleMappings"] = std::move(accepted);
        }
    }
    const std::string caPath = ssoText(next, "idpCaCertPath");
    // The file is checked when the path changes, so a certificate file that has since disappeared
    // does not block an edit of the other fields.
    if (caPath != ssoText(before, "idpCaCertPath"))
        if (auto problem = checkReadableFilePath("idpCaCertPath", caPath)) errors.push_back(*problem);
    // Stays without a value when the field was not sent, which is different from an empty text
    // that was sent.
    std::optional<std::string> sentSecret;
    if (has("clientSecret") && submitted["clientSecret"].is_string())
        sentSecret = submitted["clientSecret"].get<std::string>();
    // Without a store a new secret would land in the document in clear.
    if (!store && sentSecret && !sentSecret->empty() && *sentSecret != config::credentialMask)
        errors.push_back("clientSecret cannot be kept: this gateway has no secret store");
    if (!errors.empty()) return std::nullopt;

    // Comes after the last return for errors, because this step may write to the store. In
    // writeSsoConfig the store passed in is the PendingSecrets object, whose writes wait for
    // commitWrites.
    next["clientSecret"] = config::storeSubmittedCredential(before["clientSecret"], sentSecret, kSsoClientSecretName, store);
    return next;
}

ConfigReply readSsoConfig(const ConfigApiContext& ctx) {
    return readSettings("/api/config/sso", [&] {
        std::lock_guard lock(core::configWriteMutex());
        const json document = loadDocument(ctx);
        if (!document.is_object()) throw std::runtime_error("the configuration document is not a JSON object");
        const json section = document.contains("sso") ? document["sso"] : json::object();
        return ConfigReply::ok(maskSsoClientSecret(canonicalSsoSection(section)));
    });
}

ConfigReply writeSsoConfig(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::optional<json>& body) {
    if (!body) return ConfigReply::error(400, "Invalid JSON body");
    auto* auth = ctx.authManager;
    if (!auth) return ConfigReply::error(503, "AuthManager not set");
    try {
        // Held until the reply is made, so load, check and save form one step against other
        // holders of this lock and no edit is lost between them.
        std::lock_guard lock(core::configWriteMutex());
        json document = loadDocument(ctx);
        if (!document.is_object()) throw std::runtime_error("the configuration document is not a JSON object");
        const json current = document.contains("sso") ? document["sso"] : json::object();
        // Runs before the body is validated: a caller without the rights gets the 403, not a list
        // of what is wrong with the values. The last argument, false, makes the comparison treat
        // the body as a patch.
        if (const std::string key = ssoCeilingViolation(*auth, caller.claims, current, *body, false); !key.empty()) {
            auditConfigChange(ctx, caller, "SSO_CONFIG_CHANGE", "sso." + key, "denied-role-above-caller");
            return ConfigReply::error(403, "Changing sso." + key +
                                               " needs the UserManagement capability and, while the configuration "
                                               "maps users to a role holding a capability you do not have, is not "
                                               "allowed at all");
        }
        PendingSecrets secrets(ctx.secretStore);
        std::vector<std::string> errors;
        const auto next = buildSsoSettings(
            current, *body, [auth](const std::string& role) { return auth->roleExists(role); },
            ctx.secretStore ? &secrets : nullptr, errors);
        if (!next) {
            auditConfigChange(ctx, caller, "SSO_CONFIG_CHANGE", "sso", "failure");
            return {400, json{{"error", "Invalid SSO configuration"}, {"errors", errors}}};
        }
        document["sso"] = *next;
        // The secret is written before the document, so that a saved document does not refer to a
        // secret that is missing. If the save throws, the writes are undone and the error goes on
        // to the outer handler.
        secrets.commitWrites();
        try {
            saveConfigDocumentProtected(ctx, document);
        } catch (...) {
            secrets.undoWrites();
            throw;
        }
        // Old secrets go after the save, since until then the document on disk may still refer to
        // them. A failed removal leaves a leftover secret and a warning; the update still counts
        // as done.
        for (const auto& name : secrets.removals()) {
            try {
                ctx.secretStore->remove(name);
            } catch (const std::exception& e) {
                spdlog::warn("[ConfigController] SSO client secret '{}' could not be erased: {}",
                             platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
            }
        }
        // The new settings are already saved, so an exception from the hook is logged and does not
        // turn the reply into an error.
        if (ctx.ssoHotReloadHook) {
            try {
                ctx.ssoHotReloadHook(*next);
            } catch (const std::exception& e) {
                spdlog::error("[ConfigController] SSO hot-reload hook threw: {}", platform::sanitizedForLog(e.what()));
            }
        }
        auditConfigChange(ctx, caller, "SSO_CONFIG_CHANGE", "sso", "success");
        spdlog::info("[ConfigController] SSO configuration updated by '{}'.",
                     platform::sanitizedForLog(caller.claims.username));
        return ConfigReply::ok(maskSsoClientSecret(*next));
    } catch (const std::exception& e) {
        // The cause goes to the log, cleaned for it; the caller gets a general message.
        auditConfigChange(ctx, caller, "SSO_CONFIG_CHANGE", "sso", "failure");
        spdlog::error("[ConfigController] PUT /api/config/sso failed: {}", platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not save the configuration");
    }
}

}  // namespace ostrel::configapi
