/*
 * Lists, reads, exports, creates, edits, deletes and imports the tag definitions stored under
 * "providers" in the configuration document, and keeps the running tags in step with them. The
 * stored document is loaded, changed and saved under one shared write lock; live state sits in the
 * tag manager, the device bindings and the expression engine. Create, edit and import also run
 * inside whileMembersSettled, so UDT instances hold still meanwhile. Edits plan their live steps,
 * save, then carry them out; creates and imports go live first and take it back when the save
 * fails. Afterwards subscribers are told and the policy hook runs.
 */
#include "configapi/TagConfig.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "configapi/AlarmLimits.h"
#include "core/TagsChangedHook.h"
#include "configapi/ConfigDocumentCycle.h"
#include "configapi/TagEntryRules.h"
#include "configapi/TagImportPlan.h"
#include "core/DeviceTagRegistry.h"
#include "core/HistorySettings.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagPropertyCatalogue.h"
#include "core/ValueConditioning.h"
#include "expressions/ExpressionEngine.h"
#include "loader/TagDefinitions.h"
#include "platform/LogText.h"
#include "security/AuthManager.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagChanges.h"
#include "udt/UdtManager.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

// A definition without a textual type is a memory tag. The comparisons of old and new type below
// rely on this default being the same on both sides.
std::string typeOf(const json& entry) {
    auto it = entry.find("type");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string("memory");
}

// Connections without a usable name are left out, so an empty device name is not found in the set.
std::set<std::string> deviceNamesOf(const json& document) {
    std::set<std::string> names;
    if (document.is_object() && document.contains("deviceConnections") && document["deviceConnections"].is_array())
        for (const auto& d : document["deviceConnections"]) {
            const std::string n = stringMember(d, "name");
            if (!n.empty()) names.insert(n);
        }
    return names;
}

// Returns the first match as a pointer into the array. It is valid until the array grows or is
// replaced, so take it again after a push_back.
json* findDefinition(json& tags, const std::string& path) {
    if (!tags.is_array()) return nullptr;
    for (auto& t : tags)
        if (t.is_object() && stringMember(t, "path") == path) return &t;
    return nullptr;
}

bool splitPath(const std::string& fullPath, std::string& provider, std::string& path) {
    // The leading bracket is demanded here, before the split, so a path without its provider is
    // refused: "[P]Area/T" can pass, "Area/T" cannot.
    return !fullPath.empty() && fullPath.front() == '[' && core::splitTagPath(fullPath, provider, path);
}

// Tag policies, groups and alarms follow the saved document; a failure is
// reported, never hidden behind a plain success.
std::optional<std::string> runTagPolicyHook(const ConfigApiContext& ctx, const json& document, const char* after) {
    // Without a hook there is nothing to re-apply and so no warning.
    if (!ctx.tagPolicyHook) return std::nullopt;
    try {
        ctx.tagPolicyHook(document);
        return std::nullopt;
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] Tag policy hot-reload hook threw{}: {}", after,
                      platform::sanitizedForLog(e.what()));
        // The document is already saved at this point, so callers put this text into the reply as
        // "warning" instead of answering with an error.
        return std::string("Saved, but tag groups, policies and alarms were not re-applied: ") + e.what();
    }
}

// A patch that names one of these makes editConfigTag run the policy hook even when no live step
// was planned. The array size is written out and has to grow with the list.
constexpr std::array<const char*, 9> kPolicyFields = {"tagGroup",          "maxWritesPerSec", "safeState",
                                                      "historyEnabled",    "historyConnection",
                                                      "historyMaxIntervalSec", "quality",  "alarms",
                                                      "alarmEvalEnabled"};

constexpr std::string_view kInsideInstanceText = "Tag belongs to a UDT instance — edit the definition";

std::string unsupportedType(const std::string& type) {
    return "Unsupported tag type '" + type + "' (expected \"memory\", \"device\" or \"expression\")";
}

}  // namespace

void applyTagConfigLive(const ConfigApiContext& ctx, const json& entry, const json& providerEntry,
                        const std::set<std::string>& deviceNames, const std::vector<std::string>& historianNames,
                        const std::optional<json>& previous) {
    // The tag manager is dereferenced unchecked below, so it must be set; the callers in this code
    // test it first. `previous` is the definition that was live until now, or nothing for a new
    // tag.
    const std::string provider = stringMember(providerEntry, "name");
    const std::string fullPath = "[" + provider + "]" + stringMember(entry, "path");
    // The old expression is taken out when either the old or the new definition is one: otherwise
    // it would go on computing a tag that has changed its type or its formula.
    if (ctx.expressionEngine && (typeOf(entry) == "expression" || (previous && typeOf(*previous) == "expression")))
        ctx.expressionEngine->unregisterByTagPath(fullPath);
    // Memory and expression tags bind nothing; a registry of its own keeps
    // the gateway's bindings out of this call.
    core::DeviceTagRegistry scratch;
    loader::TagLoadContext load{*ctx.tagManager, ctx.expressionEngine, scratch, deviceNames, historianNames};
    loader::loadTagDefinition(entry, provider, load, stringMember(providerEntry, "defaultHistoryConnection"), previous);
    // Computes a first value right after loading, so the tag does not wait for one of its inputs
    // to change.
    if (ctx.expressionEngine && typeOf(entry) == "expression") ctx.expressionEngine->evaluateInitial(fullPath);
}

ConfigReply listConfigTags(const ConfigApiContext& ctx) {
    std::lock_guard lock(core::configWriteMutex());
    const json document = loadDocument(ctx);
    json tags = json::array();
    if (document.is_object() && document.contains("providers") && document["providers"].is_array())
        for (const auto& p : document["providers"]) {
            // A provider stored without a name is listed as DEFAULT. A definition without a path
            // makes at() throw, which ends the whole listing.
            const std::string name = p.contains("name") ? p.at("name").get<std::string>() : std::string("DEFAULT");
            if (!p.contains("tags") || p.at("tags").is_null()) continue;
            for (const auto& t : p.at("tags")) {
                tags.push_back({{"path", "[" + name + "]" + t.at("path").get<std::string>()},
                                {"dataType", t.contains("dataType") ? t.at("dataType") : json("float")},
                                {"source", name}});
            }
        }
    return ConfigReply::ok({{"tags", tags}});
}

ConfigReply readConfigTag(const ConfigApiContext& ctx, const std::string& fullPath) {
    std::string provider, path;
    if (!splitPath(fullPath, provider, path)) return ConfigReply::error(400, "Invalid path format");
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    // A tag the document does not declare is no error: the reply is a success with "declared"
    // false and an empty "tag". That covers a tag that exists at run time without a definition.
    json reply = {{"provider", provider}, {"declared", false}, {"tag", json::object()}};
    if (json* entry = findProviderEntry(document, provider); entry && entry->contains("tags"))
        if (json* definition = findDefinition((*entry)["tags"], path)) {
            reply["tag"] = *definition;
            reply["declared"] = true;
        }
    return ConfigReply::ok(reply);
}

ConfigReply exportConfigTags(const ConfigApiContext& ctx, const std::string& provider, const std::string& prefix) {
    if (provider.empty()) return ConfigReply::error(400, "Required query parameter: provider");
    if (core::isSystemProvider(provider)) return ConfigReply::error(403, "SYSTEM tags cannot be exported");
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    json* entry = findProviderEntry(document, provider);
    if (!entry) return ConfigReply::error(404, "Provider not found");
    json tags = json::array();
    // The definitions are returned as stored, with paths relative to the provider, which is the
    // form importConfigTags takes in its "tags" array.
    if (entry->contains("tags") && (*entry)["tags"].is_array())
        for (const auto& t : (*entry)["tags"])
            if (pathMatchesPrefix(stringMember(t, "path"), prefix)) tags.push_back(t);
    return ConfigReply::ok({{"tags", tags}});
}

ConfigReply deleteConfigTag(const ConfigApiContext& ctx, const std::string& fullPath) {
    std::string provider, path;
    if (!splitPath(fullPath, provider, path)) return ConfigReply::error(400, "Invalid path format");
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    json* entry = findProviderEntry(document, provider);
    if (!entry || !entry->contains("tags") || !(*entry)["tags"].is_array()) return ConfigReply::error(404, "Tag not found");
    json& tags = (*entry)["tags"];
    // Builds the list anew without the path, which also removes duplicates of it. An unchanged
    // length means nothing matched and gives the 404.
    json kept = json::array();
    for (auto& t : tags)
        if (stringMember(t, "path") != path) kept.push_back(t);
    if (kept.size() == tags.size()) return ConfigReply::error(404, "Tag not found");
    tags = std::move(kept);
    // What the saved document still declares below the path stays live: the definitions, and the
    // member tags of UDT instances (they have no definitions here).
    const std::string live = core::normalizeTagPath(fullPath);
    // The slash keeps siblings apart: below "[P]Area/Pump1" there is "[P]Area/Pump1/Speed" but not
    // "[P]Area/Pump10".
    const std::string below = live + "/";
    std::set<std::string> declaredBelow;
    for (const auto& t : tags)
        if (const std::string p = stringMember(t, "path"); p.starts_with(path + "/"))
            declaredBelow.insert(core::normalizeTagPath("[" + provider + "]" + p));
    std::vector<std::string> instancesBelow;
    if (auto it = document.find("udtInstances"); it != document.end() && it->is_array())
        for (const auto& instance : *it)
            if (instance.is_object() && instance.contains("path") && instance["path"].is_string())
                if (std::string at = core::UdtManager::tagPathOf(instance["path"].get<std::string>());
                    at.starts_with(below))
                    instancesBelow.push_back(std::move(at));
    // Saved before anything live is touched: if this throws, the tag, its binding and its
    // expression are still as they were.
    saveConfigDocumentProtected(ctx, document);

    // The deleted tag itself loses its binding and expression in either case below; what happens
    // to the tags under it depends on what is still declared there.
    if (ctx.deviceTagRegistry) ctx.deviceTagRegistry->unbind(live);
    if (ctx.expressionEngine) ctx.expressionEngine->unregisterByTagPath(fullPath);
    if (ctx.tagManager) {
        std::vector<std::string> gone;
        if (declaredBelow.empty() && instancesBelow.empty()) {
            // Nothing below stays, so neither do its bindings and expressions: a tag made here
            // later must not get the old readings or results.
            if (ctx.deviceTagRegistry) {
                // The paths are gathered first and unbound in one call.
                std::vector<std::string> bound;
                for (auto& binding : ctx.deviceTagRegistry->bindingsOf(
                         [&](const std::string& tagPath) { return tagPath.starts_with(below); }))
                    bound.push_back(std::move(binding.tagPath));
                if (!bound.empty()) ctx.deviceTagRegistry->unbindAll(bound);
            }
            if (ctx.expressionEngine) ctx.expressionEngine->unregisterUnder(fullPath);
            // Listed before the removal, because afterwards there would be nothing left to
            // announce.
            gone = ctx.tagManager->listTagPathsAt(fullPath);
            ctx.tagManager->removeFolderCascade(fullPath);
        } else {
            // The deleted tag goes, and any live tag below that nothing declares any more.
            const auto declared = [&](const std::string& t) {
                // A tag counts as declared when it has a definition of its own, or when it is an
                // instance's root or lies under one.
                return declaredBelow.contains(t) || std::any_of(instancesBelow.begin(), instancesBelow.end(),
                                                                [&](const std::string& root) {
                                                                    return t == root || t.starts_with(root + "/");
                                                                });
            };
            // Example: Area/Pump is deleted while Area/Pump/Speed has a definition and
            // Area/Pump/Old has none. Speed stays live; Pump and Old are removed and announced.
            for (auto& t : ctx.tagManager->listTagPathsAt(fullPath)) {
                if (declared(t)) continue;
                // The deleted tag was unbound and unregistered above, so this is for the others.
                if (t != live) {
                    if (ctx.deviceTagRegistry) ctx.deviceTagRegistry->unbind(t);
                    if (ctx.expressionEngine) ctx.expressionEngine->unregisterByTagPath(t);
                }
                ctx.tagManager->removeTag(t);
                gone.push_back(std::move(t));
            }
        }
        core::announceChangedTags(ctx.tagsReplacedHook, std::move(gone), "TagController");
    }
    json reply = json::object();
    if (auto warning = runTagPolicyHook(ctx, document, " after delete")) reply["warning"] = *warning;
    return ConfigReply::ok(reply);
}

namespace {

// The edit itself, once the body is checked.
ConfigReply editConfigTag(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& fullPath,
                          const json& body, const std::string& provider, std::string path, bool historyChange,
                          bool conditioningChange) {
    // A member's tag is the definition's to change; an entry for it would stand beside the member.
    if (ctx.udtManager && ctx.udtManager->memberTagOwner(fullPath))
        return ConfigReply::error(400, std::string(kInsideInstanceText));
    // Taken inside whileMembersSettled, as in create and import. Keep this nesting the same
    // everywhere, so that two requests cannot wait for each other.
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    ensureDefaultProvider(document, provider);
    json* entry = findProviderEntry(document, provider);
    if (!entry) return ConfigReply::error(404, "Provider not found");
    const auto historians = core::historianConnectionNames(document);
    if (!entry->contains("tags") || !(*entry)["tags"].is_array()) (*entry)["tags"] = json::array();
    const std::string providerDefault = stringMember(*entry, "defaultHistoryConnection");
    // The lenient twin of checkHistory: settings that do not pass give an empty connection instead
    // of an error. It serves the live registration after edits that did not touch history, where
    // older invalid settings should not stop the edit.
    const auto resolveHistory = [&](const json& definition) {
        if (core::hasNonBooleanHistoryEnabled(definition)) return std::string();
        const auto r = core::validateHistorySettings(core::readHistoryEnabled(definition),
                                                     stringMember(definition, "historyConnection"), providerDefault, historians);
        return r.ok ? r.connection : std::string();
    };
    const auto checkHistory = [&](const json& definition) -> std::optional<std::string> {
        const auto r = core::validateHistorySettings(core::readHistoryEnabled(definition),
                                                     stringMember(definition, "historyConnection"), providerDefault, historians);
        if (!r.ok) return r.error;
        return std::nullopt;
    };

    // What has to happen to the live tag is recorded in these structures while the body is checked
    // and carried out after the save, so a refusal further down leaves the running tag alone.
    struct DeviceStep {
        std::string device, address, dataType, history;
        // True when device or address changed; a change of the data type alone re-registers the
        // tag and keeps its binding.
        bool rebind = false;
    };
    struct MemoryStep {
        core::TagSample initial;
        bool persistent = false;
        std::string history;
    };
    std::optional<DeviceStep> deviceStep;
    std::optional<MemoryStep> memoryStep;
    std::optional<std::string> expressionStep;
    bool created = false;
    json merged;
    // What the tag was before the edit, for telling its subscribers of a new type or data type.
    json before;
    std::string livePath = "[" + provider + "]" + path;

    if (json* existing = findDefinition((*entry)["tags"], path)) {
        // A copy, because the stored entry is overwritten with the merged one at the end of this
        // branch, while old and new are still compared afterwards.
        const json old = *existing;
        before = old;
        merged = old;
        core::mergeConfigPatch(body, merged);
        // Checked when the request names a history field, so stored settings that have become
        // invalid do not block an edit of something else.
        if (historyChange)
            if (auto problem = checkHistory(merged)) return ConfigReply::error(400, *problem);
        if (conditioningChange) {
            // Judged on the merged definition, because a new value may conflict with a stored one
            // that the request does not mention.
            if (auto problem = validateTagConditioning(merged); !problem.empty()) return ConfigReply::error(422, problem);
            canonicaliseConditioningModes(merged);
        }
        const std::string type = typeOf(merged);
        if (type == "device") {
            // Missing members read as empty texts, so a memory tag that becomes a device tag
            // counts as a changed binding too.
            const bool bindingChanged =
                stringMember(old, "device") != stringMember(merged, "device") || stringMember(old, "address") != stringMember(merged, "address");
            const bool typeChanged = stringMember(old, "dataType") != stringMember(merged, "dataType");
            if (bindingChanged || typeChanged) {
                if (stringMember(merged, "device").empty() || stringMember(merged, "address").empty())
                    return ConfigReply::error(400, std::string(kDeviceAddressText));
                // The connection must exist when the binding changes. With an unchanged binding
                // the data type can be edited even if the named connection has been removed since.
                if (bindingChanged) {
                    if (!deviceNamesOf(document).contains(stringMember(merged, "device")))
                        return ConfigReply::error(400, "No device connection named '" + stringMember(merged, "device") + "'");
                    if (!ctx.deviceTagRegistry) return ConfigReply::error(503, "Device tag registry not wired");
                }
                if (!ctx.tagManager) return ConfigReply::error(503, "TagManager not set");
                deviceStep = DeviceStep{stringMember(merged, "device"), stringMember(merged, "address"), stringMember(merged, "dataType"),
                                        resolveHistory(merged), bindingChanged};
            }
        } else if (type == "memory" &&
                   (body.contains("initialValue") || body.contains("dataType") || typeOf(old) != "memory")) {
            if (!ctx.tagManager) return ConfigReply::error(503, "TagManager not set");
            // Inside this branch these samples hide the outer JSON `before`, which still holds the
            // old definition and is used after the save.
            core::TagSample before, after;
            try {
                // Parsed now so that a value that does not fit its data type is a 400, before
                // anything is saved.
                after = loader::parseInitialValue(merged);
            } catch (const std::exception&) {
                return ConfigReply::error(400, "initialValue does not fit the dataType '" +
                                                   stringMember(merged, "dataType") + "'");
            }
            try {
                before = loader::parseInitialValue(old);
            } catch (const std::exception&) {
                // A stored value that no longer parses gets a placeholder text, so that it
                // compares as different from the new value and the tag is set.
                before.value = std::string("(unreadable)");
            }
            // A tag that becomes a memory tag starts from its initial value, as at the next start.
            if (typeOf(old) != "memory" || !(before.value == after.value))
                memoryStep = MemoryStep{after, merged.contains("persistent") && merged["persistent"] == true,
                                        resolveHistory(merged)};
        } else if (type == "expression" && body.contains("expression")) {
            if (!ctx.tagManager || !ctx.expressionEngine)
                return ConfigReply::error(503, "TagManager/ExpressionEngine not wired");
            const json expression = merged.contains("expression") ? merged["expression"] : json();
            // Has to come before the get below, which throws for anything but a text. A missing
            // expression is passed in as null.
            if (auto problem = checkTagExpression(expression, ctx.expressionEngine)) return ConfigReply::error(400, *problem);
            expressionStep = expression.get<std::string>();
        }
        *existing = merged;
    } else {
        if (!ctx.tagManager) return ConfigReply::error(503, "TagManager not set");
        // An entry made inside an instance would go with the instance's delete.
        if (ctx.udtManager && ctx.udtManager->insideInstance(livePath, true))
            return ConfigReply::error(400, std::string(kInsideInstanceText));
        // No definition is stored, but the tag may exist at run time. It then gets an entry made
        // from its live value, as a memory tag of that value's data type; a tag that is not live
        // either is unknown.
        const auto sample = ctx.tagManager->readTag(livePath);
        if (!sample) return ConfigReply::error(404, "Unknown tag " + livePath);
        merged = {{"path", path}, {"dataType", loader::dataTypeName(sample->value)}, {"type", "memory"}};
        // Taken before the patch goes in, so a type or data type the request sets shows up as a
        // change when subscribers are told.
        before = merged;
        core::mergeConfigPatch(body, merged);
        // The entry is new, so conditioning and history are checked whatever the request named.
        if (auto problem = validateTagConditioning(merged); !problem.empty()) return ConfigReply::error(422, problem);
        canonicaliseConditioningModes(merged);
        if (auto problem = checkHistory(merged)) return ConfigReply::error(400, *problem);
        (*entry)["tags"].push_back(merged);
        created = true;
        spdlog::info("[ConfigController] Materialized config entry for runtime-only tag '{}'", api::sanitizedForLog(livePath));
    }
    // A new path moves the tag; the live tag moves with it, so that it answers where the
    // document declares it.
    std::string movedTo;
    if (std::string next = stringMember(merged, "path"); next != path) {
        if (auto problem = core::validateTagPath(next)) return ConfigReply::error(400, *problem);
        const std::string target = "[" + provider + "]" + next;
        // The edited entry already sits in the list under its new path and counts as one match; a
        // second match means another definition owns that path. A live tag without a definition at
        // the target is caught by hasTag.
        const auto sharing = std::count_if((*entry)["tags"].begin(), (*entry)["tags"].end(),
                                           [&](const json& t) { return t.is_object() && stringMember(t, "path") == next; });
        if (sharing > 1 || (ctx.tagManager && ctx.tagManager->hasTag(target)))
            return ConfigReply::error(409, "Tag '" + target + "' already exists");
        // Moved inside an instance it would go with the instance's delete, or a member the
        // definition gains there would take it over.
        if (ctx.udtManager && ctx.udtManager->insideInstance(target, true))
            return ConfigReply::error(400, std::string(kInsideInstanceText));
        movedTo = std::move(next);
    }
    // The live tag moves before the save, in the one step that refuses a target taken since the
    // check (a runtime create does not wait for this lock); its binding and expression move with
    // it, so that a reading or a result during the save lands where the tag is. A save that fails
    // moves all three back.
    const std::string from = core::normalizeTagPath(livePath);
    // Empty when the tag does not move.
    const std::string to = movedTo.empty() ? std::string() : core::normalizeTagPath("[" + provider + "]" + movedTo);
    bool movedLive = false;
    std::vector<core::DeviceTagBinding> bindings;
    // Used in both directions, for the move and for its undo. The list of bindings is filled when
    // a registry is present, so an empty list also covers a missing registry and the dereference
    // below is reached with one set.
    const auto moveAlong = [&](const std::string& source, const std::string& target) {
        if (ctx.expressionEngine) ctx.expressionEngine->moveExpressions(source, target, false);
        if (bindings.empty()) return;
        ctx.deviceTagRegistry->unbind(source);
        // Rewrites the captured bindings themselves, so the undo call can reuse the list with the
        // two paths swapped.
        for (auto& binding : bindings) binding.tagPath = target;
        ctx.deviceTagRegistry->rebind(bindings);
    };
    if (!movedTo.empty() && ctx.tagManager && ctx.tagManager->hasTag(from)) {
        try {
            ctx.tagManager->renameTag(from, to);
        } catch (const std::invalid_argument&) {
            // An invalid argument can have several causes. If the target now exists, another
            // request took it first and the answer is a 409; otherwise the exception goes on.
            if (ctx.tagManager->hasTag(to))
                return ConfigReply::error(409, "Tag '[" + provider + "]" + movedTo + "' already exists");
            throw;
        }
        // Set after the rename has succeeded, so the undo below does not try to move back a tag
        // that never moved.
        movedLive = true;
        if (ctx.deviceTagRegistry)
            bindings = ctx.deviceTagRegistry->bindingsOf([&](const std::string& tagPath) { return tagPath == from; });
    }
    try {
        if (movedLive) moveAlong(from, to);
        saveConfigDocumentProtected(ctx, document);
    } catch (...) {
        if (movedLive) {
            try {
                // The same steps as the move, reversed: first the tag, then its expression and
                // binding. If this fails as well, it is logged and the error of the save is still
                // the one passed on.
                ctx.tagManager->renameTag(to, from);
                moveAlong(to, from);
            } catch (const std::exception& e) {
                spdlog::error("[ConfigController] Tag '{}' stays at '{}' after a failed save: {}",
                              api::sanitizedForLog(from), api::sanitizedForLog(to), platform::sanitizedForLog(e.what()));
            }
        }
        throw;
    }

    std::vector<std::string> changed;  // tags whose subscribers hear of them anew
    if (!movedTo.empty()) {
        // Both addresses are announced: the old one has lost its tag and the new one has gained
        // it.
        if (movedLive) changed = {from, to};
        // From here on the steps work on the new address, including the re-registration and the
        // expression.
        path = movedTo;
        livePath = "[" + provider + "]" + movedTo;
    }
    // What the old type ran stops with it.
    if (typeOf(before) == "expression" && typeOf(merged) != "expression" && ctx.expressionEngine)
        ctx.expressionEngine->unregisterByTagPath(livePath);
    // A former device tag must lose its binding, or device readings would go on overwriting the
    // value of its new type.
    if (typeOf(before) == "device" && typeOf(merged) != "device" && ctx.deviceTagRegistry)
        ctx.deviceTagRegistry->unbind(core::normalizeTagPath(livePath));

    bool applied = historyChange, rebound = false;
    if (deviceStep && ctx.tagManager) {
        const std::string normal = core::normalizeTagPath(livePath);
        // Unbound before the tag is registered again and bound after it, so that no reading of the
        // old address lands in the newly registered tag.
        if (deviceStep->rebind && ctx.deviceTagRegistry) ctx.deviceTagRegistry->unbind(normal);
        // The last argument tells the tag manager which case this is: a changed binding, or a new
        // data type on the same binding.
        ctx.tagManager->registerTagInProvider(provider, path, loader::defaultTagValue(deviceStep->dataType), false,
                                              deviceStep->history,
                                              deviceStep->rebind ? core::Reregistration::BindingChanged
                                                                 : core::Reregistration::KeepLive);
        if (deviceStep->rebind && ctx.deviceTagRegistry)
            ctx.deviceTagRegistry->bind({normal, deviceStep->device, deviceStep->address});
        rebound = true;
    }
    if (memoryStep && ctx.tagManager) {
        ctx.tagManager->registerTagInProvider(provider, path, memoryStep->initial, memoryStep->persistent,
                                              memoryStep->history, core::Reregistration::ConfiguredValueChanged);
        // Re-registration sets the value quietly; subscribers, history and
        // alarms hear of it only through a write.
        core::TagSample sample = memoryStep->initial;
        // The write carries good quality and the current time, so it counts as a fresh value and
        // not as the stored sample.
        sample.quality = core::TagQuality::Good;
        sample.timestamp = core::nowTicks();
        ctx.tagManager->writeTag(livePath, sample);
        applied = true;
    }
    if (expressionStep && ctx.expressionEngine) {
        const std::string full = core::buildTagPath(stringMember(*entry, "name"), path);
        // The old expression goes first, so that there are not two of them computing the same tag;
        // the evaluation afterwards gives the new result at once.
        ctx.expressionEngine->unregisterByTagPath(full);
        ctx.expressionEngine->registerExpression(full, *expressionStep);
        ctx.expressionEngine->evaluateInitial(full);
        applied = true;
    }
    // Runs for every edit that was saved, whether or not a live step was planned, so settings that
    // need no re-registration reach the tag as well.
    if (ctx.tagManager) loader::applyTagSettings(merged, livePath, *ctx.tagManager);
    std::optional<std::string> warning;
    bool policyField = false;
    for (auto k : kPolicyFields)
        if (body.contains(k)) policyField = true;
    // The hook is left out for an edit that concerns none of these, such as one that changes
    // nothing but conditioning.
    if (created || deviceStep || memoryStep || policyField || !movedTo.empty())
        warning = runTagPolicyHook(ctx, document, "");
    // Follows the saved document, and comes before the announcement so that subscribers hear of
    // the tag under its new access rules.
    api::reloadTagAccessPolicy(document);
    // Compares the definitions before and after. A move together with a new type adds the new
    // address a second time to the two already noted.
    if (ctx.tagManager && (typeOf(before) != typeOf(merged) ||
                           stringMember(before, "dataType") != stringMember(merged, "dataType")))
        changed.push_back(core::normalizeTagPath(livePath));
    core::announceChangedTags(ctx.tagsReplacedHook, std::move(changed), "TagController");
    auditConfigChange(ctx, caller, "TAG_CONFIG_PATCH", fullPath, "success");
    json reply = {{"saved", true}, {"created", created}};
    if (applied) reply["applied"] = true;
    if (rebound) reply["rebound"] = true;
    if (warning) reply["warning"] = *warning;
    return ConfigReply::ok(reply);
}

}  // namespace

ConfigReply patchConfigTag(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& fullPath,
                           const json& body) {
    // The checks in this method need nothing but the body and the caller, so they come before any
    // lock is taken or the document is loaded. What depends on the stored definition is left to
    // editConfigTag.
    if (!body.is_object() || body.empty()) return ConfigReply::error(400, "Body must be a non-empty JSON object");
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!requiresKestorConfig(it.key())) continue;
        // One capability covers all such fields, so the first one found settles the question and
        // the loop ends. Without an AuthManager the capability counts as missing, and the first
        // field that needs it is refused.
        if (ctx.authManager && ctx.authManager->hasCapability(caller.claims, Capability::KestorConfig)) break;
        auditConfigChange(ctx, caller, "TAG_CONFIG_PATCH", fullPath, "failure");
        return ConfigReply::error(403, "Field '" + it.key() + "' requires the KestorConfig capability");
    }
    // Members the live tag engine reads with a fixed type: a wrong one would
    // only fail after the save.
    for (const char* key : {"type", "dataType", "device", "address", "tagGroup", "historyConnection", "expression"})
        if (body.contains(key) && !body[key].is_null() && !body[key].is_string())
            return ConfigReply::error(400, std::string(key) + " must be a string");
    // The definition's key, read as text at every start: not even null may replace it.
    if (body.contains("path") && !body["path"].is_string()) return ConfigReply::error(400, "path must be a string");
    // As for the text members above, null passes: it belongs to the patch and does not state a
    // value.
    for (const char* key : {"persistent", "alarmEvalEnabled"})
        if (body.contains(key) && !body[key].is_null() && !body[key].is_boolean())
            return ConfigReply::error(400, std::string(key) + " must be a boolean");
    // Null is let through here as well; a text must be one of the supported names.
    if (body.contains("dataType") && body["dataType"].is_string() && !isSupportedDataType(body["dataType"].get<std::string>()))
        return ConfigReply::error(400, "Unsupported dataType '" + body["dataType"].get<std::string>() +
                                           "' (expected \"bool\", \"int\", \"float\", \"double\" or \"string\")");
    if (body.contains("type") && body["type"].is_string() && body["type"] != "memory" && body["type"] != "device" &&
        body["type"] != "expression")
        return ConfigReply::error(400, unsupportedType(body["type"].get<std::string>()));
    if (body.contains("alarms"))
        if (auto problem = validateAlarmLimits(body["alarms"]); !problem.empty())
            return ConfigReply::error(400, "Invalid alarms: " + problem);
    if (body.contains("quality"))
        if (auto problem = validateQualityBlock(body["quality"]); !problem.empty())
            return ConfigReply::error(400, "Invalid quality: " + problem);
    // Tells editConfigTag to check the merged history settings. Either of the two fields can make
    // the pair invalid, so naming one is enough.
    const bool historyChange = body.contains("historyEnabled") || body.contains("historyConnection");
    if (body.contains("historyEnabled") && !body["historyEnabled"].is_null() && !body["historyEnabled"].is_boolean())
        return ConfigReply::error(400, "historyEnabled must be a boolean");
    if (body.contains("historyMaxIntervalSec"))
        if (auto problem = core::checkHistoryMaxIntervalSec(body["historyMaxIntervalSec"]); !problem.empty())
            return ConfigReply::error(400, problem);
    bool conditioningChange = false;
    for (auto it = body.begin(); it != body.end(); ++it)
        for (const auto& name : core::conditioningPropertyNames())
            if (auto* info = core::findTagProperty(name); info && info->configKey == it.key()) conditioningChange = true;
    std::string provider, path;
    if (!splitPath(fullPath, provider, path)) return ConfigReply::error(400, "Invalid path format");

    // Edited with no UDT instance being made, moved or rebuilt meanwhile, as a create is: a tag moved
    // onto a member's path of an instance saved but not yet built would be taken over by the member.
    return core::whileMembersSettled(ctx.udtManager, [&] {
        return editConfigTag(ctx, caller, fullPath, body, provider, path, historyChange, conditioningChange);
    });
}

std::optional<ConfigReply> precheckConfigTag(const json& body) {
    if (!body.is_object() || !body.contains("path") || !body.contains("dataType"))
        return ConfigReply::error(400, "Required: path, dataType");
    // Returns nothing when the body may go on. A missing type means memory, the same default as in
    // typeOf, configTagCapability and createConfigTag.
    const std::string type = body.contains("type") ? textOf(body["type"]) : std::string("memory");
    if (type != "memory" && type != "device" && type != "expression") return ConfigReply::error(400, unsupportedType(type));
    return std::nullopt;
}

Capability configTagCapability(const json& body) {
    // A body that is no object is treated as memory too, so the question has an answer before
    // precheckConfigTag has refused such a body.
    const std::string type = body.is_object() && body.contains("type") ? textOf(body["type"]) : std::string("memory");
    return type == "memory" ? Capability::KestorConfig : Capability::DesignerAccess;
}

ConfigReply createConfigTag(const ConfigApiContext& ctx, const ConfigCaller&, const json& body) {
    if (auto refusal = precheckConfigTag(body)) return *refusal;
    // Refuses objects and arrays; numbers and booleans go on to textOf.
    for (const char* key : {"path", "dataType", "type", "device", "address", "tagGroup"})
        if (body.contains(key) && (body[key].is_object() || body[key].is_array()))
            return ConfigReply::error(400, std::string(key) + " must be a string");
    const std::string fullPath = textOf(body["path"]);
    const std::string type = body.contains("type") ? textOf(body["type"]) : std::string("memory");
    std::string provider, path;
    if (!splitPath(fullPath, provider, path)) return ConfigReply::error(400, "Invalid path format");
    const std::string dataType = textOf(body["dataType"]);
    if (!isSupportedDataType(dataType))
        return ConfigReply::error(400, "Unsupported dataType '" + dataType +
                                           "' (expected \"bool\", \"int\", \"float\", \"double\" or \"string\")");
    if (type == "device" && !ctx.deviceTagRegistry) return ConfigReply::error(503, "Device tag registry not wired");
    // Memory and expression tags are made live through applyTagConfigLive, which needs the tag
    // manager, so its absence is reported here. A device tag needs the registry for its binding.
    if (type != "device" && (!ctx.tagManager || !ctx.expressionEngine))
        return ConfigReply::error(503, "TagManager/ExpressionEngine not wired");
    // Built member by member, so the saved definition holds these members, plus device and
    // address, the expression or the tag group where they apply. Other members of the body are not
    // taken over.
    json entry = {{"path", path}, {"dataType", dataType}, {"type", type}};
    if (type == "device") {
        entry["device"] = body.contains("device") ? textOf(body["device"]) : std::string();
        entry["address"] = body.contains("address") ? textOf(body["address"]) : std::string();
    }
    if (type == "expression") {
        const json expression = body.contains("expression") ? body["expression"] : json();
        if (auto problem = checkTagExpression(expression, ctx.expressionEngine)) return ConfigReply::error(400, *problem);
        entry["expression"] = expression;
    }
    if (body.contains("tagGroup")) entry["tagGroup"] = textOf(body["tagGroup"]);

    // Asked and made with no UDT instance being made, moved or rebuilt meanwhile: one saved but not
    // yet built would otherwise find its member's path taken by this tag and its entry.
    const auto make = [&]() -> ConfigReply {
        std::lock_guard lock(core::configWriteMutex());
        json document = loadDocument(ctx);
        ensureDefaultProvider(document, provider);
        // The entry is checked as a list of one, with the same rules as an import, so both ways in
        // accept the same definitions.
        const auto issues = validateTagEntries(json::array({entry}), tagEntryContextOf(document));
        if (!issues.empty()) {
            std::string text;
            for (const auto& i : issues) text += (text.empty() ? "" : "; ") + i.reason;
            return ConfigReply::error(400, text);
        }
        json* providerEntry = findProviderEntry(document, provider);
        if (!providerEntry) return ConfigReply::error(404, "Provider not found");
        const bool inDocument = providerEntry->contains("tags") && findDefinition((*providerEntry)["tags"], path);
        // The path can be taken in three ways: by a definition, by a live tag without one, or by a
        // member of a UDT instance. Each gives the 409. This check also makes undoLive correct,
        // since whatever is live at the path later was made by this request.
        if (inDocument || (ctx.tagManager && ctx.tagManager->readTag(fullPath)) ||
            (ctx.udtManager && ctx.udtManager->memberTagOwner(fullPath))) {
            return {409, {{"error", "Tag '" + fullPath +
                                        "' already exists. Change it by editing the existing tag, or delete it first."},
                          {"hint", "PATCH /api/config/tags/{path} edits an existing tag"}}};
        }
        // Inside an instance a tag would go with the instance's delete, or be taken over by a
        // member the definition gains there.
        if (ctx.udtManager && ctx.udtManager->insideInstance(fullPath, true))
            return ConfigReply::error(400, std::string(kInsideInstanceText));
        const std::string livePath = "[" + stringMember(*providerEntry, "name") + "]" + path;
        // A tag that did not exist before this request is taken out again when
        // the request fails, so a corrected retry finds nothing in its way.
        const auto undoLive = [&] {
            // Catches its own errors: it runs while another failure is being reported, and that
            // one should reach the caller.
            try {
                if (ctx.expressionEngine) ctx.expressionEngine->unregisterByTagPath(livePath);
                if (ctx.tagManager && ctx.tagManager->hasTag(livePath)) ctx.tagManager->removeTag(livePath);
            } catch (const std::exception& e) {
                spdlog::warn("[ConfigController] Tag '{}': could not undo a partial live registration: {}",
                             api::sanitizedForLog(fullPath), platform::sanitizedForLog(e.what()));
            }
        };
        // Made live before anything is saved, a device tag too: one the tag engine refuses (its provider
        // is not running, say) must not be saved while the request answers that it failed.
        try {
            if (type == "device") {
                // Registered with the default value of its type and not bound yet. The binding
                // follows after the save, so no device value arrives for a tag that may still be
                // taken out again.
                if (ctx.tagManager)
                    ctx.tagManager->registerTagInProvider(provider, path, loader::defaultTagValue(dataType), false, "");
            } else {
                applyTagConfigLive(ctx, entry, *providerEntry, deviceNamesOf(document),
                                   core::historianConnectionNames(document), std::nullopt);
            }
        } catch (const std::exception& e) {
            spdlog::warn("[ConfigController] Tag '{}' not created: {}", api::sanitizedForLog(fullPath),
                         platform::sanitizedForLog(e.what()));
            undoLive();
            return ConfigReply::error(400, std::string("Tag could not be applied live: ") + e.what());
        }
        // A provider that cannot be found at this point is reported after the live tag has been
        // removed again.
        if (!core::upsertTagConfig(document, fullPath, entry)) {
            undoLive();
            return ConfigReply::error(404, "Provider not found");
        }
        try {
            saveConfigDocumentProtected(ctx, document);
        } catch (...) {
            undoLive();
            throw;
        }
        if (type == "device") {
            const std::string normal = core::normalizeTagPath(fullPath);
            // Clears a binding left at this path before the new one is made.
            ctx.deviceTagRegistry->unbind(normal);
            ctx.deviceTagRegistry->bind({normal, stringMember(entry, "device"), stringMember(entry, "address")});
        }
        if (ctx.tagManager) core::announceChangedTags(ctx.tagsReplacedHook, {core::normalizeTagPath(livePath)}, "TagController");
        json reply = {{"applied", true}};
        if (auto warning = runTagPolicyHook(ctx, document, " after create")) reply["warning"] = *warning;
        return ConfigReply::ok(reply);
    };
    return core::whileMembersSettled(ctx.udtManager, make);
}

ConfigReply importConfigTags(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    if (!body.is_object() || !body.contains("provider") || !body["provider"].is_string())
        return ConfigReply::error(400, "Required: provider (string)");
    if (!body.contains("tags") || !body["tags"].is_array()) return ConfigReply::error(400, "Required: tags (array)");
    const std::string provider = body["provider"];
    if (provider.empty()) return ConfigReply::error(400, "provider must not be empty");
    if (core::isSystemProvider(provider)) return ConfigReply::error(403, "SYSTEM tags cannot be imported");
    std::string collisionText;
    if (body.contains("collision")) {
        if (!body["collision"].is_string()) return ConfigReply::error(400, "collision must be a string");
        collisionText = body["collision"];
    }
    const auto policy = parseCollisionPolicy(collisionText);
    if (!policy)
        return ConfigReply::error(400, "Unknown collision policy '" + collisionText +
                                           "' (expected \"refuse\", \"overwrite\" or \"skip\")");
    // Without an AuthManager the caller counts as not having the capability.
    const bool hasKestorConfig =
        ctx.authManager && ctx.authManager->hasCapability(caller.claims, Capability::KestorConfig);
    // A copy, because the conditioning modes are rewritten in it before the import uses it.
    json tags = body["tags"];

    // Planned and made with no UDT instance being made, moved or rebuilt meanwhile, as a create is.
    const auto run = [&]() -> ConfigReply {
        std::lock_guard lock(core::configWriteMutex());
        json document = loadDocument(ctx);
        ensureDefaultProvider(document, provider);
        json* providerEntry = findProviderEntry(document, provider);
        if (!providerEntry) return ConfigReply::error(404, "Provider not found");
        if (!providerEntry->contains("tags") || !(*providerEntry)["tags"].is_array()) (*providerEntry)["tags"] = json::array();
        const auto context = tagEntryContextOf(document);
        // Rights are checked before validity, for all entries at once, and the reply lists every
        // problem with its index. One refused field stops the whole import while nothing has been
        // changed.
        if (auto issues = checkTagFieldCapabilities(tags, hasKestorConfig); !issues.empty()) {
            json errors = json::array();
            for (const auto& i : issues)
                errors.push_back({{"index", i.index}, {"path", i.path}, {"field", i.field}, {"reason", i.reason}});
            auditConfigChange(ctx, caller, "TAG_IMPORT", provider, "failure");
            return {403, {{"error", "Insufficient capability for one or more fields"}, {"errors", errors}}};
        }
        if (auto issues = validateTagEntries(tags, context); !issues.empty()) {
            json errors = json::array();
            for (const auto& i : issues) errors.push_back({{"index", i.index}, {"path", i.path}, {"reason", i.reason}});
            auditConfigChange(ctx, caller, "TAG_IMPORT", provider, "failure");
            return {400, {{"error", "Invalid import"}, {"errors", errors}}};
        }
        for (auto& t : tags) canonicaliseConditioningModes(t);
        std::set<std::string> existing;
        for (const auto& t : (*providerEntry)["tags"]) existing.insert(stringMember(t, "path"));
        // Decides for each entry whether it is inserted, overwritten or skipped. With a policy
        // that refuses collisions, the whole import ends here and the reply names the paths.
        const auto plan = planTagImport(tags, existing, *policy);
        if (!plan.ok) {
            auditConfigChange(ctx, caller, "TAG_IMPORT", provider, "failure");
            return {409, {{"error", "Tag(s) already exist at the destination"}, {"collisions", plan.refused}}};
        }
        const auto historians = core::historianConnectionNames(document);
        const auto deviceNames = deviceNamesOf(document);
        const std::string providerDefault = stringMember(*providerEntry, "defaultHistoryConnection");
        const auto fullOf = [&](const std::string& p) { return "[" + provider + "]" + p; };
        // An entry at a member's path or inside an instance is skipped: the instance's delete would
        // take its tag, or a member the definition gains there would take it over.
        // The instances are looked over once: none changes while the import runs.
        std::set<std::size_t> inInstance;
        if (ctx.udtManager) {
            const auto instances = ctx.udtManager->instancePaths();
            for (const auto& a : plan.actions)
                if (a.kind != ImportKind::Skip && instances.inside(fullOf(a.path), true)) inInstance.insert(a.index);
        }
        // The provider's definitions by path, looked up once per imported tag: a search of the
        // whole list for each made a large import quadratic.
        json& definitions = (*providerEntry)["tags"];
        // Holds positions, not pointers, because appending a definition may move the array's
        // storage. With duplicate paths emplace keeps the first, the same one findDefinition would
        // return.
        std::unordered_map<std::string, std::size_t> positions;
        for (std::size_t i = 0; i < definitions.size(); ++i)
            if (definitions[i].is_object()) positions.emplace(stringMember(definitions[i], "path"), i);
        // The pointer is valid until upsert appends the next definition; take it again after that.
        const auto definitionOf = [&](const std::string& path) -> json* {
            const auto it = positions.find(path);
            return it == positions.end() ? nullptr : &definitions[it->second];
        };
        const auto upsert = [&](const std::string& path, const json& item) {
            if (json* old = definitionOf(path)) {
                core::mergeConfigPatch(item, *old);
                return;
            }
            json fresh = json::object();
            core::mergeConfigPatch(item, fresh);
            // The path comes from the plan, whatever the item itself contains, and the position is
            // noted so that a later lookup finds the new definition.
            fresh["path"] = path;
            definitions.push_back(std::move(fresh));
            positions.emplace(path, definitions.size() - 1);
        };

        // What a definition is after the import: an overwrite merges the item into the stored one,
        // so an item that names no type keeps the stored type.
        const auto effectiveOf = [&](const json& item, const std::string& path) {
            // Works on a copy, so asking what a definition would become does not change the
            // document. Example: the stored type is device and the item names just a new address;
            // the result is still a device tag, now with that address.
            json effective = json::object();
            if (json* old = definitionOf(path)) effective = *old;
            core::mergeConfigPatch(item, effective);
            effective["path"] = path;
            return effective;
        };

        // The definitions an overwrite replaces, as they were: a save that fails gives those tags
        // their old live configuration back.
        std::vector<std::pair<std::string, json>> replaced;
        // Copied before the first upsert changes them; skipped entries are left out because
        // nothing of them will need restoring.
        for (const auto& a : plan.actions)
            if (a.kind == ImportKind::Overwrite && !inInstance.contains(a.index))
                if (json* old = definitionOf(a.path)) replaced.emplace_back(a.path, *old);

        // History settings are checked before anything live changes: an entry they refuse is
        // skipped and its tag stays exactly as it was, binding included.
        struct HistoryCheck {
            // True when the item names a history field; it also decides whether a device entry
            // reports "applied".
            bool given = false;
            std::string connection;
            // Set when the settings are refused. Such an entry is passed over by the unbinding,
            // the access policy and the main loop alike.
            std::optional<std::string> refusal;
        };
        std::unordered_map<std::size_t, HistoryCheck> historyChecks;
        for (const auto& a : plan.actions) {
            if (a.kind == ImportKind::Skip || inInstance.contains(a.index)) continue;
            const json& item = tags[a.index];
            HistoryCheck check;
            check.given = item.contains("historyEnabled") || item.contains("historyConnection");
            if (check.given) {
                if (core::hasNonBooleanHistoryEnabled(item)) {
                    check.refusal = "historyEnabled must be a boolean";
                } else {
                    const auto r = core::validateHistorySettings(core::readHistoryEnabled(item),
                                                                 stringMember(item, "historyConnection"),
                                                                 providerDefault, historians);
                    if (r.ok) check.connection = r.connection;
                    else check.refusal = r.error;
                }
            }
            // Kept by the entry's index in the request, so the later loops find it without
            // checking again.
            historyChecks.emplace(a.index, std::move(check));
        }

        // A binding the overwrite changes or ends goes first: a device tag turned
        // into a memory or expression tag must stop receiving device values.
        if (ctx.deviceTagRegistry) {
            std::vector<std::string> unbind;
            for (const auto& a : plan.actions) {
                if (a.kind != ImportKind::Overwrite || inInstance.contains(a.index)) continue;
                if (historyChecks[a.index].refusal) continue;
                json* old = definitionOf(a.path);
                if (!old || typeOf(*old) != "device") continue;
                const json next = effectiveOf(tags[a.index], a.path);
                // An overwrite that keeps type, device and address is not listed, so its binding
                // goes on delivering values until rebind replaces it.
                if (typeOf(next) != "device" || stringMember(*old, "device") != stringMember(next, "device") ||
                    stringMember(*old, "address") != stringMember(next, "address"))
                    unbind.push_back(core::normalizeTagPath(fullOf(a.path)));
            }
            if (!unbind.empty()) ctx.deviceTagRegistry->unbindAll(unbind);
        }

        // An overwritten tag as its old definition made it: what the import ran for it stops,
        // and its old binding, expression or initial value come back.
        const auto restoreLive = [&](const std::string& path, const json& old) {
            const std::string full = core::normalizeTagPath(fullOf(path));
            try {
                // The definition as it is in the document right now. After a failed save that is
                // the merged one; after a failed live step it is still the old one, because upsert
                // had not run yet.
                const json* now = definitionOf(path);
                const json current = now ? *now : old;
                // Whatever the import bound is removed first; a device definition gets its old
                // binding back from the loader below.
                if (ctx.deviceTagRegistry) ctx.deviceTagRegistry->unbind(full);
                if (typeOf(old) == "device") {
                    // The import may have turned the device tag into an expression, which must
                    // stop before the device delivers again.
                    if (ctx.expressionEngine) ctx.expressionEngine->unregisterByTagPath(full);
                    core::DeviceTagRegistry* registry = ctx.deviceTagRegistry;
                    core::DeviceTagRegistry scratch;
                    // Uses the real registry when there is one, so that loading the old definition
                    // binds it again. This is the difference from applyTagConfigLive, which hands
                    // the loader a registry of its own.
                    loader::TagLoadContext load{*ctx.tagManager, ctx.expressionEngine, registry ? *registry : scratch,
                                                deviceNames, historians};
                    loader::loadTagDefinition(old, provider, load, providerDefault, current);
                } else {
                    applyTagConfigLive(ctx, old, *providerEntry, deviceNames, historians, current);
                    // Memory again, it starts from its initial value, as an edit back to memory does.
                    if (typeOf(old) == "memory" && typeOf(current) != "memory") {
                        core::TagSample sample = loader::parseInitialValue(old);
                        sample.quality = core::TagQuality::Good;
                        sample.timestamp = core::nowTicks();
                        ctx.tagManager->writeTag(full, sample);
                    }
                }
            } catch (const std::exception& e) {
                // Caught for each tag, so that one that cannot be restored does not keep the
                // others from being restored.
                spdlog::warn("[ConfigController] Import into '{}': tag '{}' keeps what the failed import made of it: "
                             "{}",
                             api::sanitizedForLog(provider), api::sanitizedForLog(full),
                             platform::sanitizedForLog(e.what()));
            }
        };

        // Who may read the imported tags holds before any of them runs: a tag marked private must not
        // reach a connection that has not signed in (one subscribed to its path before it existed,
        // say) while the import is under way. A failed import puts the policy of the file back.
        const json asStored = document;
        // It logs its own failure and keeps the policy it had.
        const auto policyOf = [&](const json& of) { return api::reloadTagAccessPolicy(of); };
        {
            // A copy of the document with the import already merged in, used for the access policy
            // alone; the real document changes entry by entry in the main loop. Entries that will
            // be skipped are left out here too.
            json prospective = document;
            json* entry = findProviderEntry(prospective, provider);
            for (const auto& a : plan.actions) {
                if (!entry || a.kind == ImportKind::Skip || inInstance.contains(a.index) ||
                    historyChecks[a.index].refusal)
                    continue;
                json& list = (*entry)["tags"];
                json* old = findDefinition(list, a.path);
                if (!old) {
                    // A bare entry with the path is enough, as the merge below adds the rest. The
                    // pointer is taken after the append, when the storage has settled.
                    list.push_back({{"path", a.path}});
                    old = &list.back();
                }
                core::mergeConfigPatch(tags[a.index], *old);
            }
            // Without it, a tag marked private would run under the old policy: nothing is made.
            if (!policyOf(prospective)) return ConfigReply::error(500, "Internal error");
        }
        // Puts the stored policy back on every way out of this lambda, by return or by exception,
        // until `kept` is set. After a failed save it runs once the handler has removed the new
        // live tags. It refers to policyOf and asStored, which are declared earlier and therefore
        // outlive it.
        struct PolicyBack {
            const std::function<void()> restore;
            bool kept = false;
            ~PolicyBack() {
                if (!kept) restore();
            }
        } policyBack{[&] { policyOf(asStored); }};

        json results = json::array();
        int inserted = 0, overwritten = 0, skipped = 0, failed = 0;
        // Collected in the loop and bound in one call after it, when all device tags have been
        // registered.
        std::vector<core::DeviceTagBinding> bindings;
        std::vector<std::string> live;  // the tags registered anew or again
        std::vector<std::string> madeLive;  // the tags this import brought to life, taken out if the save fails
        const auto noteMadeLive = [&](const ImportAction& a) {
            const std::string full = core::normalizeTagPath(fullOf(a.path));
            // Has to be called before the registration, as afterwards hasTag would be true for
            // every tag. A tag that was already live without a definition is not noted, so undoing
            // a failed save does not delete it.
            if (a.kind == ImportKind::Insert && ctx.tagManager && !ctx.tagManager->hasTag(full)) madeLive.push_back(full);
        };
        // Each entry gives one result, in the order of the plan. An entry that is skipped or fails
        // does not stop the others.
        for (const auto& a : plan.actions) {
            const json& item = tags[a.index];
            json result = {{"path", a.path}};
            if (a.kind == ImportKind::Skip) {
                result["outcome"] = "skipped";
                ++skipped;
                results.push_back(result);
                continue;
            }
            if (inInstance.contains(a.index)) {
                result.update({{"outcome", "skipped"}, {"applied", false},
                               {"reason", kInsideInstanceText}});
                ++skipped;
                results.push_back(result);
                continue;
            }
            const HistoryCheck& check = historyChecks[a.index];
            if (check.refusal) {
                result.update({{"outcome", "skipped"}, {"applied", false}, {"reason", *check.refusal}});
                ++skipped;
                results.push_back(result);
                continue;
            }
            const bool hasHistory = check.given;
            const std::string& history = check.connection;
            const bool overwrite = a.kind == ImportKind::Overwrite;
            const std::string kind = overwrite ? "overwritten" : "inserted";
            int& counter = overwrite ? overwritten : inserted;
            // Branches on the merged type, so an item without a type that overwrites a device tag
            // is handled as a device tag.
            if (const json effective = effectiveOf(item, a.path); typeOf(effective) == "device") {
                // An expression that computed the tag stops, or it would overwrite the device's values.
                if (json* old = definitionOf(a.path); old && typeOf(*old) == "expression" && ctx.expressionEngine)
                    ctx.expressionEngine->unregisterByTagPath(fullOf(a.path));
                // Comes after the look at the old type just above: once merged, the document no
                // longer shows that the tag was an expression.
                upsert(a.path, item);
                result["outcome"] = kind;
                ++counter;
                if (ctx.deviceTagRegistry) {
                    // An entry without a data type is registered as double.
                    const std::string dataType = effective.contains("dataType") ? textOf(effective["dataType"]) : "double";
                    if (ctx.tagManager) {
                        noteMadeLive(a);
                        ctx.tagManager->registerTagInProvider(provider, a.path, loader::defaultTagValue(dataType), false,
                                                              history);
                        live.push_back(core::normalizeTagPath(fullOf(a.path)));
                    }
                    bindings.push_back({core::normalizeTagPath(fullOf(a.path)), stringMember(effective, "device"),
                                        stringMember(effective, "address")});
                } else {
                    // The definition is still saved and counted; the result says that no values
                    // are read yet.
                    result["error"] = "Device tag registry not wired \xE2\x80\x94 persisted, not yet scanning";
                }
                if (hasHistory) result["applied"] = true;
            } else if (ctx.tagManager && ctx.expressionEngine) {
                // A copy, because applyTagConfigLive and a possible restore need the definition as
                // it was, while upsert later changes it in place.
                std::optional<json> previous;
                if (json* old = definitionOf(a.path)) previous = *old;
                json effective = previous.value_or(json::object());
                core::mergeConfigPatch(item, effective);
                effective["path"] = a.path;
                try {
                    noteMadeLive(a);
                    applyTagConfigLive(ctx, effective, *providerEntry, deviceNames, historians, previous);
                } catch (const std::exception& e) {
                    // The definition stays as it was, and so does the tag: its binding went first.
                    if (previous) restoreLive(a.path, *previous);
                    // A failed entry is reported in the results and counted, while the request as
                    // a whole can still succeed and save the rest.
                    result.update({{"outcome", "failed"}, {"applied", false},
                                   {"reason", std::string("Failed to apply live: ") + e.what()}});
                    ++failed;
                    results.push_back(result);
                    continue;
                }
                // Follows the live step, so a definition the tag engine refused does not reach the
                // document.
                upsert(a.path, item);
                result.update({{"outcome", kind}, {"applied", true}});
                ++counter;
                live.push_back(core::normalizeTagPath(fullOf(a.path)));
            } else {
                // Without an engine the definition is stored all the same, and the result tells
                // the caller that it is not running yet.
                upsert(a.path, item);
                result.update({{"outcome", kind}, {"applied", false},
                               {"reason", "TagManager/ExpressionEngine not wired \xE2\x80\x94 persisted, not yet applied"}});
                ++counter;
            }
            results.push_back(result);
        }
        // Runs before the save, so the handler below has to take these bindings back when the save
        // throws.
        if (ctx.deviceTagRegistry && !bindings.empty()) ctx.deviceTagRegistry->rebind(bindings);
        try {
            saveConfigDocumentProtected(ctx, document);
        } catch (...) {
            // What the document does not keep must not stay live: no binding, expression or tag.
            try {
                // New tags are taken apart in this order: binding, expression, then the tag
                // itself, so that nothing still writes to a tag that is being removed.
                if (ctx.deviceTagRegistry && !madeLive.empty()) ctx.deviceTagRegistry->unbindAll(madeLive);
                for (const auto& full : madeLive) {
                    if (ctx.expressionEngine) ctx.expressionEngine->unregisterByTagPath(full);
                    // The list is filled when a tag manager is set, so the pointer is valid inside
                    // this loop.
                    if (ctx.tagManager->hasTag(full)) ctx.tagManager->removeTag(full);
                }
            } catch (const std::exception& e) {
                spdlog::warn("[ConfigController] Import into '{}': could not undo the live tags of a failed save: {}",
                             api::sanitizedForLog(provider), platform::sanitizedForLog(e.what()));
            }
            // Overwritten tags are restored after the new ones are gone. Entries that failed
            // earlier are among them and are simply loaded again from their old definition.
            if (ctx.tagManager)
                for (const auto& [path, old] : replaced) restoreLive(path, old);
            throw;
        }
        // Rebuilt before the tags are announced: the announcement carries their values.
        policyBack.kept = true;
        // From here on the policy belongs to the saved document and the guard above no longer puts
        // the old one back. Entries that failed to go live are in the trial document but not in
        // this one, so the policy is built again.
        api::reloadTagAccessPolicy(document);
        core::announceChangedTags(ctx.tagsReplacedHook, std::move(live), "TagController");
        json reply = {{"results", results}, {"inserted", inserted}, {"overwritten", overwritten}, {"skipped", skipped},
                      {"failed", failed}};
        // The import is saved and announced by now, so a failing hook adds a warning and the
        // counts stay as they are.
        if (auto warning = runTagPolicyHook(ctx, document, " after import")) reply["warning"] = *warning;
        auditConfigChange(ctx, caller, "TAG_IMPORT", provider, "success");
        return ConfigReply::ok(reply);
    };
    return core::whileMembersSettled(ctx.udtManager, run);
}

}  // namespace ostrel::configapi
