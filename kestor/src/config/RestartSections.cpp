/*
 * Compares two configuration documents and lists what differs among the parts that need a restart.
 * Whole sections are compared first, then single members of "kestor", which are reported with a
 * dotted name. The historian section passes through a filter first, so a change to its live
 * members alone reports nothing.
 */
#include "config/RestartSections.h"

#include <nlohmann/json.hpp>

namespace ostrel::config {

using nlohmann::json;

namespace {

constexpr const char* kRestartSections[] = {"providers",     "deviceConnections",  "historian",
                                            "tagGroups",     "udtDefinitions",     "udtInstances",
                                            "reportRunRetention", "scripting",     "opcuaServer"};
constexpr const char* kRestartKestorMembers[] = {"port",       "httpsPort",   "tlsCertPath", "tlsKeyPath",
                                                 "tlsDisable", "httpDisable", "bindAddress"};

// An absent key and an explicit null come out alike, so adding a key with the value null is no
// difference.
json memberOrNull(const json& document, const char* key) {
    return document.is_object() && document.contains(key) ? document.at(key) : json();
}

}  // namespace

json historianRestartView(const json& document) {
    // An absent section, {} and {"retentionDays": 30} all end as null and compare equal. A section
    // that is no object is returned whole, because erasing by key needs an object.
    json view = document.contains("historian") ? document.at("historian") : json::object();
    if (!view.is_object()) return view;
    view.erase("flushIntervalMs");
    view.erase("retentionDays");
    return view.empty() ? json() : view;
}

json kestorSection(const json& document) {
    return document.contains("kestor") ? document.at("kestor") : json::object();
}

std::vector<std::string> restartSectionsBetween(const json& before, const json& after) {
    std::vector<std::string> sections;
    if (!before.is_object() || !after.is_object()) return sections;
    for (const char* key : kRestartSections) {
        const bool differs = std::string(key) == "historian"
                                 ? historianRestartView(after) != historianRestartView(before)
                                 : memberOrNull(after, key) != memberOrNull(before, key);
        if (differs) sections.push_back(key);
    }
    const json a = kestorSection(after);
    const json b = kestorSection(before);
    // A malformed "kestor" on either side skips the member comparison but keeps the sections found
    // so far.
    if (!a.is_object() || !b.is_object()) return sections;
    for (const char* key : kRestartKestorMembers)
        if (memberOrNull(a, key) != memberOrNull(b, key)) sections.push_back(std::string("kestor.") + key);
    return sections;
}

}  // namespace ostrel::config
