/*
 * Gives the configuration operations their common way to load, save and search the project
 * document, to answer a failed read and to write audit records. The document is passed around as
 * plain JSON that may have been edited by hand, so the lookups test the kind of a value before
 * using it. Nothing here takes the config write lock: a caller that loads, changes and saves has
 * to hold it across all three steps.
 */
#include "configapi/ConfigDocumentCycle.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/ProjectProviders.h"
#include "config/SecretReferences.h"
#include "core/TagConfigDocument.h"
#include "security/AuditLogger.h"
#include "platform/LogText.h"

namespace ostrel::configapi {

using nlohmann::json;

void auditConfigChange(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& action,
                       const std::string& target, const std::string& result) {
    if (!ctx.auditLogger) return;
    try {
        // The user name, role and address come from the caller, so the record names who made the
        // request and from where.
        ctx.auditLogger->log(caller.claims.username, caller.claims.role, action, target, result, caller.address);
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] Audit record {} could not be written: {}", action,
                      platform::sanitizedForLog(e.what()));
    }
}

json loadDocument(const ConfigApiContext& ctx) { return config::loadConfigDocument(ctx.configPath); }

void saveConfigDocumentProtected(const ConfigApiContext& ctx, const json& document) {
    config::saveConfigDocument(ctx.configPath, document);
}

ConfigReply readSettings(std::string_view route, const std::function<ConfigReply()>& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] GET {} failed: {}", route, platform::sanitizedForLog(e.what()));
        // The caller gets a fixed sentence; the exception text goes to the log alone.
        return ConfigReply::error(500, "Could not read the configuration");
    }
}

void collectSecretReferenceNames(const json& value, std::set<std::string>& names) {
    if (config::isSecretReference(value)) {
        // A reference whose name cannot be read adds nothing, and its members are not searched
        // further.
        if (auto name = config::secretReferenceName(value)) names.insert(*name);
        return;
    }
    if (value.is_object() || value.is_array())
        for (const auto& child : value) collectSecretReferenceNames(child, names);
}

bool pathMatchesPrefix(std::string_view path, std::string_view prefix) {
    if (prefix.empty() || path == prefix) return true;
    // The slash test keeps matches on whole folders: "Plant" covers "Plant/Line1" but not
    // "Plant2", where the next character is '2'.
    return path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/';
}

json* findProviderEntry(json& document, std::string_view provider) {
    if (!document.is_object()) return nullptr;
    auto it = document.find("providers");
    if (it == document.end() || !it->is_array()) return nullptr;
    for (auto& entry : *it) {
        if (!entry.is_object()) continue;
        const std::string name = entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "";
        // The pointer leads into the caller's document, so it must not be used after an entry is
        // added to or removed from "providers".
        if (core::equalsIgnoreCase(name, provider)) return &entry;
    }
    return nullptr;
}

void ensureDefaultProvider(json& document, std::string_view provider) {
    if (!core::equalsIgnoreCase(provider, "DEFAULT") || !document.is_object()) return;
    if (!document.contains("providers") || !document["providers"].is_array()) document["providers"] = json::array();
    // A project's DEFAULT is the project's, as any of its providers: a top-level one beside it
    // would keep the gateway from starting.
    if (!findProviderEntry(document, "DEFAULT") && !config::declaresProvider(document, "DEFAULT"))
        document["providers"].push_back({{"name", "Default"}, {"tags", json::array()}});
}

// The number 5 becomes "5" and true becomes "true"; an object or array would become its whole JSON
// text, so callers that want a plain value refuse those first.
std::string textOf(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

std::string stringMember(const json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace ostrel::configapi
