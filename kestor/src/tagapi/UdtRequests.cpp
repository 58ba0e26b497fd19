/*
 * Read requests go straight from the UDT manager to JSON, while changes follow a longer path:
 * check the request's shape, read its fields, call the manager and, once it accepts, write an
 * audit row. The manager explains a refusal as text, so the HTTP status is chosen by searching
 * that text for known phrases. Field readers throw BadField, which guarded() turns into a 400
 * reply before the manager is called. Tag paths from clients are normalised before they are used.
 */
#include "tagapi/UdtRequests.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/TagPath.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "tagapi/TagChanges.h"
#include "udt/UdtManager.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// A member read as text the way clients send it: text, numbers and booleans as their text, null as empty.
struct BadField {
    // Sent to the client as the text of the 400 reply, so it should name the field at fault.
    std::string message;
};

// A missing key gives the same empty string as null, so a caller that needs a value has to test
// for empty itself. An array or object throws BadField, which is why callers run inside guarded().
std::string textOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // dump() spells the parsed value and not the client's characters: 1.50 in the body becomes
    // "1.5".
    if (it->is_number() || it->is_boolean()) return it->dump();
    throw BadField{std::string("Field '") + key + "' must be text"};
}

// Reads only the shape of the body; whether a name is present is left to the callers. Members keep
// the order of the array, and one element that is not an object refuses the whole body.
core::UdtDefinition readDefinition(const json& body) {
    core::UdtDefinition definition;
    definition.name = textOf(body, "name");
    definition.description = textOf(body, "description");
    if (const auto it = body.find("members"); it != body.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (!element.is_object()) throw BadField{"Every element of 'members' must be an object"};
            core::UdtMemberDef m;
            m.name = textOf(element, "name");
            m.type = textOf(element, "type");
            m.udtRef = textOf(element, "udtRef");
            m.expression = textOf(element, "expression");
            m.units = textOf(element, "units");
            // An absent or null default leaves the field as UdtMemberDef initialises it. Other
            // JSON types are kept as they are, not turned into text.
            if (const auto d = element.find("defaultValue"); d != element.end() && !d->is_null()) m.defaultValue = *d;
            definition.members.push_back(std::move(m));
        }
    }
    return definition;
}

// Serves both stored definitions and the members inferred for a promotion preview. A discarded
// value is nlohmann's marker for a failed parse and has no JSON form, so it is sent as null.
json memberJson(const core::UdtMemberDef& m) {
    return {{"name", m.name},   {"type", m.type},   {"udtRef", m.udtRef}, {"expression", m.expression},
            {"units", m.units}, {"defaultValue", m.defaultValue.is_discarded() ? json() : m.defaultValue}};
}

// The count comes from listing the type's instances, so udtListDefinitions makes one such lookup
// per definition. The revision is what a client sends back to udtUpdateDefinition to learn whether
// the definition changed in between.
json definitionJson(const core::UdtManager& udts, const core::UdtDefinition& d) {
    auto members = json::array();
    for (const auto& m : d.members) members.push_back(memberJson(m));
    return {{"name", d.name},
            {"description", d.description},
            {"members", std::move(members)},
            {"instanceCount", udts.instancesOfType(d.name).size()},
            {"revision", core::UdtManager::revisionOf(d)}};
}

json instancesJson(const std::vector<core::UdtInstance>& instances) {
    // Starting from json::array() makes an empty list come out as [] and not as null.
    auto out = json::array();
    for (const auto& i : instances) out.push_back({{"path", i.path}, {"udtType", i.udtType}, {"overrides", i.overrides}});
    return out;
}

// Case-sensitive substring search that stops at the first phrase found.
bool mentions(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (text.find(p) != std::string::npos) return true;
    return false;
}

// These phrases are tied to the wording of the manager's errors. If a message is reworded there,
// its status falls back to 400 without any other sign, so change both together.
int notFoundOr400(const std::string& error) { return mentions(error, {"not found", "does not exist"}) ? 404 : 400; }
int existsOr400(const std::string& error) { return mentions(error, {"already exists"}) ? 409 : 400; }
// Memory ahead of the project file (a restore waiting for a restart) is a conflict.
int changeRefusal(const std::string& error) {
    // This phrase is tested first, so it gives 409 even when the same text also contains one of
    // the not-found phrases.
    return mentions(error, {"no longer in the project file"}) ? 409 : notFoundOr400(error);
}

// Call this only after the manager has accepted the change, since the outcome is always written as
// "success". Without an audit logger the change still stands and no row is written.
void recordUdtChange(const TagApiContext& context, const TagCaller& caller, const char* action, const std::string& target) {
    if (context.auditLogger)
        context.auditLogger->log(caller.claims.username, caller.claims.role, action, target, "success", caller.address);
}

// Only BadField is turned into a reply; other exceptions pass through to the caller.
template <class F>
TagApiReply guarded(F&& f) {
    try {
        return f();
    } catch (const BadField& bad) {
        return TagApiReply::error(400, bad.message);
    }
}

// The pointer is dereferenced without a test, so the context must hold a manager before any change
// is requested.
core::UdtManager& manager(const TagApiContext& context) { return *context.udtManager; }

}  // namespace

TagApiReply udtListDefinitions(const core::UdtManager& udts) {
    auto list = json::array();
    for (const auto& d : udts.listDefinitions()) list.push_back(definitionJson(udts, d));
    return {200, json{{"definitions", std::move(list)}}};
}

TagApiReply udtGetDefinition(const core::UdtManager& udts, const std::string& name) {
    auto d = udts.getDefinition(name);
    if (!d) return TagApiReply::error(404, "UDT definition not found: " + name);
    return {200, definitionJson(udts, *d)};
}

// Unlike udtGetDefinition, this does not check that the type exists: the reply is 200 with
// whatever the manager lists for the name.
TagApiReply udtInstancesOfType(const core::UdtManager& udts, const std::string& name) {
    return {200, json{{"instances", instancesJson(udts.instancesOfType(name))}}};
}

TagApiReply udtListInstances(const core::UdtManager& udts) {
    return {200, json{{"instances", instancesJson(udts.listInstances())}}};
}

// Each node carries a subPath and a suggested name, which match the subPath and udtName pairs that
// udtPromoteFolder reads from 'subDefinitions'.
TagApiReply udtPreviewPromotion(const core::UdtManager& udts, const std::string& folderPath) {
    if (folderPath.empty()) return TagApiReply::error(400, "Query parameter 'folderPath' is required");
    auto nodes = json::array();
    for (const auto& n : udts.previewPromotion(core::normalizeTagPath(folderPath))) {
        auto members = json::array();
        for (const auto& m : n.inferredMembers) members.push_back(memberJson(m));
        nodes.push_back({{"subPath", n.subPath}, {"suggestedName", n.suggestedName}, {"members", std::move(members)}});
    }
    return {200, json{{"nodes", std::move(nodes)}}};
}

TagApiReply udtCreateDefinition(const TagApiContext& context, const TagCaller& caller, const json& body) {
    if (!body.is_object()) return TagApiReply::error(400, "Invalid or missing JSON body");
    return guarded([&] {
        const auto definition = readDefinition(body);
        // Missing, null and empty names all arrive here as an empty string.
        if (definition.name.empty()) return TagApiReply::error(400, "Field 'name' is required");
        std::string error;
        if (!manager(context).createDefinition(definition, error)) return TagApiReply::error(existsOr400(error), error);
        spdlog::info("[UdtController] Definition '{}' created by '{}'", sanitizedForLog(definition.name),
                     platform::sanitizedForLog(caller.claims.username));
        recordUdtChange(context, caller, "UDT_DEFINITION_CREATE", definition.name);
        // The type is spelled out because a lambda with several returns must deduce the same type
        // from each; a bare {200, ...} would not compile here.
        return TagApiReply{200, json{{"created", true}, {"name", definition.name}}};
    });
}

// The route's name decides which definition is changed. A stale revision gets a reply of its own,
// with a code and the current revision, so the client can tell it from other conflicts.
TagApiReply udtUpdateDefinition(const TagApiContext& context, const TagCaller& caller, const std::string& name,
                                const json& body) {
    if (!body.is_object()) return TagApiReply::error(400, "Invalid or missing JSON body");
    return guarded([&] {
        auto definition = readDefinition(body);
        // A rename through an update would leave the stored name and the route's name apart.
        if (body.contains("name") && definition.name != name)
            return TagApiReply::error(400, "Field 'name' must match the definition being updated ('" + name + "')");
        // Fills in the name when the body left it out; a name that was sent is already known to
        // match.
        definition.name = name;
        // The revision the client read; without one (an older client) the update goes ahead as it always did.
        std::optional<std::string> basedOn;
        // Null and empty text count as no revision and leave basedOn unset. Any other type is
        // refused, so that a malformed revision does not quietly skip the check.
        if (const auto it = body.find("revision"); it != body.end() && !it->is_null()) {
            if (!it->is_string()) return TagApiReply::error(400, "Field 'revision' must be text");
            if (!it->get_ref<const std::string&>().empty()) basedOn = it->get<std::string>();
        }
        std::string error;
        auto& udts = manager(context);
        if (!udts.updateDefinition(name, definition, error, basedOn)) {
            // The manager has no separate flag for a stale revision, so the error is compared with
            // the exact text changedSinceRead() builds for this name. Everything else gets its
            // status from the phrases.
            if (error != core::UdtManager::changedSinceRead(name))
                return TagApiReply::error(changeRefusal(error), error);
            json reply = {{"error", error}, {"code", "UDT_CHANGED"}};
            // Looked up after the refusal, so it is the revision at this moment. If the definition
            // is gone by now, the reply simply has no "revision".
            if (const auto now = udts.getDefinition(name)) reply["revision"] = core::UdtManager::revisionOf(*now);
            return TagApiReply{409, std::move(reply)};
        }
        spdlog::info("[UdtController] Definition '{}' updated by '{}'", sanitizedForLog(name),
                     platform::sanitizedForLog(caller.claims.username));
        recordUdtChange(context, caller, "UDT_DEFINITION_UPDATE", name);
        return TagApiReply{200, json{{"updated", true}}};
    });
}

TagApiReply udtDeleteDefinition(const TagApiContext& context, const TagCaller& caller, const std::string& name) {
    std::string error;
    if (!manager(context).deleteDefinition(name, error)) {
        // Instances still using the definition are a conflict with the current state, hence 409;
        // other refusals become 404 or 400.
        const int status = mentions(error, {"instance(s) exist"}) ? 409 : notFoundOr400(error);
        return TagApiReply::error(status, error);
    }
    spdlog::info("[UdtController] Definition '{}' deleted by '{}'", sanitizedForLog(name),
                 platform::sanitizedForLog(caller.claims.username));
    recordUdtChange(context, caller, "UDT_DEFINITION_DELETE", name);
    return {200, json{{"deleted", true}}};
}

TagApiReply udtCreateInstance(const TagApiContext& context, const TagCaller& caller, const json& body) {
    // This tests presence only. A null 'path' or 'udtType' passes and is then read as empty text,
    // which leaves the verdict to the manager.
    if (!body.is_object() || !body.contains("path") || !body.contains("udtType"))
        return TagApiReply::error(400, "Body must include 'path' and 'udtType'");
    return guarded([&] {
        // Normalised once at the start, so the manager, the log, the audit row and the reply all
        // use the same spelling of the path.
        const std::string path = core::normalizeTagPath(textOf(body, "path"));
        const std::string type = textOf(body, "udtType");
        std::string error;
        // Only an "already exists" error is singled out. Any other refusal, an unknown type
        // included, gives 400 and not 404.
        if (!manager(context).createInstance(path, type, error)) return TagApiReply::error(existsOr400(error), error);
        spdlog::info("[UdtController] Instance '{}' of type '{}' created by '{}'", sanitizedForLog(path),
                     sanitizedForLog(type), platform::sanitizedForLog(caller.claims.username));
        recordUdtChange(context, caller, "UDT_INSTANCE_CREATE", path);
        return TagApiReply{200, json{{"created", true}, {"path", path}, {"udtType", type}}};
    });
}

// The path arrives as text and no body is read, so nothing here throws BadField and guarded() is
// not needed.
TagApiReply udtDeleteInstance(const TagApiContext& context, const TagCaller& caller, const std::string& rawPath) {
    if (rawPath.empty()) return TagApiReply::error(400, "Query parameter 'path' is required");
    const std::string path = core::normalizeTagPath(rawPath);
    std::string error;
    if (!manager(context).deleteInstance(path, error)) return TagApiReply::error(notFoundOr400(error), error);
    spdlog::info("[UdtController] Instance '{}' deleted by '{}'", sanitizedForLog(path),
                 platform::sanitizedForLog(caller.claims.username));
    recordUdtChange(context, caller, "UDT_INSTANCE_DELETE", path);
    return {200, json{{"deleted", true}, {"path", path}}};
}

TagApiReply udtRenameInstance(const TagApiContext& context, const TagCaller& caller, const json& body) {
    if (!body.is_object() || !body.contains("oldPath") || !body.contains("newPath"))
        return TagApiReply::error(400, "Body must include 'oldPath' and 'newPath'");
    return guarded([&] {
        const std::string oldPath = core::normalizeTagPath(textOf(body, "oldPath"));
        const std::string newPath = core::normalizeTagPath(textOf(body, "newPath"));
        std::string error;
        // An old path that the manager cannot find gives 400 here, whereas udtDeleteInstance
        // answers 404 for a missing path.
        if (!manager(context).renameInstance(oldPath, newPath, error))
            return TagApiReply::error(existsOr400(error), error);
        // One row holds both paths, so the history of the instance can be followed from the old
        // name to the new.
        recordUdtChange(context, caller, "UDT_INSTANCE_RENAME", oldPath + " -> " + newPath);
        return TagApiReply{200, json{{"renamed", true}, {"oldPath", oldPath}, {"newPath", newPath}}};
    });
}

// The body as a whole is the set of overrides and goes to the manager unread. Only a null or
// unparsable body is refused here; any other shape is for the manager to judge.
TagApiReply udtUpdateOverrides(const TagApiContext& context, const TagCaller& caller, const std::string& rawPath,
                               const json& body) {
    if (rawPath.empty()) return TagApiReply::error(400, "Query parameter 'path' is required");
    if (body.is_null() || body.is_discarded()) return TagApiReply::error(400, "Invalid or missing JSON body");
    const std::string path = core::normalizeTagPath(rawPath);
    std::string error;
    if (!manager(context).updateOverrides(path, body, error)) return TagApiReply::error(changeRefusal(error), error);
    spdlog::info("[UdtController] Overrides updated on '{}' by '{}'", sanitizedForLog(path),
                 platform::sanitizedForLog(caller.claims.username));
    recordUdtChange(context, caller, "UDT_OVERRIDES_UPDATE", path);
    return {200, json{{"updated", true}, {"path", path}}};
}

// Turns a folder into a UDT definition and, if asked, replaces the folder with an instance. The
// checks that can refuse the request come before promoteFolder, because that call may already
// remove tags.
TagApiReply udtPromoteFolder(const TagApiContext& context, const TagCaller& caller, const json& body) {
    if (!body.is_object() || !body.contains("folderPath") || !body.contains("udtName"))
        return TagApiReply::error(400, "Body must include 'folderPath' and 'udtName'");
    return guarded([&] {
        const std::string folder = core::normalizeTagPath(textOf(body, "folderPath"));
        const std::string name = textOf(body, "udtName");
        bool replace = false;
        // Absent or null means false. Numbers are read as flags, so 0 is false and 1 is true, but
        // text such as "true" is refused.
        if (const auto it = body.find("replaceWithInstance"); it != body.end() && !it->is_null()) {
            if (it->is_boolean()) replace = it->get<bool>();
            else if (it->is_number()) replace = it->get<double>() != 0;
            else throw BadField{"Field 'replaceWithInstance' must be true or false"};
        }
        std::vector<core::UdtSubPathEntry> pairs;
        if (const auto it = body.find("subDefinitions"); it != body.end() && it->is_array()) {
            for (const auto& element : *it) {
                // An incomplete pair is skipped without an error, while a pair whose fields hold
                // an array or object still fails the request through textOf.
                if (!element.is_object() || !element.contains("subPath") || !element.contains("udtName")) continue;
                pairs.push_back({textOf(element, "subPath"), textOf(element, "udtName")});
            }
        }
        // Replacing the folder erases its tags' entries, which a project's own provider would bring back.
        if (replace)
            if (auto refused = projectProviderRefusal(context, folder, "Folder '" + folder + "'", "promoted"))
                return TagApiReply::error(400, *refused);
        std::string error;
        // The folder's tags go as a delete takes them, bindings, expressions and access marks included.
        const auto forgetFolderTags = [&](const json& saved) {
            // Runs when promoteFolder calls it, with the JSON the manager passes in. The lambda
            // captures locals by reference, so the manager must not keep it after promoteFolder
            // returns.
            forgetRemovedTags(context, folder, &saved, " after promotion");
        };
        if (!manager(context).promoteFolder(folder, name, pairs, replace, error, forgetFolderTags))
            return TagApiReply::error(existsOr400(error), error);
        spdlog::info("[UdtController] Folder '{}' promoted to UDT '{}' by '{}'", sanitizedForLog(folder),
                     sanitizedForLog(name), platform::sanitizedForLog(caller.claims.username));
        recordUdtChange(context, caller, "UDT_FOLDER_PROMOTE", folder);
        return TagApiReply{200, json{{"promoted", true}, {"udtName", name}}};
    });
}

}  // namespace ostrel::api
