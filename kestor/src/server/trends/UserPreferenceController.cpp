/*
 * Reads and changes the preferences of the user who sends the request. Both routes answer OPTIONS
 * at once and queue the rest on the query lane, where the caller is checked, the store is used and
 * the full set of preferences is sent back. The user name is taken from the verified claims, never
 * from the path or body, so a request cannot address another user's preferences. wire() must set
 * the two shared pointers first; without a store the answer is 503.
 */
#include "server/trends/UserPreferenceController.h"

#include <atomic>
#include <exception>

#include <json/value.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "security/AuthManager.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "trends/UserPreferenceStore.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

// Borrowed pointers: wire() sets them and nothing here frees them, so both objects must outlive
// the last queued request.
std::atomic<security::AuthManager*> g_preferenceAuth{nullptr};
std::atomic<UserPreferenceStore*> g_preferenceStore{nullptr};

std::shared_ptr<drogon::HttpResponse> preferencesReply(UserPreferenceStore& store, const std::string& user) {
    // Starting from object() makes a user without preferences get {} and not null.
    nlohmann::json prefs = nlohmann::json::object();
    for (const auto& [key, value] : store.get(user)) prefs[key] = value;
    return nlohmannReply(200, nlohmann::json{{"preferences", prefs}});
}

}  // namespace

void UserPreferenceController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_preferenceAuth.store(services.authManager);
    g_preferenceStore.store(services.userPreferenceStore);
}

namespace {

void readPreferences(const drogon::HttpRequestPtr& req, const LaneCallback& callback) {
    // This runs on the lane, away from the method that queued it, so exceptions must be turned
    // into a reply here.
    try {
        TokenClaims claims;
        if (auto denied = requireAuthenticated(g_preferenceAuth.load(), req, &claims)) return callback(*denied);
        auto* store = g_preferenceStore.load();
        if (!store) return callback(jsonError(503, "UserPreferenceStore not set"));
        callback(preferencesReply(*store, claims.username));
    } catch (const std::exception& e) {
        spdlog::error("[UserPreferences] getPreferences: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

// Earlier members are not rolled back: if the first of three is stored and the second is refused,
// the first stays stored and the third is never looked at. On success the reply is read back from
// the store, so it also shows preferences that the body did not mention.
void writePreferences(const drogon::HttpRequestPtr& req, const LaneCallback& callback) {
    try {
        TokenClaims claims;
        if (auto denied = requireAuthenticated(g_preferenceAuth.load(), req, &claims)) return callback(*denied);
        auto* store = g_preferenceStore.load();
        if (!store) return callback(jsonError(503, "UserPreferenceStore not set"));
        if (auto tooLarge = refuseLargeBody(req)) return callback(tooLarge);
        auto body = parseRequestJson(req);
        if (!body || !body->isObject())
            return callback(jsonError(400, "Body must be a JSON object of preference key/value pairs"));
        // Members apply one by one in key order; a refused one stops the walk.
        auto keys = body->getMemberNames();
        std::sort(keys.begin(), keys.end());
        for (const auto& key : keys) {
            const Json::Value& value = (*body)[key];
            // Null means remove, and is handled first because the checks below are for a value
            // about to be stored.
            if (value.isNull()) {
                store->remove(claims.username, key);
                continue;
            }
            if (!value.isString()) return callback(jsonError(400, "Preference '" + key + "' must be a string or null"));
            if (!UserPreferenceStore::isKnownKey(key)) return callback(jsonError(400, "Unknown preference '" + key + "'"));
            const std::string text = value.asString();
            if (!UserPreferenceStore::isValidValue(text))
                return callback(jsonError(400, "Preference '" + key + "' has an empty or over-long value"));
            // A false return is a failure to store, not bad input, which the checks above have
            // already answered with 400; hence 500.
            if (!store->set(claims.username, key, text))
                return callback(jsonError(500, "Could not store preference '" + key + "'"));
        }
        callback(preferencesReply(*store, claims.username));
    } catch (const std::exception& e) {
        spdlog::error("[UserPreferences] putPreferences: {}", platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    }
}

}  // namespace

// The store is a database on disk: its reads and writes run on the query lane, off the event loops.
void UserPreferenceController::getPreferences(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Queries, g_preferenceAuth.load(), req, std::move(callback),
           [req](const LaneCallback& callback) { readPreferences(req, callback); });
}

void UserPreferenceController::putPreferences(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Answered here so that a preflight takes no turn on the lane.
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Queries, g_preferenceAuth.load(), req, std::move(callback),
           [req](const LaneCallback& callback) { writePreferences(req, callback); });
}

}  // namespace ostrel::api
