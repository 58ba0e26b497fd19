#pragma once
// What the backup writer and the restore work with: the configuration API's
// context, the security switches' context, and the live steps of other areas
// that a restore runs after its save (each may be unset).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "project/ProjectDocument.h"

namespace ostrel::configapi {
struct ConfigApiContext;
}
namespace ostrel::admin {
struct SecurityAdminContext;
}
namespace ostrel::api {
struct TokenClaims;
}

namespace ostrel::backup {

struct RestoreLiveSteps {
    // Each applies its section to the running component; false when it does not apply.
    std::function<bool(const nlohmann::json& smtp)> smtp;
    std::function<bool(const nlohmann::json& sms)> sms;
    std::function<bool(const nlohmann::json& document)> notifications;
    std::function<bool(const nlohmann::json& document)> cameras;
    // Project scripts, bindings and access policy from the saved document; throws on failure.
    std::function<void(const nlohmann::json& document)> projects;
    // Tells the designers that the restore replaced the project tree, and the new revision of
    // each project it changed (name, revision), restored at `by`'s request.
    std::function<void(const std::vector<std::pair<std::string, std::string>>& revised, const std::string& by)>
        projectsRestored;
    // The agent checks for a caller, as a project save makes them.
    std::function<project::AgentValidator(const api::TokenClaims& caller)> agentValidator;
};

struct BackupContext {
    const configapi::ConfigApiContext& config;
    const admin::SecurityAdminContext* security = nullptr;
    RestoreLiveSteps live;
};

}  // namespace ostrel::backup
