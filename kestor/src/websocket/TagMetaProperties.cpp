/*
 * Builds what a client is shown about a tag: its descriptive properties and its alarm limits. The
 * catalogue decides most of it: an entry's live flag drops the property for every client, its
 * KestorConfig edit level drops it for anonymous ones, and names the catalogue does not know pass
 * through. tagMetaProperties builds on metaProperties and tells an empty answer from a withheld
 * one. No state is kept between calls.
 */
#include "websocket/TagMetaProperties.h"

#include <memory>
#include <sstream>

#include <json/json.h>

#include "core/AlarmRecord.h"
#include "core/TagPropertyCatalogue.h"

namespace ostrel::api {

namespace {

bool withheld(const core::TagPropertyInfo& info) {
    return info.editLevel == core::TagPropertyEditLevel::KestorConfig;
}

}  // namespace

std::string_view alarmPriorityName(std::int32_t priority) {
    switch (priority) {
    case 0: return "diagnostic";
    case 2: return "medium";
    case 3: return "high";
    case 4: return "critical";
    // Priority 1 lands here, and so does any number outside 0 to 4.
    default: return "low";
    }
}

bool isPropertyVisibleToAnonymous(std::string_view name) {
    const auto* info = core::findTagProperty(name);
    return !info || !withheld(*info);
}

TagPropertyPairs metaProperties(const TagPropertyPairs& properties, bool signedIn) {
    TagPropertyPairs out;
    out.reserve(properties.size());
    std::vector<const core::TagPropertyInfo*> known(properties.size(), nullptr);
    for (std::size_t i = 0; i < properties.size(); ++i) known[i] = core::findTagProperty(properties[i].first);
    for (const auto& entry : core::tagPropertyCatalogue()) {
        for (std::size_t i = 0; i < properties.size(); ++i) {
            if (known[i] != &entry) continue;
            if (!entry.live && (signedIn || !withheld(entry)))
                out.emplace_back(std::string(entry.name), properties[i].second);
            // When two given names resolve to the same entry, the first one's value wins and the
            // other is dropped.
            break;
        }
    }
    for (std::size_t i = 0; i < properties.size(); ++i)
        if (!known[i]) out.push_back(properties[i]);
    return out;
}

std::optional<TagPropertyPairs> tagMetaProperties(const TagPropertyPairs& properties, bool signedIn) {
    auto out = metaProperties(properties, signedIn);
    if (out.empty() && !signedIn) {
        // An empty list alone is ambiguous: a tag with no properties or only live ones still
        // answers with an empty list, and one withheld property turns that into nullopt.
        for (const auto& [name, value] : properties) {
            const auto* info = core::findTagProperty(name);
            if (info && !info->live && withheld(*info)) return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> alarmLimitsJson(const std::optional<core::TagAlarmConfig>& config) {
    if (!config) return std::nullopt;
    Json::Value obj(Json::objectValue);
    const std::pair<const char*, const core::AlarmLimitConfig*> limits[] = {
        {"hiHi", &config->hiHi}, {"hi", &config->hi}, {"lo", &config->lo}, {"loLo", &config->loLo}};
    for (const auto& [name, limit] : limits) {
        if (!limit->enabled) continue;
        // A limit with no mode set counts as a plain comparison and is kept.
        if (limit->mode && *limit->mode != core::AlarmMode::AboveSetpoint && *limit->mode != core::AlarmMode::BelowSetpoint)
            continue;
        Json::Value l(Json::objectValue);
        l["setpoint"] = limit->setpoint;
        l["priority"] = std::string(alarmPriorityName(static_cast<std::int32_t>(limit->priority)));
        obj[name] = l;
    }
    if (obj.empty()) return std::nullopt;
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, obj);
}

}  // namespace ostrel::api
