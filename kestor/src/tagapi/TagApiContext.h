#pragma once
// What the tag API's operations work with: the gateway's components (each may
// be absent), the project file and the hooks that carry a change further, and
// the identity of the caller.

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
class TagGroupManager;
}  // namespace ostrel::core
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::api {

struct TagApiContext {
    core::TagManager* tagManager = nullptr;
    const ITokenVerifier* authManager = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    core::UdtManager* udtManager = nullptr;
    core::DeviceTagRegistry* deviceTagRegistry = nullptr;
    core::ExpressionEngine* expressionEngine = nullptr;
    core::TagGroupManager* tagGroupManager = nullptr;
    std::string configPath;
    // Re-applies tag groups, per-tag policies and alarm settings from a saved document.
    std::function<void(const nlohmann::json&)> tagPolicyHook;
    // Re-sends a tag's state to its WebSocket subscribers (tag path, member).
    std::function<void(const std::string&, const std::string&)> tagRefreshHook;
    // Tags a change took away or made (full paths): their WebSocket subscribers get the
    // tag's state now, or learn that it is gone.
    std::function<void(std::vector<std::string>)> tagsReplacedHook;
    // Told after a save of each project the change gave a new revision (name, revision), so the
    // designers holding a copy hear of it as of any save.
    std::function<void(const std::string& project, const std::string& revision, const std::string& savedBy)>
        projectRevisedHook;
};

struct TagCaller {
    TokenClaims claims;
    std::string address;
};

// A finished answer: the HTTP status and the JSON body ({"error": ...} when refused).
struct TagApiReply {
    int status = 200;
    nlohmann::json body;

    static TagApiReply error(int status, std::string message) {
        return {status, nlohmann::json{{"error", std::move(message)}}};
    }
};

}  // namespace ostrel::api
