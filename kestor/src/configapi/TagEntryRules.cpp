/*
 * Checks tag entries in JSON form and reports each problem as text tied to the entry's index and
 * path, leaving it to the caller to refuse or write them. A context built once from the project
 * document answers whether a device or tag group exists, and each entry then runs through
 * structural, type, alarm, quality, conditioning and history checks. The capability check is a
 * separate pass over field names and looks at no values. Mode names can be rewritten to their
 * canonical spelling, the one step here that alters an entry.
 */
#include "configapi/TagEntryRules.h"
#include "configapi/ConfigDocumentCycle.h"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "configapi/AlarmLimits.h"
#include "core/HistorySettings.h"
#include "core/PlausibilitySettings.h"
#include "core/TagConfigDocument.h"
#include "core/TagPropertyCatalogue.h"
#include "core/ValueConditioning.h"
#include "expressions/ExpressionEngine.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

// The array size is part of the type and must grow with the list. A count larger than the list
// would leave empty names at the end, and listed() would then accept a field called "".
constexpr std::array<std::string_view, 16> kDesignerFields = {
    "tagGroup", "persistent",   "historyConnection", "historyEnabled", "initialValue", "historyMaxIntervalSec",
    "alarms",   "scaleMode",    "rawLow",            "rawHigh",        "scaledLow",    "scaledHigh",
    "clampMode", "scaleFactor", "deadbandMode",      "expression"};
// Accepted in addition to the designer fields, but only by checkTagFieldCapabilities;
// requiresKestorConfig does not consult this list.
constexpr std::array<std::string_view, 6> kImportBaseFields = {"path", "dataType", "type", "device", "address",
                                                               "custom"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    for (auto n : list)
        if (n == name) return true;
    return false;
}

// Empty text counts as blank too, because the search finds no character in it either.
bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

std::string unsupportedDataType(const std::string& value) {
    return "Unsupported dataType '" + value +
           "' (expected \"bool\", \"int\", \"float\", \"double\" or \"string\")";
}

// Collects as many problems of one entry as possible. Only a non-object entry or a bad path ends
// the check early, since later messages are reported under that path; after that, each check adds
// its own issue and the next one still runs.
void checkEntry(std::size_t i, const json& entry, const TagEntryContext& context, std::vector<TagEntryIssue>& out) {
    const auto issue = [&](const std::string& path, std::string reason) {
        out.push_back({i, path, {}, std::move(reason)});
    };
    if (!entry.is_object()) return issue({}, "Entry must be a JSON object");
    std::string path;
    if (auto it = entry.find("path"); it != entry.end()) {
        if (!it->is_string()) return issue({}, "path must be a string");
        path = it->get<std::string>();
    }
    // An exception from any check becomes one more issue of this entry, so the remaining entries
    // are still examined and issues already found are kept.
    try {
        // A missing path arrives here as empty text and is judged by the same rule as a written
        // one.
        if (auto problem = core::validateTagPath(path)) return issue(path, *problem);
        if (auto it = entry.find("dataType"); it != entry.end()) {
            if (!it->is_string()) issue(path, "dataType must be a string");
            else if (!isSupportedDataType(it->get<std::string>())) issue(path, unsupportedDataType(it->get<std::string>()));
        }
        // An entry without a type is treated as a memory tag, so it needs neither a device nor an
        // expression.
        std::string type = "memory";
        // Cleared when the type is unusable, which skips the device and expression checks: their
        // messages would make no sense for an unknown type.
        bool typeOk = true;
        if (auto it = entry.find("type"); it != entry.end()) {
            if (!it->is_string()) {
                issue(path, "type must be a string");
                typeOk = false;
            } else {
                type = it->get<std::string>();
                if (type != "memory" && type != "device" && type != "expression") {
                    issue(path, "Unsupported tag type '" + type + "' (expected memory, device or expression)");
                    typeOk = false;
                }
            }
        }
        // The device is looked up only once both members are filled, so an entry gets one of the
        // two messages, not both. A context without a deviceExists function knows no device, and
        // every name is then reported.
        if (typeOk && type == "device") {
            const std::string device = stringMember(entry, "device");
            const std::string address = stringMember(entry, "address");
            if (device.empty() || address.empty()) issue(path, std::string(kDeviceAddressText));
            else if (!(context.deviceExists && context.deviceExists(device)))
                issue(path, "No device connection named '" + device + "'");
        }
        if (typeOk && type == "expression" && isBlank(stringMember(entry, "expression")))
            issue(path, std::string(kEmptyExpressionText));
        if (auto it = entry.find("alarms"); it != entry.end())
            if (auto problem = validateAlarmLimits(*it); !problem.empty()) issue(path, "Invalid alarms: " + problem);
        if (auto it = entry.find("quality"); it != entry.end())
            if (auto problem = validateQualityBlock(*it); !problem.empty()) issue(path, "Invalid quality: " + problem);
        // Runs even when the type was rejected above; a type that is not a string is then judged
        // as "memory".
        if (auto problem = validateTagConditioning(entry); !problem.empty()) issue(path, problem);
        if (auto it = entry.find("historyMaxIntervalSec"); it != entry.end())
            if (auto problem = core::checkHistoryMaxIntervalSec(*it); !problem.empty()) issue(path, problem);
        if (auto it = entry.find("tagGroup"); it != entry.end()) {
            if (!it->is_string()) issue(path, "tagGroup must be a string");
            else if (!(context.tagGroupExists && context.tagGroupExists(it->get<std::string>())))
                issue(path, "Unknown tag group '" + it->get<std::string>() + "'");
        }
    } catch (const std::exception& e) {
        issue(path, std::string("Malformed entry: ") + e.what());
    }
}

}  // namespace

bool isSupportedDataType(std::string_view name) {
    return name == "bool" || name == "int" || name == "float" || name == "double" || name == "string";
}

// Copies the names out of the document, so the context stays usable after the document is gone but
// does not see later changes to it. Both sets are held by shared pointers because the functions,
// and every copy of them, refer to the same data.
TagEntryContext tagEntryContextOf(const json& document) {
    auto devices = std::make_shared<std::set<std::string>>();
    auto groups = std::make_shared<std::set<std::string>>();
    // The group "default" is known even when the document lists no groups or is not an object.
    groups->insert("default");
    if (document.is_object()) {
        if (auto it = document.find("deviceConnections"); it != document.end() && it->is_array())
            for (const auto& d : *it)
                if (d.is_object() && d.contains("name") && d["name"].is_string()) devices->insert(d["name"].get<std::string>());
        if (auto it = document.find("tagGroups"); it != document.end() && it->is_array())
            for (const auto& g : *it)
                if (g.is_object() && g.contains("name") && g["name"].is_string()) groups->insert(g["name"].get<std::string>());
    }
    return {[devices](const std::string& n) { return devices->contains(n); },
            [groups](const std::string& n) { return groups->contains(n); }};
}

// A value that is not an array also gives an empty result, so callers must check the shape
// themselves.
std::vector<TagEntryIssue> validateTagEntries(const json& entries, const TagEntryContext& context) {
    std::vector<TagEntryIssue> out;
    if (!entries.is_array()) return out;
    for (std::size_t i = 0; i < entries.size(); ++i) checkEntry(i, entries[i], context, out);
    return out;
}

// Reports one issue per field, not per entry: without the capability, {"path": "a", "quality": {}}
// gives a single issue whose field is "quality". Entries that are not objects are passed over here
// and left to validateTagEntries.
std::vector<TagEntryIssue> checkTagFieldCapabilities(const json& entries, bool hasKestorConfig) {
    std::vector<TagEntryIssue> out;
    if (hasKestorConfig || !entries.is_array()) return out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json& entry = entries[i];
        if (!entry.is_object()) continue;
        const std::string path = stringMember(entry, "path");
        for (auto it = entry.begin(); it != entry.end(); ++it)
            if (!listed(kImportBaseFields, it.key()) && !listed(kDesignerFields, it.key()))
                out.push_back({i, path, it.key(), "Field '" + it.key() + "' requires the KestorConfig capability"});
    }
    return out;
}

// Stricter than the import check for the basic members: "dataType" returns true here, yet passes
// checkTagFieldCapabilities.
bool requiresKestorConfig(std::string_view field) { return !listed(kDesignerFields, field); }

// Gathers the conditioning members under their catalogue property names, which may differ from the
// JSON keys, and has the core rules judge them together. Scaling against the tag type is tested
// first, then the deadband's JSON type, then the combined values; the first failure is returned.
std::string validateTagConditioning(const json& entry) {
    if (!entry.is_object()) return {};
    core::PropertyMap collected;
    bool scaling = false;
    for (const auto& info : core::tagPropertyCatalogue()) {
        if (info.configKey.empty() || !core::isConditioningProperty(info.name)) continue;
        auto it = entry.find(std::string(info.configKey));
        // A null member counts as not set, so it neither triggers the scaling check nor reaches
        // the core rules.
        if (it == entry.end() || it->is_null()) continue;
        core::TagValue value;
        // All numbers become double, integers included. Arrays and objects are passed on as their
        // JSON text, so the core rules still see that something was set.
        if (it->is_number()) value = it->get<double>();
        else if (it->is_string()) value = it->get<std::string>();
        else if (it->is_boolean()) value = it->get<bool>();
        else value = it->dump();
        collected[std::string(info.name)] = std::move(value);
        if (core::isScalingProperty(info.name)) scaling = true;
    }
    if (scaling) {
        std::string type = stringMember(entry, "type");
        if (!entry.contains("type") || !entry["type"].is_string()) type = "memory";
        if (auto problem = core::checkScalingApplies(type)) return *problem;
    }
    if (auto it = entry.find("deadband"); it != entry.end() && !it->is_null() && !it->is_number())
        return "Deadband must be a number";
    if (auto problem = core::validateValueConditioning(collected)) return *problem;
    return {};
}

std::string validateQualityBlock(const json& value) {
    if (value.is_null()) return {};
    auto parsed = core::parseQualitySettings(value);
    return parsed ? std::string() : parsed.error();
}

// Texts that match no mode, and members that are not strings, stay as they are, so this can run on
// an entry before or after validation without hiding a bad value.
void canonicaliseConditioningModes(json& entry) {
    if (!entry.is_object()) return;
    const auto canon = [&](const char* member, auto parse, auto name) {
        auto it = entry.find(member);
        if (it == entry.end() || !it->is_string()) return;
        // The parser yields an index and the name function turns it back into text, so the
        // spelling written is the one the core defines.
        if (auto index = parse(it->template get<std::string>())) *it = std::string(name(*index));
    };
    canon("scaleMode", core::parseScaleMode, core::scaleModeName);
    canon("clampMode", core::parseClampMode, core::clampModeName);
    canon("deadbandMode", core::parseDeadbandMode, core::deadbandModeName);
}

// The engine pointer only shows that expressions are available; the check itself is a static call
// and does not use the instance.
std::optional<std::string> checkTagExpression(const json& expression, const core::ExpressionEngine* engine) {
    if (!expression.is_string() || isBlank(expression.get<std::string>())) return std::string(kEmptyExpressionText);
    if (!engine) return std::string("Expression engine not wired");
    const auto check = core::ExpressionEngine::validate(expression.get<std::string>());
    if (check.ok) return std::nullopt;
    std::string text = "Invalid expression: " + check.message;
    // Positions count from 0 and a negative one means unknown. Position 4 is shown as "at
    // character 5".
    if (check.position >= 0) text += " (at character " + std::to_string(check.position + 1) + ")";
    return text;
}

}  // namespace ostrel::configapi
