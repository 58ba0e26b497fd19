#include "tagapi/TagChanges.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/SharedConfigDocument.h"
#include "core/DeviceTagRegistry.h"
#include "core/TagsChangedHook.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "expressions/ExpressionEngine.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "tagapi/ProjectFile.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagMemberWrite.h"
#include "udt/UdtManager.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

void audit(const TagApiContext& context, const TagCaller& caller, const char* action, const std::string& target,
           const char* result = "success") {
    if (context.auditLogger)
        context.auditLogger->log(caller.claims.username, caller.claims.role, action, target, result, caller.address);
}

// A change made live whose save failed: it is undone at the next start.
const char* auditResultOf(PersistResult result) {
    return result == PersistResult::Failed ? "success-unpersisted" : "success";
}

// The JSON library's own text when a member has the wrong type; nothing when it reads.
std::optional<std::string> textMember(const json& body, const char* key, std::string& out) {
    const auto& value = body.at(key);
    if (!value.is_string()) return std::string("'") + key + "' must be text";
    out = value.get<std::string>();
    return std::nullopt;
}

std::optional<std::int64_t> integralWithin(const json& v, std::int64_t lo, std::int64_t hi) {
    if (!v.is_number()) return std::nullopt;
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        const auto i = v.get<std::int64_t>();
        if (i < lo || i > hi) return std::nullopt;
        return i;
    }
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) || d >= static_cast<double>(hi))
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

core::TagValue initialValueOf(const std::string& dataType, const json* v) {
    if (dataType == "Boolean") return v && v->is_boolean() ? v->get<bool>() : false;
    if (dataType == "Integer") {
        auto i = v ? integralWithin(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())
                   : std::nullopt;
        return static_cast<std::int32_t>(i.value_or(0));
    }
    if (dataType == "Long") {
        auto i = v ? integralWithin(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())
                   : std::nullopt;
        return i.value_or(0);
    }
    if (dataType == "Float") return v && v->is_number() ? static_cast<float>(v->get<double>()) : 0.0f;
    if (dataType == "Double") return v && v->is_number() ? v->get<double>() : 0.0;
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool folderExists(core::TagManager& tags, const std::string& fullPath) {
    const auto folders = tags.listAllFolders();
    return std::find(folders.begin(), folders.end(), fullPath) != folders.end();
}

// Takes a refused create back: the tag, and any parent folder that this request made and that is still empty.
void rollBackCreate(core::TagManager& tags, const std::string& fullPath, const std::set<std::string>& foldersBefore) {
    try {
        tags.removeTag(fullPath);
        std::vector<std::string> made;
        for (const auto& folder : tags.listAllFolders())
            if (!foldersBefore.contains(folder) && fullPath.starts_with(folder + "/")) made.push_back(folder);
        std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& folder : made) {
            const auto all = tags.listAllTags();
            const bool empty = std::none_of(all.begin(), all.end(),
                                            [&](const auto& t) { return t.first.starts_with(folder + "/"); });
            if (empty) tags.removeFolderCascade(folder);
        }
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Rollback of '{}' also failed: {}", sanitizedForLog(fullPath),
                      sanitizedForLog(e.what()));
    }
}

void runPolicyHook(const TagApiContext& context, const json& document, const char* after) {
    if (!context.tagPolicyHook) return;
    try {
        context.tagPolicyHook(document);
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Tag policy hot-reload hook threw{}: {}", after,
                      platform::sanitizedForLog(e.what()));
    }
}

// The tag engine refuses a request with std::invalid_argument, whose text is meant for the
// caller; any other failure is ours, so the caller gets the generic text and the log the detail.
TagApiReply failedChange(const char* what, const std::string& target, const std::exception& e) {
    if (dynamic_cast<const std::invalid_argument*>(&e)) return TagApiReply::error(400, e.what());
    spdlog::error("[TagController] {} of '{}' failed: {}", what, sanitizedForLog(target), sanitizedForLog(e.what()));
    return TagApiReply::error(500, "Internal error");
}

void announceTags(const TagApiContext& context, std::vector<std::string> paths) {
    core::announceChangedTags(context.tagsReplacedHook, std::move(paths), "TagController");
}

bool isUnder(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// The path is a member tag of a UDT instance, or lies inside one (a nested member's folder):
// the instance defines it.
bool insideUdtInstance(const TagApiContext& context, const std::string& path, bool orAtOne = false) {
    return context.udtManager && context.udtManager->insideInstance(path, orAtOne);
}

struct ProjectProvider {
    std::string project;
    std::string provider;  // as the project declares it
};

std::string nameOf(const json& provider) {
    const auto it = provider.find("name");
    return it != provider.end() && it->is_string() ? it->get<std::string>() : std::string("DEFAULT");
}

// The project whose own providers hold `provider`, when no top-level entry does. Such a provider
// is part of the project and changes when the project is saved; the tag routes edit only the
// top-level entries, so a tag made there could not be kept.
std::optional<ProjectProvider> projectOwningProvider(const json& document, const std::string& provider) {
    if (!document.is_object()) return std::nullopt;
    const auto declares = [&](const json& list) -> const json* {
        if (!list.is_array()) return nullptr;
        for (const auto& entry : list)
            if (entry.is_object() && core::equalsIgnoreCase(nameOf(entry), provider)) return &entry;
        return nullptr;
    };
    if (const auto top = document.find("providers"); top != document.end() && declares(*top)) return std::nullopt;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return std::nullopt;
    for (const auto& project : *projects) {
        if (!project.is_object()) continue;
        const auto providers = project.find("providers");
        const auto name = project.find("name");
        if (providers == project.end() || name == project.end() || !name->is_string()) continue;
        if (const json* entry = declares(*providers)) return ProjectProvider{name->get<std::string>(), nameOf(*entry)};
    }
    return std::nullopt;
}

// Read from the readers' copy before anything changes; a copy that cannot be read leaves the
// decision to the save, which reports its own failure.
std::optional<ProjectProvider> projectOwningProvider(const TagApiContext& context, const std::string& provider) {
    if (context.configPath.empty()) return std::nullopt;
    try {
        return projectOwningProvider(*config::sharedConfigDocument(context.configPath), provider);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> projectProviderRefusal(const TagApiContext& context, const std::string& tagPath,
                                                  const std::string& subject, const char* change) {
    std::string provider, local;
    if (!core::splitTagPath(tagPath, provider, local)) return std::nullopt;
    const auto owner = projectOwningProvider(context, provider);
    if (!owner) return std::nullopt;
    return subject + " was not " + change + ": provider '" + owner->provider + "' belongs to project '" +
           owner->project + "', whose tags change when the project is saved";
}

TagApiReply createTag(const TagApiContext& context, const TagCaller& caller, const json& body) {
    core::TagManager* tags = context.tagManager;
    if (!tags) return TagApiReply::error(503, "TagManager not set");
    if (!body.is_object() || !body.contains("provider") || !body.contains("path"))
        return TagApiReply::error(400, "Body must include 'provider' and 'path'");
    std::string provider, path, dataType = "String";
    if (auto bad = textMember(body, "provider", provider)) return TagApiReply::error(400, *bad);
    if (auto bad = textMember(body, "path", path)) return TagApiReply::error(400, *bad);
    if (body.contains("dataType") && !body["dataType"].is_null())
        if (auto bad = textMember(body, "dataType", dataType)) return TagApiReply::error(400, *bad);
    if (core::isSystemProvider(provider)) return TagApiReply::error(403, "SYSTEM tags cannot be created via the API");
    if (auto problem = core::validateTagPath(path)) return TagApiReply::error(400, *problem);

    const std::string fullPath = core::normalizeTagPath("[" + provider + "]" + path);
    try {
        if (dataType == "Folder") {
            // A folder inside an instance would be taken by the instance's delete, or made over by its members.
            const char* udtRefusal = "Folder belongs to a UDT instance — edit the definition";
            if (insideUdtInstance(context, fullPath)) return TagApiReply::error(400, udtRefusal);
            const bool made = core::whileMembersSettled(context.udtManager, [&] {
                if (insideUdtInstance(context, fullPath)) return false;
                tags->createFolder(provider, path);
                return true;
            });
            if (!made) return TagApiReply::error(400, udtRefusal);
            audit(context, caller, "FOLDER_CREATE", fullPath);
            return {200, json{{"created", true}, {"fullPath", fullPath}, {"type", "Folder"}}};
        }
        const json* initial = body.contains("initialValue") ? &body["initialValue"] : nullptr;
        if (initial && initial->is_null()) initial = nullptr;
        core::TagSample sample;
        sample.value = initialValueOf(dataType, initial);
        sample.quality = core::TagQuality::Good;
        sample.timestamp = core::nowTicks();

        bool persistent = false;
        if (body.contains("persistent") && !body["persistent"].is_null()) {
            const json& p = body["persistent"];
            if (p.is_boolean()) persistent = p.get<bool>();
            else if (p.is_number()) persistent = p.get<double>() != 0;
            else return TagApiReply::error(400, "'persistent' must be true or false");
        }

        // A create never replaces what is there: a device or expression tag must not become a memory tag,
        // nor a UDT member's path one. Nor does it make a tag inside an instance: the instance's delete
        // would take it, or a member the definition gains there would take it over.
        const auto refusal = [&]() -> std::optional<TagApiReply> {
            if (tags->hasTag(fullPath) || folderExists(*tags, fullPath) ||
                (context.udtManager && context.udtManager->memberTagOwner(fullPath)))
                return TagApiReply::error(409, "Tag '" + fullPath + "' already exists");
            if (insideUdtInstance(context, fullPath, true))
                return TagApiReply::error(400, "Tag belongs to a UDT instance — edit the definition");
            return std::nullopt;
        };
        if (auto refused = refusal()) return *refused;

        if (const auto owner = projectOwningProvider(context, provider))
            return TagApiReply::error(400, "Tag '" + fullPath + "' was not created: provider '" + owner->provider +
                                               "' belongs to project '" + owner->project +
                                               "', whose tags change when the project is saved");

        json entry = {{"type", "memory"}, {"dataType", core::documentTypeName(sample.value)}};
        if (persistent) entry["persistent"] = true;
        if (initial) entry["initialValue"] = tagValueToConfigJson(sample.value);

        std::set<std::string> foldersBefore;
        // Asked again and made at once, with no instance being made meanwhile: a member first made
        // at the path between the two would otherwise be taken over by the memory tag's entry.
        const auto make = [&]() -> std::optional<TagApiReply> {
            if (auto refused = refusal()) return refused;
            const auto folders = tags->listAllFolders();
            foldersBefore = {folders.begin(), folders.end()};
            tags->createTag(provider, path, sample, persistent, "");
            return std::nullopt;
        };
        if (auto refused = core::whileMembersSettled(context.udtManager, make)) return *refused;

        bool definitionExists = false;
        const PersistResult result = persistTagChange(context, caller.claims.username, [&](json& document) {
            if (core::findTagConfig(document, fullPath)) {
                definitionExists = true;
                return false;
            }
            return core::upsertTagConfig(document, fullPath, entry);
        });
        if (definitionExists) {
            rollBackCreate(*tags, fullPath, foldersBefore);
            return TagApiReply::error(409, "Tag '" + fullPath + "' already has a definition in the project");
        }
        if (result == PersistResult::Unchanged || result == PersistResult::Failed) {
            spdlog::error("[TagController] Created '{}' at runtime but could not persist it (provider has no "
                          "providers[] entry, or the config write failed) — rolling the runtime create back",
                          sanitizedForLog(fullPath));
            rollBackCreate(*tags, fullPath, foldersBefore);
            return TagApiReply::error(500, "Tag '" + fullPath +
                                               "' could not be written to the project config, so it was not created "
                                               "— it would not have survived a restart. Check that provider '" +
                                               provider + "' exists in providers[].");
        }
        audit(context, caller, "TAG_CREATE", fullPath);
        announceTags(context, {fullPath});
        return {200, json{{"created", true}, {"fullPath", fullPath}, {"type", dataType},
                          {"persisted", result == PersistResult::Saved}}};
    } catch (const std::exception& e) {
        return failedChange("Create", fullPath, e);
    }
}

TagApiReply renameTag(const TagApiContext& context, const TagCaller& caller, const json& body) {
    core::TagManager* tags = context.tagManager;
    if (!tags) return TagApiReply::error(503, "TagManager not set");
    if (!body.is_object() || !body.contains("oldPath") || !body.contains("newPath"))
        return TagApiReply::error(400, "Body must include 'oldPath' and 'newPath'");
    std::string oldPath, newPath;
    if (auto bad = textMember(body, "oldPath", oldPath)) return TagApiReply::error(400, *bad);
    if (auto bad = textMember(body, "newPath", newPath)) return TagApiReply::error(400, *bad);
    oldPath = core::normalizeTagPath(oldPath);
    newPath = core::normalizeTagPath(newPath);
    if (core::isSystemTagPath(oldPath) || core::isSystemTagPath(newPath))
        return TagApiReply::error(403, "SYSTEM tags cannot be renamed");
    // What an instance defines moves with the instance, and no tag moves into one: the
    // instance's delete would take it, or a member made there later would take it over.
    const auto udtRefusal = [&]() -> std::optional<TagApiReply> {
        if (!context.udtManager) return std::nullopt;
        if (insideUdtInstance(context, oldPath))
            return TagApiReply::error(400, "Tag belongs to a UDT instance — rename the instance or edit the definition");
        for (const auto& instance : context.udtManager->listInstances()) {
            if (isUnder(core::UdtManager::tagPathOf(instance.path), oldPath))
                return TagApiReply::error(400, "Path contains UDT instance '" + instance.path +
                                                   "' — rename the instance via /api/udts/instances/rename");
        }
        if (insideUdtInstance(context, newPath, true))
            return TagApiReply::error(400,
                                      "New path belongs to a UDT instance — rename the instance or edit the definition");
        return std::nullopt;
    };
    if (auto refused = udtRefusal()) return *refused;
    std::string newProvider, newLocal;
    if (!core::splitTagPath(newPath, newProvider, newLocal))
        return TagApiReply::error(400, "newPath must be of the form \"[PROVIDER]local/path\"");
    if (auto problem = core::validateTagPath(newLocal)) return TagApiReply::error(400, *problem);

    try {
        json reply = {{"renamed", true}, {"oldPath", oldPath}, {"newPath", newPath}};
        // A tag may share its path with a folder; renaming the tag leaves the folder's tags
        // where they are, so their bindings and expressions stay with them.
        const bool isTag = tags->readTag(oldPath).has_value();
        const auto moves = [&](const std::string& path) { return isTag ? path == oldPath : isUnder(path, oldPath); };
        std::vector<core::DeviceTagBinding> kept;
        if (context.deviceTagRegistry) kept = context.deviceTagRegistry->bindingsOf(moves);
        std::vector<std::string> changed = isTag ? std::vector<std::string>{oldPath} : tags->listTagPathsAt(oldPath);
        // Asked again and moved at once, with no instance changing meanwhile.
        if (auto refused = core::whileMembersSettled(context.udtManager, [&]() -> std::optional<TagApiReply> {
                if (auto refused = udtRefusal()) return refused;
                if (isTag) {
                    tags->renameTag(oldPath, newPath);
                    reply["kind"] = "tag";
                } else {
                    const int moved = tags->renameFolder(oldPath, newPath);
                    reply["kind"] = "folder";
                    reply["tagsMoved"] = moved;
                }
                return std::nullopt;
            }))
            return *refused;
        if (context.expressionEngine) {
            const int moved = context.expressionEngine->moveExpressions(oldPath, newPath, !isTag);
            if (moved > 0) reply["expressionsMoved"] = moved;
        }
        if (context.deviceTagRegistry && !kept.empty()) {
            std::vector<std::string> oldPaths;
            for (auto& binding : kept) {
                oldPaths.push_back(binding.tagPath);
                binding.tagPath = newPath + binding.tagPath.substr(oldPath.size());
            }
            context.deviceTagRegistry->unbindAll(oldPaths);
            context.deviceTagRegistry->rebind(kept);
        }
        // The old paths are gone and the new ones hold the tags, whatever the save below does.
        for (auto& path : isTag ? std::vector<std::string>{newPath} : tags->listTagPathsAt(newPath))
            changed.push_back(std::move(path));
        announceTags(context, std::move(changed));
        json saved;
        const PersistResult result = persistTagChange(
            context, caller.claims.username,
            [&](json& document) {
                return isTag ? core::renameTagConfig(document, oldPath, newPath)
                             : core::renameTagFolderConfig(document, oldPath, newPath) > 0;
            },
            &saved);
        audit(context, caller, isTag ? "TAG_RENAME" : "FOLDER_RENAME", oldPath + " -> " + newPath, auditResultOf(result));
        if (result == PersistResult::Failed)
            return TagApiReply::error(
                500, "Renamed at runtime, but the project config could not be updated — the old path will return on "
                     "restart");
        reply["persisted"] = result == PersistResult::Saved;
        if (result == PersistResult::Saved) {
            reloadTagAccessPolicy(saved);
            runPolicyHook(context, saved, " after rename");
        }
        return {200, std::move(reply)};
    } catch (const std::exception& e) {
        return failedChange("Rename", oldPath, e);
    }
}

namespace {

std::vector<std::string> boundUnder(const TagApiContext& context, const std::string& root) {
    std::vector<std::string> bound;
    if (!context.deviceTagRegistry) return bound;
    for (auto& binding :
         context.deviceTagRegistry->bindingsOf([&](const std::string& tagPath) { return isUnder(tagPath, root); }))
        bound.push_back(std::move(binding.tagPath));
    return bound;
}

std::vector<core::DeviceTagBinding> bindingsUnder(const TagApiContext& context, const std::string& root,
                                                  const std::function<bool(const std::string&)>& taken) {
    if (!context.deviceTagRegistry) return {};
    return context.deviceTagRegistry->bindingsOf(
        [&](const std::string& tagPath) { return isUnder(tagPath, root) && taken(tagPath); });
}

}  // namespace

void forgetRemovedTags(const TagApiContext& context, const std::string& root, const json* saved, const char* after) {
    if (context.expressionEngine) context.expressionEngine->unregisterUnder(root);
    if (!saved) return;
    if (context.deviceTagRegistry)
        for (const auto& tagPath : boundUnder(context, root)) context.deviceTagRegistry->unbind(tagPath);
    // A public-write mark of a removed tag must not pass to a new tag at the same path.
    reloadTagAccessPolicy(*saved);
    runPolicyHook(context, *saved, after);
}

TagApiReply deleteTag(const TagApiContext& context, const TagCaller& caller, const std::string& rawPath) {
    core::TagManager* tags = context.tagManager;
    if (!tags) return TagApiReply::error(503, "TagManager not set");
    const std::string path = core::normalizeTagPath(rawPath);
    if (core::isSystemTagPath(path)) return TagApiReply::error(403, "SYSTEM tags cannot be deleted");
    // What an instance defines goes with the instance: taken alone it would come back, and its
    // instance would go on claiming the path meanwhile.
    const char* udtRefusal = "Tag belongs to a UDT instance — delete the instance or edit the definition";
    if (insideUdtInstance(context, path)) return TagApiReply::error(400, udtRefusal);
    try {
        std::vector<std::string> gone;
        // The folder's instances and tags go with no instance made or moved meanwhile: one placed
        // below it after the sweep would lose its members to the cascade and keep its record.
        const auto remove = [&]() -> std::optional<TagApiReply> {
            if (insideUdtInstance(context, path)) return TagApiReply::error(400, udtRefusal);
            // The folder's UDT instances go with it, records included; else they would come back on
            // restart. Each is taken out (and saved) before anything else changes.
            if (context.udtManager) {
                for (const auto& instance : context.udtManager->listInstances()) {
                    if (!isUnder(core::UdtManager::tagPathOf(instance.path), path)) continue;
                    std::string error;
                    if (!context.udtManager->deleteInstance(instance.path, error) &&
                        context.udtManager->hasInstance(instance.path))
                        return TagApiReply::error(500, "Could not delete UDT instance '" + instance.path +
                                                           "' below '" + path + "', so the rest was left in place: " +
                                                           error);
                }
            }
            // The bindings and expressions go right after the tags, whatever the save then does: a
            // request served while the file is written may bind or define a tag made anew at the path,
            // which is not the deleted tag's to take. Only the very bindings the deleted tags held go.
            auto bound = bindingsUnder(context, path, [](const std::string&) { return true; });
            gone = tags->listTagPathsAt(path);
            tags->removeFolderCascade(path);
            if (context.expressionEngine) context.expressionEngine->unregisterUnder(path);
            if (context.deviceTagRegistry) {
                // A tag bound while the delete ran, and gone with the rest, leaves its binding too.
                auto boundSince =
                    bindingsUnder(context, path, [&](const std::string& tag) { return !tags->hasTag(tag); });
                bound.insert(bound.end(), std::make_move_iterator(boundSince.begin()),
                             std::make_move_iterator(boundSince.end()));
                context.deviceTagRegistry->unbindExactly(bound);
            }
            return std::nullopt;
        };
        if (auto refused = core::whileMembersSettled(context.udtManager, remove)) return *refused;
        announceTags(context, std::move(gone));
        json saved;
        const PersistResult result = persistTagChange(
            context, caller.claims.username,
            [&](json& document) {
                const bool tag = core::eraseTagConfig(document, path);
                return core::eraseTagFolderConfig(document, path) > 0 || tag;
            },
            &saved);
        audit(context, caller, "TAG_DELETE", path, auditResultOf(result));
        if (result == PersistResult::Saved) {
            // A public-write mark of a removed tag must not pass to a new tag at the same path.
            reloadTagAccessPolicy(saved);
            runPolicyHook(context, saved, " after delete");
        }
        if (result == PersistResult::Failed)
            return TagApiReply::error(
                500, "Deleted at runtime, but the project config could not be updated — the tag will return on restart");
        return {200, json{{"deleted", true}, {"path", path}, {"persisted", result == PersistResult::Saved}}};
    } catch (const std::exception& e) {
        return failedChange("Delete", path, e);
    }
}

}  // namespace ostrel::api
