#include "server/maps/MapController.h"

#include <atomic>
#include <exception>
#include <filesystem>

#include <json/value.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "maps/MapConfig.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"

namespace ostrel::api {

namespace {

std::atomic<security::AuthManager*> g_mapAuth{nullptr};
std::atomic<security::AuditLogger*> g_mapAudit{nullptr};

// A section of 32 long origins, a 2 KB template and the rest fits many times over.
constexpr std::size_t kMapSettingsBodyLimit = 64 * 1024;

void auditMapChange(const TokenClaims& claims, const drogon::HttpRequestPtr& req, const std::string& action,
                    const std::string& target, bool success) {
    if (auto* audit = g_mapAudit.load())
        audit->log(claims.username, claims.role, action, target, success ? "success" : "failure", clientAddress(req));
}

}  // namespace

void MapController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_mapAuth.store(services.authManager);
    g_mapAudit.store(services.auditLogger);
    const std::filesystem::path configPath(config.configPath);
    const std::string folder = config.configPath.empty() ? std::string() : (configPath.parent_path() / "maps").string();
    configureMapConfig(config.configPath, folder, services.secretStore);
    // Loaded now, so the security headers of every response find it ready.
    (void)currentMapSettings();
}

void MapController::getAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    try {
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::KestorConfig)) return callback(*denied);
        const auto settings = currentMapSettings();
        callback(nlohmannReply(200, {{"maps", mapSettingsToJson(settings)},
                                     {"configured", settings.isConfigured()},
                                     {"packs", listMapPacks()}}));
    } catch (const std::exception& e) {
        spdlog::error("[MapController] getAdminConfig: {}", e.what());
        callback(jsonError(500, "Internal error"));
    }
}

void MapController::putAdminConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    try {
        TokenClaims claims;
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::KestorConfig, &claims))
            return callback(*denied);
        if (auto tooLarge = refuseLargeBody(req, kMapSettingsBodyLimit)) return callback(tooLarge);
        auto parsed = parseRequestJson(req);
        if (!parsed) return callback(jsonError(400, "Body must be valid JSON"));
        const nlohmann::json body = nlohmann::json::parse(compactJson(*parsed), nullptr, false);
        const auto result = saveMapSettings(body);
        if (result.status == 500) {
            auditMapChange(claims, req, "MAP_CONFIG_SAVE", "maps", false);
            return callback(jsonError(500, result.error));
        }
        if (result.status != 200) return callback(jsonError(result.status, result.error));
        auditMapChange(claims, req, "MAP_CONFIG_SAVE", result.sourceName, true);
        callback(nlohmannReply(200, result.reply));
    } catch (const std::exception& e) {
        spdlog::error("[MapController] putAdminConfig: {}", e.what());
        callback(jsonError(500, "Internal error"));
    }
}

void MapController::getRuntimeConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    try {
        if (auto denied = requireCapability(g_mapAuth.load(), req, Capability::RuntimeAccess)) return callback(*denied);
        callback(nlohmannReply(200, runtimeMapConfig()));
    } catch (const std::exception& e) {
        spdlog::error("[MapController] getRuntimeConfig: {}", e.what());
        callback(jsonError(500, "Internal error"));
    }
}

}  // namespace ostrel::api
