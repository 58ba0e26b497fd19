/*
 * Writes one member of a tag, first to the live tag and then to the tag's entry in the project
 * file. The capability lookup comes first: the write itself does not check who may edit a member,
 * so its caller must settle that beforehand. The value is then converted to the member's type,
 * checked against the tag's other conditioning properties where that applies, and written while no
 * UDT instance is changing. The two stores can differ afterwards, which the reply and the audit
 * entry show as "persisted" and "success-unpersisted".
 */
#include "tagapi/TagMemberWrite.h"

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagPropertyCatalogue.h"
#include "core/ValueConditioning.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "tagapi/ProjectFile.h"
#include "udt/UdtManager.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// Converts without coercion: for a Number member 5 becomes 5.0, while the text "5" gives nullopt.
// Without a catalogue row the JSON type decides, whole numbers become double too, and null, arrays
// and objects are refused.
std::optional<core::TagValue> convertMember(const core::TagPropertyInfo* row, const json& v) {
    if (row) {
        switch (row->type) {
        case core::TagPropertyType::String:
            if (v.is_string()) return core::TagValue(v.get<std::string>());
            return std::nullopt;
        case core::TagPropertyType::Number:
            if (v.is_number()) return core::TagValue(v.get<double>());
            return std::nullopt;
        case core::TagPropertyType::Bool:
            if (v.is_boolean()) return core::TagValue(v.get<bool>());
            return std::nullopt;
        default: return std::nullopt;
        }
    }
    if (v.is_boolean()) return core::TagValue(v.get<bool>());
    if (v.is_number()) return core::TagValue(v.get<double>());
    if (v.is_string()) return core::TagValue(v.get<std::string>());
    return std::nullopt;
}

// The tag's kind from its project entry, else its live ValueSource.
std::string tagKind(const TagApiContext& context, const std::string& tagPath) {
    std::string kind;
    if (!context.configPath.empty()) {
        try {
            // Held just for this read and released on return. The write takes the same mutex
            // later, so this function is called before that section and not from inside it.
            std::lock_guard lock(core::configWriteMutex());
            std::error_code ec;
            if (std::filesystem::exists(context.configPath, ec)) {
                json document = config::loadConfigDocument(context.configPath);
                if (const json* entry = core::findTagConfig(document, tagPath)) {
                    if (auto it = entry->find("type"); it != entry->end() && it->is_string()) kind = it->get<std::string>();
                }
            }
        } catch (const std::exception& e) {
            spdlog::warn("[TagController] Could not read the config entry of '{}': {}", sanitizedForLog(tagPath),
                         sanitizedForLog(e.what()));
        }
    }
    // Reached with an empty kind when there is no file, no entry, no text "type", or the read
    // failed; the live tag then decides. The result can still be empty.
    if (kind.empty()) {
        if (auto source = context.tagManager->getTagProperty(tagPath, "ValueSource"))
            if (const auto* text = std::get_if<std::string>(&*source)) kind = *text;
    }
    return kind;
}

}  // namespace

// Visits the value as its underlying variant, so each alternative becomes its matching JSON type.
// A float is widened to double, so 0.1f is stored as roughly 0.100000001.
json tagValueToConfigJson(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float>) return static_cast<double>(v);
            else return v;
        },
        static_cast<const core::TagValueVariant&>(value));
}

// Gives the capability needed to write a member, or the message to refuse with. A custom member
// skips the catalogue, so sharing a built-in name does not make it read-only. A name the catalogue
// lacks needs the same capability as a custom one.
std::expected<Capability, std::string> memberWriteCapability(const std::string& member, bool custom) {
    if (custom) return Capability::DesignerAccess;
    const auto* row = core::findTagProperty(member);
    if (!row) return Capability::DesignerAccess;
    switch (row->editLevel) {
    case core::TagPropertyEditLevel::DesignerAccess: return Capability::DesignerAccess;
    case core::TagPropertyEditLevel::KestorConfig: return Capability::KestorConfig;
    default: return std::unexpected("Member '" + member + "' is read-only — it is derived from the tag");
    }
}

TagApiReply writeTagMember(const TagApiContext& context, const TagCaller& caller, const std::string& tagPath,
                           const std::string& memberIn, bool custom, const json& body) {
    core::TagManager* tags = context.tagManager;
    if (!tags) return TagApiReply::error(503, "TagManager not set");
    if (core::isSystemTagPath(tagPath)) return TagApiReply::error(403, "SYSTEM tags are read-only");
    if (!body.is_object() || !body.contains("value")) return TagApiReply::error(400, "Request body must include 'value'");

    const core::TagPropertyInfo* row = custom ? nullptr : core::findTagProperty(memberIn);
    // From here on the catalogue's spelling is used, which the comparisons with names such as
    // "Deadband" and "Enabled" rely on. A name without a row is kept as given and stored as a
    // custom member.
    const std::string member = row ? std::string(row->name) : memberIn;
    auto value = convertMember(row, body["value"]);
    if (!value) return TagApiReply::error(400, "Value does not match the declared type of member '" + member + "'");
    // A UDT member is defined by its instance; an entry of its own in the provider would stand
    // as a memory tag once the instance is deleted or moved.
    const auto udtMember = [&] { return context.udtManager && context.udtManager->memberTagOwner(tagPath); };
    const auto refused = [] {
        return TagApiReply::error(400, "Tag belongs to a UDT instance — edit the definition or the instance's overrides");
    };
    // An early refusal that spares the checks below; the answer that counts is the one asked again
    // inside `write`.
    if (udtMember()) return refused();

    if (row && core::isConditioningProperty(member)) {
        if (!tags->hasTag(tagPath)) return TagApiReply::error(404, "Tag not found: " + tagPath);
        if (core::isScalingProperty(member)) {
            if (auto problem = core::checkScalingApplies(tagKind(context, tagPath))) return TagApiReply::error(422, *problem);
        }
        // The rules span several properties, so the new value is laid over the tag's present ones
        // and the set is judged as it would stand after the write. Nothing has been changed yet.
        core::PropertyMap properties;
        for (auto& [name, v] : tags->listTagProperties(tagPath)) properties.insert_or_assign(name, v);
        properties.insert_or_assign(member, *value);
        const auto conditioning = core::parseValueConditioning(properties);
        // For these three members only an empty engineering range refuses the write. Another
        // conditioning error already on the tag does not block them, whereas for the remaining
        // conditioning members any error does.
        const bool limitOnly = member == "Deadband" || member == "EngLow" || member == "EngHigh";
        const bool counts = limitOnly ? conditioning.error == core::ConditioningError::EngRangeEmpty
                                      : conditioning.error != core::ConditioningError::None;
        if (counts)
            return TagApiReply::error(422, core::conditioningErrorMessage(conditioning.error, conditioning.errorProperty));
        if (const auto* text = std::get_if<std::string>(&*value)) {
            // Text that equals a choice apart from letter case is replaced by the choice's own
            // spelling, so the live tag and the file hold one form.
            if (auto choices = core::propertyChoices(member)) {
                for (const auto choice : *choices)
                    if (core::equalsIgnoringCaseAscii(choice, *text)) value = core::TagValue(std::string(choice));
            }
        }
    }

    // Asked again, then written live and to the project with no instance change under way: a
    // member first made at the path meanwhile would otherwise get an entry of its own.
    bool persisted = false;
    // Returns a reply when the write is refused and nullopt once the live value is set, even if
    // saving it failed. `persisted` tells those two outcomes apart.
    const auto write = [&]() -> std::optional<TagApiReply> {
        if (udtMember()) return refused();
        if (!tags->setTagProperty(tagPath, member, *value)) return TagApiReply::error(404, "Tag not found: " + tagPath);
        // Disabling a tag also marks its value Bad at once. Enabling it leaves the quality alone
        // here.
        if (row && member == "Enabled" && *value == core::TagValue(false)) tags->setQuality(tagPath, core::TagQuality::Bad);

        if (!context.configPath.empty()) {
            try {
                json patch = json::object();
                if (row) patch[std::string(row->configKey)] = tagValueToConfigJson(*value);
                else patch["custom"] = json{{member, tagValueToConfigJson(*value)}};
                std::lock_guard lock(core::configWriteMutex());
                std::error_code ec;
                if (std::filesystem::exists(context.configPath, ec)) {
                    json document = config::loadConfigDocument(context.configPath);
                    const json before = document;
                    // The patch gets the entry's complete "custom" object, so the other custom
                    // members are carried along: with {"a": true} stored, writing b = false gives
                    // {"a": true, "b": false}.
                    if (!row) {
                        if (const json* entry = core::findTagConfig(document, tagPath);
                            entry && entry->is_object() && entry->contains("custom") && (*entry)["custom"].is_object()) {
                            json merged = (*entry)["custom"];
                            merged[member] = patch["custom"][member];
                            patch["custom"] = std::move(merged);
                        }
                    }
                    if (core::upsertTagConfig(document, tagPath, patch)) {
                        saveProjectDocument(context, caller.claims.username, document, before);
                        // Set before the hook runs, and the hook has its own catch, so a failing
                        // hook does not turn a completed save into an unpersisted one.
                        persisted = true;
                        if (context.tagPolicyHook) {
                            try {
                                context.tagPolicyHook(document);
                            } catch (const std::exception& e) {
                                spdlog::error("[TagController] Tag policy hot-reload hook threw: {}",
                                              sanitizedForLog(e.what()));
                            }
                        }
                    }
                }
            } catch (const std::exception& e) {
                // The live value is not rolled back. The request still succeeds, with "persisted"
                // false in the reply.
                spdlog::error("[TagController] Member '{}' on '{}' set at runtime but not persisted: {}",
                              sanitizedForLog(member), sanitizedForLog(tagPath), sanitizedForLog(e.what()));
            }
        }
        return std::nullopt;
    };
    if (auto failed = core::whileMembersSettled(context.udtManager, write)) return *failed;
    if (context.auditLogger)
        context.auditLogger->log(caller.claims.username, caller.claims.role, "TAG_MEMBER_WRITE", tagPath + "." + member,
                                 persisted ? "success" : "success-unpersisted", caller.address);
    if (context.tagRefreshHook) {
        // Runs after the settled section and the config mutex are released, so the hook is not
        // called under either. If it throws, the write stands and the failure is only logged.
        try {
            context.tagRefreshHook(tagPath, member);
        } catch (const std::exception& e) {
            spdlog::error("[TagController] Refreshing '{}' for its subscribers failed: {}", sanitizedForLog(tagPath),
                          sanitizedForLog(e.what()));
        }
    }
    return {200, json{{"path", tagPath}, {"member", member}, {"written", true}, {"persisted", persisted}}};
}

}  // namespace ostrel::api
