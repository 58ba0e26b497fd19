/*
 * Checks the types of a project's members before it is stored and describes the first mismatch in
 * words. The walk goes from the project's own members through its scripts to the providers and
 * their tags, and stops at the first problem, so a project with several faults reports them one at
 * a time. Absent members pass, and so do containers of an unexpected shape, whose contents are
 * simply not looked at.
 */
#include "config/ProjectMemberTypes.h"

#include <nlohmann/json.hpp>

#include "platform/Utf8.h"

namespace ostrel::config {

namespace {

// What the start reads a memory tag's configured value as, by its dataType (a text by now).
bool initialValueFitsDataType(const nlohmann::json& tag) {
    const auto initial = tag.find("initialValue");
    // Only a missing value passes here. A null is a value: with no dataType, which reads as
    // "float", it is neither number nor boolean and is refused.
    if (initial == tag.end()) return true;
    const auto dataType = tag.value("dataType", std::string("float"));
    if (dataType == "float" || dataType == "double" || dataType == "int")
        return initial->is_number() || initial->is_boolean();
    if (dataType == "bool") return initial->is_boolean();
    if (dataType == "string") return initial->is_string();
    // A dataType not named above is not judged, so its value passes whatever its type.
    return true;
}

// Texts stored as raw bytes (a ".py" or ".css" file) are not checked by the JSON parser.
bool holdsTextOtherThanUtf8(const nlohmann::json& object, const char* key) {
    // A member that is not a string gives false here; the type checks that run before this one
    // report it.
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && !platform::isValidUtf8(it->get_ref<const std::string&>());
}

}  // namespace

// The text is a predicate without a subject, which the caller completes, as in: projectScripts[2]
// "body" must be a string. Both members may be missing.
std::string projectScriptRecordProblem(const nlohmann::json& record) {
    if (!record.is_object()) return "must be a JSON object";
    for (const char* key : {"name", "body"})
        if (auto it = record.find(key); it != record.end() && !it->is_string())
            return std::string("\"") + key + "\" must be a string";
    if (holdsTextOtherThanUtf8(record, "body")) return "\"body\" must be UTF-8 text";
    return {};
}

std::string checkStoredMemberTypes(const nlohmann::json& project) {
    if (!project.is_object()) return {};
    // True only for a member that is there with another type. Null counts as another type, so
    // members that may be null need their own exemption below.
    const auto notString = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && !it->is_string();
    };
    if (auto it = project.find("requireAuth"); it != project.end() && !it->is_boolean())
        return "\"requireAuth\" must be true or false";
    if (notString(project, "inheritsFrom")) return "\"inheritsFrom\" must be a string";
    if (notString(project, "stylesheet")) return "\"stylesheet\" must be a string";
    if (holdsTextOtherThanUtf8(project, "stylesheet")) return "Stylesheet must be UTF-8 text";
    if (auto scripts = project.find("projectScripts"); scripts != project.end() && scripts->is_array())
        for (std::size_t i = 0; i < scripts->size(); ++i)
            if (auto why = projectScriptRecordProblem((*scripts)[i]); !why.empty())
                return "projectScripts[" + std::to_string(i) + "] " + why;
    const auto notBoolean = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && !it->is_boolean();
    };
    if (auto providers = project.find("providers"); providers != project.end() && providers->is_array())
        for (std::size_t i = 0; i < providers->size(); ++i) {
            const auto& provider = (*providers)[i];
            // An entry that is not an object has no members to check, and it is passed over
            // instead of refused.
            if (!provider.is_object()) continue;
            const std::string at = "providers[" + std::to_string(i) + "]";
            for (const char* key : {"name", "type", "defaultHistoryConnection"})
                if (notString(provider, key)) return at + ": \"" + key + "\" must be a string";
            if (notBoolean(provider, "enabled")) return at + ": \"enabled\" must be true or false";
            const auto tags = provider.find("tags");
            if (tags == provider.end() || !tags->is_array()) continue;
            for (std::size_t t = 0; t < tags->size(); ++t) {
                const auto& tag = (*tags)[t];
                if (!tag.is_object()) continue;
                // Gives the place in the message, such as providers[0].tags[3] for the fourth tag
                // of the first provider.
                const std::string tagAt = at + ".tags[" + std::to_string(t) + "]";
                for (const char* key : {"path", "type", "dataType", "device", "address", "expression", "historyConnection"})
                    if (notString(tag, key)) return tagAt + ": \"" + key + "\" must be a string";
                // The start reads a null tagGroup, historyEnabled or alarmEvalEnabled as absent.
                if (notString(tag, "tagGroup") && !tag.at("tagGroup").is_null())
                    return tagAt + ": \"tagGroup\" must be a string";
                if (notBoolean(tag, "persistent")) return tagAt + ": \"persistent\" must be true or false";
                // at() cannot fail here, because notBoolean is true only when the member exists.
                for (const char* key : {"historyEnabled", "alarmEvalEnabled"})
                    if (notBoolean(tag, key) && !tag.at(key).is_null())
                        return tagAt + ": \"" + key + "\" must be true or false";
                // This has to follow the string check of "dataType" above: reading it with a
                // string default raises a type error for any other type.
                if (!initialValueFitsDataType(tag))
                    return tagAt + ": \"initialValue\" does not fit the dataType '" +
                           tag.value("dataType", std::string("float")) + "'";
            }
        }
    return {};
}

}  // namespace ostrel::config
