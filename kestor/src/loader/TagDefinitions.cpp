/*
 * Registers the tags of a provider entry and applies the settings in their definitions. loadTags()
 * feeds the definitions to loadTagDefinition(), which resolves the historian connection, registers
 * the tag according to its type and then runs applyTagSettings() on the registered path. Unusable
 * history settings and mistyped protection flags are logged and the tag still loads, while a
 * device tag that names no configured device throws. The small helpers map JSON values and type
 * names to TagValue alternatives and back.
 */
#include "loader/TagDefinitions.h"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/DeviceTagRegistry.h"
#include "core/HistorySettings.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagPropertyCatalogue.h"
#include "core/ValueConditioning.h"
#include "expressions/ExpressionEngine.h"
#include "loader/ProviderEntries.h"
#include "platform/LogText.h"

namespace ostrel::loader {

using nlohmann::json;
using core::TagQuality;
using core::TagSample;
using core::TagValue;

namespace {

// The literal's type picks the TagValue alternative: 0.0f is a float and 0.0 a double, so the
// suffix matters. An unknown type name gives a double.
TagValue zeroOf(const std::string& dataType) {
    if (dataType == "float") return 0.0f;
    if (dataType == "double") return 0.0;
    if (dataType == "int") return std::int32_t{0};
    if (dataType == "bool") return false;
    if (dataType == "string") return std::string();
    return 0.0;
}

// Which historian connection records the tag; empty when none.
std::string historyConnectionOf(const json& definition, const std::string& fullPath,
                                const std::string& providerDefault, const std::vector<std::string>& connections) {
    if (core::hasNonBooleanHistoryEnabled(definition)) {
        spdlog::warn("[ConfigLoader] '{}' has a non-boolean historyEnabled — loaded unhistorized",
                     platform::sanitizedForLog(fullPath));
        return {};
    }
    // The tag's own "historyConnection" and the provider's default both go to the validator. A
    // "historyConnection" that is not a string throws the JSON library's type error instead of
    // becoming a warning.
    const auto result = core::validateHistorySettings(core::readHistoryEnabled(definition),
                                                      definition.value("historyConnection", std::string()),
                                                      providerDefault, connections);
    if (!result.ok) {
        spdlog::warn("[ConfigLoader] '{}' has an unresolvable history configuration ({}) — loaded unhistorized",
                     platform::sanitizedForLog(fullPath), platform::sanitizedForLog(result.error, 400));
        return {};
    }
    return result.connection;
}

bool hasCatalogueType(const json& value, core::TagPropertyType type) {
    switch (type) {
    case core::TagPropertyType::String: return value.is_string();
    case core::TagPropertyType::Number: return value.is_number();
    case core::TagPropertyType::Bool: return value.is_boolean();
    default: return false;
    }
}

// Numbers become double whatever their JSON form, so 5 is stored as 5.0. Arrays, objects and null
// turn into their JSON text; a caller that does not want that must check the type first.
TagValue toPropertyValue(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace

// A missing "dataType" means float, and a missing "initialValue" means the zero of the type. A
// present value must convert: null, or "5" in quotes for an int tag, throws the JSON library's
// type error. For an unknown type name the value is 0.0 and "initialValue" is not read.
TagSample parseInitialValue(const json& definition) {
    TagSample sample{false, TagQuality::Good, core::nowTicks()};
    const std::string dataType = definition.value("dataType", std::string("float"));
    const auto initial = definition.find("initialValue");
    const bool has = initial != definition.end();
    if (dataType == "float") sample.value = has ? initial->get<float>() : 0.0f;
    else if (dataType == "double") sample.value = has ? initial->get<double>() : 0.0;
    else if (dataType == "int") sample.value = has ? initial->get<std::int32_t>() : std::int32_t{0};
    else if (dataType == "bool") sample.value = has ? initial->get<bool>() : false;
    else if (dataType == "string") sample.value = has ? initial->get<std::string>() : std::string();
    else sample.value = 0.0;
    return sample;
}

TagSample defaultTagValue(const std::string& dataType) {
    return TagSample{zeroOf(dataType), TagQuality::Bad, core::nowTicks()};
}

std::string dataTypeName(const TagValue& value) {
    // Relies on TagValueIndex following the order of the alternatives in TagValue; a new
    // alternative needs a case here or it is reported as double. Both integer widths share the
    // name "int".
    switch (static_cast<core::TagValueIndex>(value.index())) {
    case core::TagValueIndex::Bool: return "bool";
    case core::TagValueIndex::Int32:
    case core::TagValueIndex::Int64: return "int";
    case core::TagValueIndex::Float: return "float";
    case core::TagValueIndex::Double: return "double";
    case core::TagValueIndex::String: return "string";
    }
    return "double";
}

void loadTags(const ConfiguredProvider& provider, const TagLoadContext& context) {
    const auto tags = provider.config.find("tags");
    if (tags == provider.config.end() || !tags->is_array()) return;
    spdlog::debug("[ConfigLoader] Loading tags for provider: {}", platform::sanitizedForLog(provider.name));
    for (const auto& definition : *tags)
        loadTagDefinition(definition, provider.name, context, provider.defaultHistoryConnection);
}

void loadTagDefinition(const json& definition, const std::string& providerName, const TagLoadContext& context,
                       const std::string& providerDefaultHistory, const std::optional<json>& previous) {
    // An entry without "path" is dropped silently, but a "path" that is not a string throws.
    if (!definition.is_object() || !definition.contains("path")) return;
    const std::string path = definition.at("path").get<std::string>();
    const std::string type = definition.value("type", std::string("memory"));
    const std::string fullPath = core::buildTagPath(providerName, path);
    auto& tags = context.tagManager;

    // Other types are left before the history check, so they cause no history warning.
    if (type != "memory" && type != "device" && type != "expression") return;
    const std::string history =
        historyConnectionOf(definition, fullPath, providerDefaultHistory, context.historianConnections);

    if (type == "memory") {
        const bool persistent = definition.value("persistent", false);
        const TagSample sample = parseInitialValue(definition);
        auto mode = core::Reregistration::KeepLive;
        // Parsed values are compared, not the JSON: for a float tag, going from no "initialValue"
        // to 0 is no change, while going from 1 to 2 is. The held type counts too, so float 0 and
        // int 0 differ. Without a previous definition the mode stays KeepLive.
        if (previous && previous->is_object() && !(parseInitialValue(*previous).value == sample.value))
            mode = core::Reregistration::ConfiguredValueChanged;
        tags.registerTagInProvider(providerName, path, sample, persistent, history, mode);
    } else if (type == "device") {
        const std::string device = definition.value("device", std::string());
        const std::string address = definition.value("address", std::string());
        if (device.empty() || address.empty())
            throw std::runtime_error("ConfigLoader: device tag '" + fullPath +
                                     "' needs both \"device\" and \"address\".");
        if (!context.deviceNames.contains(device))
            throw std::runtime_error("ConfigLoader: device tag '" + fullPath + "' names device '" + device +
                                     "', which is not in deviceConnections[].");
        // The Bad quality shows that the zero did not come from the device. A missing "dataType"
        // means double here, not the float of a memory tag.
        tags.registerTagInProvider(providerName, path,
                                   defaultTagValue(definition.value("dataType", std::string("double"))), false,
                                   history, core::Reregistration::KeepLive);
        context.deviceTagRegistry.bind({fullPath, device, address});
    } else {
        // Registered at 0.0 with Uncertain quality; at start-up ConfigLoader::load() calls
        // evaluateAllInitial() once the tags are loaded. With no expression text or no engine, the
        // tag is still registered but has no expression behind it.
        tags.registerTagInProvider(providerName, path, TagSample{0.0, TagQuality::Uncertain, core::nowTicks()},
                                   false, history, core::Reregistration::KeepLive);
        const std::string expression = definition.value("expression", std::string());
        if (!expression.empty() && context.expressionEngine)
            context.expressionEngine->registerExpression(fullPath, expression);
    }
    applyTagSettings(definition, fullPath, tags);
}

void applyTagSettings(const json& definition, const std::string& fullPath, core::TagManager& tagManager) {
    const std::string type = definition.value("type", std::string("memory"));
    const bool scalingRefused = core::checkScalingApplies(type).has_value();
    bool refusedScalingKeyPresent = false;
    // Conditioning properties are collected here and set in one call, with nullopt for a key that
    // is absent or not accepted; other properties are set one by one in the loop.
    core::PropertyChanges conditioning;

    for (const auto& row : core::tagPropertyCatalogue()) {
        if (row.configKey.empty()) continue;
        const std::string name(row.name);
        const auto it = definition.find(std::string(row.configKey));
        const bool present = it != definition.end();
        if (core::isConditioningProperty(name)) {
            if (core::isScalingProperty(name) && scalingRefused) {
                conditioning.emplace_back(name, std::nullopt);
                refusedScalingKeyPresent |= present;
            } else if (name == "Deadband" || name == "EngLow" || name == "EngHigh") {
                // These three must be numbers: a Deadband given as the string "0.5" counts as
                // absent. Other conditioning settings are passed on whatever their JSON type.
                if (present && it->is_number()) conditioning.emplace_back(name, TagValue(it->get<double>()));
                else conditioning.emplace_back(name, std::nullopt);
            } else {
                if (present) conditioning.emplace_back(name, toPropertyValue(*it));
                else conditioning.emplace_back(name, std::nullopt);
            }
            continue;
        }
        // A value of the wrong type is skipped without a log line; requiresSignature,
        // requireWitness, readOnly and canWrite get their own handling for that case below.
        if (present && hasCatalogueType(*it, row.type)) tagManager.setTagProperty(fullPath, name, toPropertyValue(*it));
    }

    if (refusedScalingKeyPresent)
        spdlog::warn(
            "[ConfigLoader] Tag '{}' is a {} tag; its scaling settings are ignored (scaling applies to device and "
            "expression tags only).",
            platform::sanitizedForLog(fullPath), type);

    // When the definition sets no conditioning value, the batch is still sent if the tag already
    // has a conditioning property. Take a tag reloaded after its Deadband was deleted from the
    // file: the entries are all nullopt, yet Deadband is still listed, so the call goes through. A
    // tag with no such property is left alone.
    bool anyValue = false;
    for (const auto& [name, value] : conditioning) anyValue |= value.has_value();
    if (anyValue) {
        tagManager.setTagProperties(fullPath, conditioning);
    } else {
        for (const auto& [name, value] : tagManager.listTagProperties(fullPath)) {
            if (core::isConditioningProperty(name)) {
                tagManager.setTagProperties(fullPath, conditioning);
                break;
            }
        }
    }

    if (auto it = definition.find("requiresSignature"); it != definition.end() && !it->is_boolean()) {
        spdlog::warn(
            "[ConfigLoader] Tag '{}' has a non-boolean 'requiresSignature' value — failing safe by REQUIRING an "
            "electronic signature rather than silently disabling the compliance control.",
            platform::sanitizedForLog(fullPath));
        tagManager.setTagProperty(fullPath, "RequiresSignature", true);
    }
    // Disabling shows as Bad quality and is applied after registration, which brings in the
    // sample's own quality. A non-boolean "enabled" leaves the quality as it is.
    if (auto it = definition.find("enabled"); it != definition.end() && it->is_boolean() && !it->get<bool>())
        tagManager.setQuality(fullPath, TagQuality::Bad);

    struct FailSafe {
        const char* key;
        const char* property;
        bool value;
    };
    // Each value is the restrictive side of its flag: "readOnly": "no" makes the tag read-only,
    // and "canWrite": 1 sets CanWrite to false. An absent key changes nothing.
    for (const FailSafe& flag : {FailSafe{"requireWitness", "RequireWitness", true},
                                 FailSafe{"readOnly", "ReadOnly", true}, FailSafe{"canWrite", "CanWrite", false}}) {
        if (auto it = definition.find(flag.key); it != definition.end() && !it->is_boolean()) {
            spdlog::warn("[ConfigLoader] Tag '{}' has a non-boolean '{}' value — failing safe by treating it as {}.",
                         platform::sanitizedForLog(fullPath), flag.key, flag.value ? "true" : "false");
            tagManager.setTagProperty(fullPath, flag.property, flag.value);
        }
    }

    const auto custom = definition.find("custom");
    if (custom == definition.end() || !custom->is_object()) return;
    for (const auto& [key, value] : custom->items()) {  // nlohmann keeps object keys sorted
        // The name is tested before the type, so a clashing name gets the shadowing warning
        // whatever its value is.
        if (core::isCatalogueProperty(key)) {
            spdlog::warn(
                "[ConfigLoader] Tag '{}' custom property '{}' shadows a standard member and is ignored — it could "
                "never be addressed.",
                platform::sanitizedForLog(fullPath), platform::sanitizedForLog(key));
        } else if (value.is_string() || value.is_boolean() || value.is_number()) {
            tagManager.setTagProperty(fullPath, key, toPropertyValue(value));
        } else {
            spdlog::warn("[ConfigLoader] Tag '{}' custom property '{}' is not a string, number or boolean — ignored.",
                         platform::sanitizedForLog(fullPath), platform::sanitizedForLog(key));
        }
    }
}

}  // namespace ostrel::loader
