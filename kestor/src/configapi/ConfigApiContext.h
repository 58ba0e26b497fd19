#pragma once
// What the configuration API's operations work with: the gateway's components
// (each may be absent), the project file, the hooks that carry a saved change
// into the running gateway, and the caller.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "security/ITokenVerifier.h"

namespace ostrel::core {
class TagManager;
class UdtManager;
class DeviceTagRegistry;
class ExpressionEngine;
}  // namespace ostrel::core
namespace ostrel::security {
class AuthManager;
class AuditLogger;
class ISecretStore;
}  // namespace ostrel::security

namespace ostrel::configapi {

class ILiveAccess;

using api::Capability;
using api::TokenClaims;

struct ConfigApiContext {
    core::TagManager* tagManager = nullptr;
    core::UdtManager* udtManager = nullptr;
    security::AuthManager* authManager = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    core::DeviceTagRegistry* deviceTagRegistry = nullptr;
    core::ExpressionEngine* expressionEngine = nullptr;
    security::ISecretStore* secretStore = nullptr;
    ILiveAccess* liveAccess = nullptr;
    std::string configPath;
    std::uint16_t httpPort = 0;

    // Device connection manager; unset when the gateway runs none.
    std::function<void(const nlohmann::json& entry)> addDeviceHook;
    std::function<bool(const std::string& name)> removeDeviceHook;
    std::function<bool(const std::string& name, const nlohmann::json& entry)> replaceDeviceHook;
    // Re-applies tag groups, per-tag policies and alarm settings from a saved document.
    std::function<void(const nlohmann::json& document)> tagPolicyHook;
    // Tags a change took away or made (full paths): their WebSocket subscribers get the
    // tag's state now, or learn that it is gone.
    std::function<void(std::vector<std::string>)> tagsReplacedHook;
    // Reconfigures the single sign-on from a saved "sso" section.
    std::function<void(const nlohmann::json& sso)> ssoHotReloadHook;
    // Hands a saved "historian" section's flush interval to the running historian.
    std::function<void(const nlohmann::json& historian)> historianSettingsHook;
    // Brings a saved document's connection defaults into force on the running devices.
    std::function<void(const nlohmann::json& document)> applyDeviceSettingsHook;
};

struct ConfigCaller {
    TokenClaims claims;
    std::string address;
};

// A finished answer: the HTTP status and the JSON body ({"error": ...} when refused).
struct ConfigReply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();

    static ConfigReply ok(nlohmann::json body) { return {200, std::move(body)}; }
    static ConfigReply error(int status, std::string message) {
        return {status, nlohmann::json{{"error", std::move(message)}}};
    }
};

// An audit record when a logger is wired; a failing logger never fails the request.
void auditConfigChange(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& action,
                       const std::string& target, const std::string& result);

}  // namespace ostrel::configapi
