#include "configapi/ProviderScriptConfig.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ProjectProviders.h"
#include "configapi/ConfigDocumentCycle.h"
#include "core/InternalProvider.h"
#include "core/NameLimits.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagsChangedHook.h"
#include "loader/ConfigLoader.h"
#include "platform/LogText.h"
#include "udt/UdtManager.h"

namespace ostrel::configapi {

using nlohmann::json;

ConfigReply createProvider(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    if (!body.is_object() || !body.contains("name")) return ConfigReply::error(400, "Required: name");
    const std::string name = core::toUpperAscii(textOf(body["name"]));
    if (name.empty()) return ConfigReply::error(400, "Provider name is empty");
    if (core::nameTooLong(name)) return ConfigReply::error(400, core::nameTooLongMessage("A provider name"));
    if (!core::isValidProviderName(name))
        return ConfigReply::error(400, "Provider name may only contain A-Z, 0-9, '_' and '-'");
    if (core::isSystemProvider(name))
        return ConfigReply::error(400, "'SYSTEM' is reserved for read-only runtime diagnostics and cannot be created");
    const std::string description = body.contains("description") ? textOf(body["description"]) : std::string();

    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    if (!document.contains("providers") || !document["providers"].is_array()) document["providers"] = json::array();
    const std::string taken = "A provider named '" + name + "' already exists";
    // A project's provider of that name may not run yet (it waits for a restart); the start
    // would fail on the two.
    if (findProviderEntry(document, name) || config::declaresProvider(document, name))
        return ConfigReply::error(409, taken);
    // A provider running under that name without an entry (DEFAULT on a
    // document without one) must not be replaced with an empty store.
    if (ctx.tagManager) {
        const auto live = ctx.tagManager->providerNames();
        if (std::any_of(live.begin(), live.end(), [&](const std::string& n) { return core::equalsIgnoreCase(n, name); }))
            return ConfigReply::error(409, taken);
    }
    json entry = {{"name", name}, {"type", "internal"}, {"defaultHistoryConnection", ""}, {"tags", json::array()}};
    if (!description.empty()) entry["description"] = description;
    // The store is opened before the entry is written: an entry whose store
    // cannot open would be skipped at every later start.
    std::shared_ptr<core::InternalProvider> opened;
    if (ctx.tagManager) {
        try {
            opened = loader::ConfigLoader::openInternalProvider(name, ctx.configPath);
        } catch (const std::exception& e) {
            spdlog::error("[ConfigController] The memory store of provider '{}' could not be opened: {}",
                          api::sanitizedForLog(name), api::sanitizedForLog(e.what()));
            return ConfigReply::error(500, "The provider's memory store could not be opened");
        }
    }
    document["providers"].push_back(entry);
    saveConfigDocumentProtected(ctx, document);
    if (opened) loader::ConfigLoader::registerOpenedProvider(name, std::move(opened), *ctx.tagManager);
    auditConfigChange(ctx, caller, "CREATE_PROVIDER", name, "success");
    return ConfigReply::ok({{"name", name}});
}

namespace {

// The provider an instance path places its instance in ("Area/M1" is in DEFAULT).
std::string instanceProvider(const std::string& instancePath) {
    std::string provider, path;
    core::splitTagPath(core::UdtManager::tagPathOf(instancePath), provider, path);
    return provider;
}

}  // namespace

ConfigReply deleteProvider(const ConfigApiContext& ctx, const ConfigCaller& caller, std::string name) {
    name = core::toUpperAscii(name);
    if (name == "DEFAULT") return ConfigReply::error(403, "The built-in DEFAULT provider cannot be deleted");
    if (core::isSystemProvider(name)) return ConfigReply::error(403, "SYSTEM cannot be deleted");

    // Why the provider in `document` cannot go, if it cannot.
    const auto refusal = [&name](json& document) -> std::optional<ConfigReply> {
        json* entry = findProviderEntry(document, name);
        if (!entry) return ConfigReply::error(404, "Provider not found");
        const json tags = entry->contains("tags") ? (*entry)["tags"] : json::array();
        if (!(tags.is_null() || ((tags.is_array() || tags.is_object()) && tags.empty())))
            return ConfigReply::error(409, "Provider '" + name +
                                               "' is not empty \xE2\x80\x94 delete or move its tags first");
        return std::nullopt;
    };
    {
        std::lock_guard lock(core::configWriteMutex());
        json document = loadDocument(ctx);
        if (auto refused = refusal(document)) return *refused;
    }
    // UDT instances cannot live without their provider: they go with it, records included,
    // each taken out (and saved) before the provider is touched. Not under the write lock:
    // the UDT manager takes it while holding its own, so the other order could deadlock.
    if (ctx.udtManager) {
        for (const auto& instance : ctx.udtManager->listInstances()) {
            if (instanceProvider(instance.path) != name) continue;
            std::string error;
            // One moved away or deleted while this waited for that change is not the provider's to take.
            if (!ctx.udtManager->deleteInstance(instance.path, error) && ctx.udtManager->hasInstance(instance.path))
                return ConfigReply::error(500, "Could not delete UDT instance '" + instance.path + "' in provider '" +
                                                   name + "', so the provider was left in place: " + error);
        }
    }
    std::unique_lock lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    if (auto refused = refusal(document)) return *refused;
    json* entry = findProviderEntry(document, name);
    auto& providers = document["providers"];
    for (auto it = providers.begin(); it != providers.end(); ++it)
        if (&*it == entry) {
            providers.erase(it);
            break;
        }
    if (auto it = document.find("udtInstances"); it != document.end() && it->is_array()) {
        json kept = json::array();
        for (auto& instance : *it)
            if (!instance.is_object() || !instance.contains("path") || !instance["path"].is_string() ||
                instanceProvider(instance["path"].get<std::string>()) != name)
                kept.push_back(std::move(instance));
        *it = std::move(kept);
    }
    saveConfigDocumentProtected(ctx, document);
    // The running engine lets the provider go at once: its tags, folders and memory rows too.
    if (ctx.tagManager)
        core::announceChangedTags(ctx.tagsReplacedHook, ctx.tagManager->removeProvider(name), "ConfigController");
    // Every instance placed in the provider up to here was placed in this one: once the lock is
    // released a provider of the same name may be made again, with instances of its own.
    const std::uint64_t placed = ctx.udtManager ? ctx.udtManager->placements() : 0;
    lock.unlock();
    // An instance made in the provider after the sweep above lost its record with the entry.
    if (ctx.udtManager) {
        for (const auto& [path, error] : ctx.udtManager->deleteInstancesPlacedIn(name, placed))
            spdlog::error("[ConfigController] UDT instance '{}' of the deleted provider '{}' stays in memory: {}",
                          api::sanitizedForLog(path), api::sanitizedForLog(name), api::sanitizedForLog(error));
    }
    auditConfigChange(ctx, caller, "DELETE_PROVIDER", name, "success");
    return ConfigReply::ok(json::object());
}

ConfigReply listScripts(const ConfigApiContext& ctx) {
    std::lock_guard lock(core::configWriteMutex());
    const json document = loadDocument(ctx);
    return ConfigReply::ok(
        {{"scripts", document.is_object() && document.contains("scripts") ? document["scripts"] : json::array()}});
}

ConfigReply patchScript(const ConfigApiContext& ctx, const std::string& name, const json& body) {
    if (!body.is_object() || !body.contains("enabled")) return ConfigReply::error(400, "Required: enabled (bool)");
    if (!body["enabled"].is_boolean()) return ConfigReply::error(400, "Required: enabled (bool)");
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    json* script = nullptr;
    if (document.contains("scripts") && document["scripts"].is_array())
        for (auto& s : document["scripts"])
            if (s.is_object() && s.contains("name") && s["name"].is_string() && s["name"].get<std::string>() == name) {
                script = &s;
                break;
            }
    if (!script) return ConfigReply::error(404, "Script not found");
    (*script)["enabled"] = body["enabled"].get<bool>();
    saveConfigDocumentProtected(ctx, document);
    return ConfigReply::ok(json::object());
}

}  // namespace ostrel::configapi
