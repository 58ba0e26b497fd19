/*
 * Reads and changes four access settings of the gateway: the minimum password length, the login
 * lockout, the default tag access, and the WebSocket origin list with its check mode. A write
 * checks the body, loads the project document under core::configWriteMutex, changes its own keys
 * and saves; only then does it update the running component, so a failed save leaves the live
 * setting as it was. The audit entry and the warning log come last. Password and lockout reads
 * answer from AuthManager, tag access and origin reads from the saved document. An exception while
 * a write loads or saves is logged and becomes a 500 reply.
 */
#include "configapi/AccessSettings.h"

#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ProjectConfig.h"
#include "configapi/AccountConfig.h"
#include "configapi/ConfigDocumentCycle.h"
#include "configapi/ILiveAccess.h"
#include "configapi/SignInPolicies.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"
#include "security/AuthManager.h"
#include "tagapi/TagAccessPolicy.h"
#include "websocket/OriginRules.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

// Makes the list text for audit and log lines: entries A and B give "A, B". An empty list gives
// "(none)", so that a change from or to nothing stays readable on both sides of the arrow.
std::string joinOrigins(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& o : list) out += (out.empty() ? "" : ", ") + o;
    return out.empty() ? "(none)" : out;
}

// Lists the recorded origins that `allowed` does not cover yet. Callers pass the list as it stands
// after their own change, so an origin that was just added drops out of the same reply. The
// entries of `allowed` must be in the form parseOrigin returns, because they are compared as plain
// text.
json seenOriginsJson(const ConfigApiContext& ctx, const std::vector<std::string>& allowed) {
    json out = json::array();
    // Without live access nothing has been recorded, and the reply gets an empty array rather than
    // null.
    if (!ctx.liveAccess) return out;
    for (const auto& seen : ctx.liveAccess->originWarnings()) {
        // An origin that cannot be parsed can match no allowed entry. It is still listed, with its
        // raw text and a null allowedOrigin.
        const auto normal = api::parseOrigin(seen.origin);
        if (normal && std::find(allowed.begin(), allowed.end(), *normal) != allowed.end()) continue;
        out.push_back({{"origin", seen.origin},
                       {"allowedOrigin", normal ? json(*normal) : json(nullptr)},
                       {"count", seen.count},
                       {"firstSeenMs", seen.firstSeenMs},
                       {"lastSeenMs", seen.lastSeenMs},
                       {"refused", seen.refused}});
    }
    return out;
}

}  // namespace

// The comparison is exact, so "Restricted" with a capital R still gives true. A missing key or a
// document that is not an object also counts as open, while a null or a number under the key gives
// false.
bool isDefaultTagAccessOpen(const json& document) {
    if (!document.is_object()) return true;
    auto it = document.find("defaultTagAccess");
    if (it == document.end()) return true;
    if (!it->is_string()) return false;
    return it->get<std::string>() != "restricted";
}

ConfigReply readPasswordPolicy(const ConfigApiContext& ctx) {
    if (!ctx.authManager) return ConfigReply::error(503, "AuthManager not set");
    // Picks up the saved length first, so the reply matches the document. The refresh swallows its
    // failures; in that case the length AuthManager already holds is reported.
    refreshMinPasswordLength(ctx);
    return ConfigReply::ok({{"minLength", ctx.authManager->minPasswordLength()},
                            {"defaultMinLength", kDefaultMinPasswordLength},
                            {"maxMinLength", kMaxMinPasswordLength},
                            {"restartRequired", false}});
}

ConfigReply writePasswordPolicy(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    auto* auth = ctx.authManager;
    if (!auth) return ConfigReply::error(503, "AuthManager not set");
    // The contains test must come before body["minLength"], because operator[] on a const json
    // object is undefined for a missing key. is_number_integer turns away 12.0 and "12" as well as
    // other types.
    if (!body.is_object() || !body.contains("minLength") || !body["minLength"].is_number_integer())
        return ConfigReply::error(400, "Body must be {\"minLength\": a whole number}");
    // The cast to unsigned further down relies on this check: a -1 that got there would wrap round
    // to an enormous minimum.
    if (auto problem = validatePasswordMinLength(body["minLength"])) return ConfigReply::error(400, *problem);
    const auto next = body["minLength"].get<std::int64_t>();
    const unsigned previous = auth->minPasswordLength();
    try {
        // The lock spans load to save because the document is saved as a whole. A writer that
        // loaded before this save and saved after it would put the old minLength back.
        std::lock_guard lock(core::configWriteMutex());
        json document = loadDocument(ctx);
        // A missing section, or one that is not an object, is replaced first, since indexing a
        // number or a string by key throws. An existing object is kept, so its other keys survive
        // the save.
        if (!document.contains("passwordPolicy") || !document["passwordPolicy"].is_object())
            document["passwordPolicy"] = json::object();
        document["passwordPolicy"]["minLength"] = next;
        saveConfigDocumentProtected(ctx, document);
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] PUT /api/config/password-policy failed: {}",
                      platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not save the configuration");
    }
    auth->setMinPasswordLength(static_cast<unsigned>(next));
    auditConfigChange(ctx, caller, "PASSWORD_POLICY_CHANGE",
                      "minLength " + std::to_string(previous) + " -> " + std::to_string(next), "success");
    spdlog::warn("[ConfigController] Minimum password length changed {} -> {} by '{}' (live, no restart).", previous,
                 next, api::sanitizedForLog(caller.claims.username));
    return ConfigReply::ok({{"minLength", next}, {"previous", previous}, {"restartRequired", false}});
}

// Answers from the running policy alone. Unlike readPasswordPolicy it does not look at the saved
// document first.
ConfigReply readLockoutPolicy(const ConfigApiContext& ctx) {
    if (!ctx.authManager) return ConfigReply::error(503, "AuthManager not set");
    return ConfigReply::ok(lockoutPolicyReply(ctx.authManager->lockoutPolicy()));
}

ConfigReply writeLockoutPolicy(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    auto* auth = ctx.authManager;
    if (!auth) return ConfigReply::error(503, "AuthManager not set");
    if (!body.is_object()) return ConfigReply::error(400, "Body must be a JSON object");
    // Taken before the running policy is read and held until the new one is set. Otherwise two
    // requests could both start from the same old policy, and the later save would undo the
    // earlier change.
    std::lock_guard lock(core::configWriteMutex());
    const security::LockoutPolicy old = auth->lockoutPolicy();
    // The merge works on a copy, so a body refused halfway leaves the running policy untouched,
    // and `old` stays available for the audit text.
    security::LockoutPolicy merged = old;
    if (auto problem = mergeLockoutPolicy(body, merged)) return ConfigReply::error(400, *problem);
    try {
        json document = loadDocument(ctx);
        // The section is written from the merged policy, not from the body, and replaces what was
        // there. The saved policy therefore equals the one set below.
        document["lockoutPolicy"] = lockoutPolicyToJson(merged);
        saveConfigDocumentProtected(ctx, document);
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] PUT /api/config/lockout-policy failed: {}",
                      platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not save the configuration");
    }
    auth->setLockoutPolicy(merged);
    const std::string oldMode = security::lockoutModeName(old.mode);
    const std::string newMode = security::lockoutModeName(merged.mode);
    // The entry names the modes only. A change to other fields still gets one, with the same mode
    // on both sides.
    auditConfigChange(ctx, caller, "LOCKOUT_POLICY_CHANGE", "mode " + oldMode + " -> " + newMode, "success");
    if (merged.mode == security::LockoutMode::off)
        spdlog::warn("[ConfigController] Login lockout switched OFF by '{}': failed password checks are no longer "
                     "throttled.",
                     api::sanitizedForLog(caller.claims.username));
    else
        spdlog::warn("[ConfigController] Login lockout policy changed by '{}' (mode {}, live, no restart).",
                     api::sanitizedForLog(caller.claims.username), newMode);
    return ConfigReply::ok(lockoutPolicyReply(merged));
}

ConfigReply readTagAccess(const ConfigApiContext& ctx) {
    try {
        std::lock_guard lock(core::configWriteMutex());
        // The reply gives the effective setting, not the stored value: a document without the key
        // is reported as "open", one with a number there as "restricted".
        const bool open = isDefaultTagAccessOpen(loadDocument(ctx));
        return ConfigReply::ok({{"defaultTagAccess", open ? "open" : "restricted"}, {"restartRequired", false}});
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] GET /api/config/tag-access failed: {}", platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not read the configuration");
    }
}

ConfigReply writeTagAccess(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    if (!body.is_object() || !body.contains("defaultTagAccess") || !body["defaultTagAccess"].is_string() ||
        (body["defaultTagAccess"] != "open" && body["defaultTagAccess"] != "restricted"))
        return ConfigReply::error(400, "Body must be {\"defaultTagAccess\": \"open\" | \"restricted\"}");
    const std::string value = body["defaultTagAccess"];
    // Opening every unmarked tag to callers who have not signed in widens
    // access for the whole gateway: that is an administrator's decision.
    if (value == "open" && caller.claims.role != "Admin") {
        // The refusal is audited without a previous value, as the document has not been loaded
        // yet. Setting "restricted" does not enter this branch, whatever the caller's role.
        auditConfigChange(ctx, caller, "TAG_ACCESS_CHANGE", "defaultTagAccess -> open", "denied-not-admin");
        return ConfigReply::error(403, "Only an Admin may open tag access to callers who have not signed in");
    }
    try {
        std::lock_guard lock(core::configWriteMutex());
        json document = loadDocument(ctx);
        // Worked out before the key is overwritten below; a document that never had the key gives
        // "open".
        const std::string previous = isDefaultTagAccessOpen(document) ? "open" : "restricted";
        document["defaultTagAccess"] = value;
        saveConfigDocumentProtected(ctx, document);
        // Reloads from the very document that was saved, still under the lock, so that with two
        // writers the live policy follows the order of the saves.
        api::reloadTagAccessPolicy(document);
        auditConfigChange(ctx, caller, "TAG_ACCESS_CHANGE", "defaultTagAccess " + previous + " -> " + value, "success");
        spdlog::warn("[ConfigController] Gateway tag access changed {} -> {} by '{}' (live, no restart).", previous,
                     value, api::sanitizedForLog(caller.claims.username));
        return ConfigReply::ok({{"defaultTagAccess", value}, {"previous", previous}, {"restartRequired", false}});
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] PUT /api/config/tag-access failed: {}", platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not save the configuration");
    }
}

ConfigReply readAllowedOrigins(const ConfigApiContext& ctx) {
    try {
        std::lock_guard lock(core::configWriteMutex());
        const auto settings = config::gatewaySettingsOf(loadDocument(ctx));
        // Entries that fail to parse are reported under "ignored" and the read goes on.
        // writeAllowedOrigins is stricter: one bad entry refuses the whole body.
        auto parsed = api::parseAllowedOrigins(settings.allowedOrigins);
        // An unreadable mode does not fail the read either. It adds a message to the same list,
        // and the reply shows Enforce.
        auto mode = api::parseOriginCheckMode(settings.originCheck);
        if (!mode)
            parsed.errors.push_back("Origin check " + settings.originCheck.dump() +
                                    " is not \"enforce\" or \"warn\"; the gateway enforces it.");
        return ConfigReply::ok({{"allowedOrigins", parsed.origins},
                                {"ignored", parsed.errors},
                                {"originCheck", api::originCheckModeName(
                                                    mode.value_or(api::OriginCheckMode::Enforce))},
                                {"seenOrigins", seenOriginsJson(ctx, parsed.origins)},
                                {"restartRequired", false}});
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] GET /api/config/allowed-origins failed: {}",
                      platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not read the configuration");
    }
}

ConfigReply writeAllowedOrigins(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    const char* shape =
        "Body must be {\"allowedOrigins\": [\"https://host[:port]\", ...]} and/or {\"originCheck\": \"enforce\" | "
        "\"warn\"}";
    // At least one of the two keys must be present, so {} is refused. The value of originCheck is
    // judged further down, with its own message.
    if (!body.is_object() || (!body.contains("allowedOrigins") && !body.contains("originCheck")) ||
        (body.contains("allowedOrigins") && !body["allowedOrigins"].is_array()))
        return ConfigReply::error(400, shape);
    // Keeps an omitted list apart from an empty one: nullopt leaves the stored list alone, while a
    // list without entries replaces it.
    std::optional<std::vector<std::string>> origins;
    if (body.contains("allowedOrigins")) {
        auto parsed = api::parseAllowedOrigins(body["allowedOrigins"]);
        // The messages are joined so that the caller sees them together; nothing has been loaded
        // or saved at this point.
        if (!parsed.errors.empty()) {
            std::string text;
            for (const auto& e : parsed.errors) text += (text.empty() ? "" : " ") + e;
            return ConfigReply::error(400, text);
        }
        origins = std::move(parsed.origins);
    }
    std::optional<api::OriginCheckMode> mode;
    if (body.contains("originCheck")) {
        const json& v = body["originCheck"];
        // Comparing a json value with text is false for any other type, so a number or null falls
        // through to the 400 without a type test.
        if (v == "enforce") mode = api::OriginCheckMode::Enforce;
        else if (v == "warn") mode = api::OriginCheckMode::Warn;
        else return ConfigReply::error(400, "originCheck must be \"enforce\" or \"warn\"");
    }
    try {
        std::lock_guard lock(core::configWriteMutex());
        json document = loadDocument(ctx);
        const auto settings = config::gatewaySettingsOf(document);
        // The old values are read before the document is changed below. Stored entries that do not
        // parse are missing here, and so from the audit text too.
        const auto oldList = api::parseAllowedOrigins(settings.allowedOrigins).origins;
        const auto oldMode =
            api::parseOriginCheckMode(settings.originCheck).value_or(api::OriginCheckMode::Enforce);
        if (!document.contains("kestor") || !document["kestor"].is_object()) document["kestor"] = json::object();
        if (origins) document["kestor"]["allowedOrigins"] = *origins;
        if (mode) document["kestor"]["originCheck"] = api::originCheckModeName(*mode);
        saveConfigDocumentProtected(ctx, document);
        // Without live access the change is saved and audited but not handed to a running server.
        // A setter is called only for a key that was sent.
        if (auto* ws = ctx.liveAccess) {
            if (origins) ws->setAllowedOrigins(*origins);
            if (mode) ws->setOriginCheckMode(*mode);
        }
        // The reply shows both settings after the change, even if one was sent: a body with only
        // originCheck "warn" returns the old list together with "warn".
        const auto list = origins.value_or(oldList);
        const auto inForce = mode.value_or(oldMode);
        // The two settings are audited separately, so a body that carries both leaves two entries.
        if (origins) {
            const std::string change = joinOrigins(oldList) + " -> " + joinOrigins(*origins);
            auditConfigChange(ctx, caller, "ALLOWED_ORIGINS_CHANGE", "kestor.allowedOrigins " + change, "success");
            spdlog::warn("[ConfigController] WebSocket allowed origins changed {} by '{}' (live, no restart).", change,
                         api::sanitizedForLog(caller.claims.username));
        }
        if (mode) {
            const std::string change = std::string(api::originCheckModeName(oldMode)) + " -> " +
                                       std::string(api::originCheckModeName(*mode));
            auditConfigChange(ctx, caller, "ORIGIN_CHECK_CHANGE", "kestor.originCheck " + change, "success");
            spdlog::warn("[ConfigController] WebSocket Origin check changed {} by '{}' (live, no restart).", change,
                         api::sanitizedForLog(caller.claims.username));
        }
        return ConfigReply::ok({{"allowedOrigins", list},
                                {"originCheck", api::originCheckModeName(inForce)},
                                {"restartRequired", false},
                                {"seenOrigins", seenOriginsJson(ctx, list)}});
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] PUT /api/config/allowed-origins failed: {}",
                      platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not save the configuration");
    }
}

}  // namespace ostrel::configapi
