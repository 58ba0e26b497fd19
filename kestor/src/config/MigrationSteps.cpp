/*
 * Rewrites the parsed project document step by step to newer schema forms, in memory only. Device
 * addresses become tags, projects are split off into files for the caller to write, report shapes
 * are re-measured from their band, and a missing origin check gets a value. The steps read
 * leniently: a member of the wrong type is mostly skipped or replaced rather than reported, and
 * only projects that cannot be split raise an exception. Each step removes the old form or leaves
 * a mark, so running it again changes nothing more. Notes for the operator are collected along the
 * way.
 */
#include "config/MigrationSteps.h"

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/ConfigMigration.h"
#include "config/ProjectTreeWriter.h"

namespace ostrel::config {

using json = nlohmann::json;

namespace {

// Lenient reads: a member of the wrong type counts as absent.
std::string textOr(const json& obj, const char* key, const std::string& fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double numberOr(const json& obj, const char* key, double fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

bool boolOr(const json& obj, const char* key, bool fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Only the ASCII letters change, whatever the locale; bytes of UTF-8 characters pass through.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Returns a reference into `document`, so it must not be kept across a change of the providers
// array. The first provider with a matching name wins, and a "providers" or "tags" member that is
// not an array is replaced by an empty one.
json& defaultProviderTags(json& document) {
    if (!document.contains("providers") || !document["providers"].is_array()) document["providers"] = json::array();
    json& providers = document["providers"];
    for (auto& provider : providers) {
        if (!provider.is_object() || lowerAscii(textOr(provider, "name", "")) != "default") continue;
        if (!provider.contains("tags") || !provider["tags"].is_array()) provider["tags"] = json::array();
        return provider["tags"];
    }
    providers.push_back({{"name", "Default"}, {"type", "internal"}, {"defaultHistoryConnection", ""},
                         {"tags", json::array()}});
    return providers.back()["tags"];
}

bool isOpcUaConnection(const json& connection) {
    const std::string driver = lowerAscii(textOr(connection, "driver", ""));
    if (!driver.empty()) return driver == "opc-ua";
    const std::string endpoint = textOr(connection, "endpoint", "");
    return endpoint.size() >= 4 && endpoint.starts_with("opc.");
}

// Device "PLC1" with the entry {"path": "DB1.X", "alias": "Temp"} yields a tag at "PLC1/Temp" with
// address "DB1.X". A plain text entry serves as both address and alias.
void migrateDeviceAddressesToTags(json& document, std::vector<std::string>& notes) {
    if (!document.is_object()) return;
    auto devices = document.find("deviceConnections");
    if (devices == document.end() || !devices->is_array()) return;
    int converted = 0, skipped = 0;
    std::vector<std::string> subscribeAll;
    for (auto& conn : *devices) {
        if (!conn.is_object()) continue;
        const std::string name = textOr(conn, "name", "");
        bool hadAddresses = false;
        auto addresses = conn.find("addresses");
        if (addresses != conn.end() && addresses->is_array() && !addresses->empty()) {
            // Set for a non-empty list even if none of its entries can be used; it keeps the
            // device out of the subscribeAll warning below.
            hadAddresses = true;
            if (!name.empty()) {
                // Fetched only here, so a document without addresses gets no new provider. This
                // may add "providers" to the document while the loop over the devices runs; that
                // is allowed because the library's default object is a std::map, whose other
                // members stay in place.
                json& tags = defaultProviderTags(document);
                for (const auto& entry : *addresses) {
                    std::string address, alias;
                    if (entry.is_string()) {
                        address = alias = entry.get<std::string>();
                    } else if (entry.is_object()) {
                        address = textOr(entry, "path", "");
                        alias = textOr(entry, "alias", address);
                    } else {
                        continue;
                    }
                    if (address.empty()) continue;
                    const std::string path = name + "/" + alias;
                    // The search also sees tags added earlier in this run, so an address listed
                    // twice gives one tag and counts once as skipped.
                    bool exists = false;
                    for (const auto& tag : tags)
                        if (tag.is_object() && textOr(tag, "path", "") == path) exists = true;
                    if (exists) {
                        ++skipped;
                        continue;
                    }
                    tags.push_back({{"path", path}, {"type", "device"}, {"device", name}, {"address", address},
                                    {"dataType", "double"}});
                    ++converted;
                }
            }
        }
        // Must come before the erase below, which removes the flag it reads. A missing flag counts
        // as true, so a device that never mentioned subscribeAll is warned about too.
        if (isOpcUaConnection(conn) && !hadAddresses && boolOr(conn, "subscribeAll", true) && !name.empty())
            subscribeAll.push_back(name);
        // With both members gone, a second run finds nothing to convert.
        conn.erase("addresses");
        conn.erase("subscribeAll");
    }
    if (converted >= 1)
        notes.push_back(fmt::format(
            "ADR-109: converted {} device address(es) into device-bound tags under the DEFAULT provider. Their "
            "dataType is set to \"double\", which is what an untyped device tag already resolved to — review and "
            "correct any that are actually bool/int/float/string.",
            converted));
    if (skipped > 0)
        notes.push_back(fmt::format(
            "ADR-109: left {} address(es) alone — a tag already existed at the path they would have produced.",
            skipped));
    for (const auto& name : subscribeAll)
        notes.push_back(fmt::format(
            "WARNING — OPC-UA device '{}' relied on whole-address-space subscription (subscribeAll), which ADR-109 "
            "removed. That set could only ever be resolved by browsing the live server, so it cannot be migrated "
            "from the config file. This device now has an EMPTY scan set: browse it in Tessan and author the tags "
            "you need, or it will read nothing.",
            name));
}

// The shapes are converted first because the split moves the reports out of the document, where
// the later shape step no longer finds them. The marker set on each layout goes along into the
// files.
void migrateProjectsToFileTree(json& document, std::vector<std::string>& notes, ConfigMigrationResult& result) {
    migrateReportShapeOrigin(document, &notes);
    ProjectSplit split = splitProjectsFromDocument(document);
    // Notes of the split are passed on even when there turn out to be no projects to move.
    for (const auto& note : split.notes) notes.push_back("v3: " + note);
    if (!document.is_object() || !document.contains("projects")) return;
    // The exception leaves before the document is replaced, so the projects are still in it. All
    // errors are gathered into one message, one per line.
    if (!split.errors.empty()) {
        std::string message = "the projects cannot be moved to the file tree:";
        for (const auto& e : split.errors) message += "\n  - " + e;
        throw std::runtime_error(message);
    }
    // The note must be built before the two moves below, since it counts the projects in the old
    // document and the files still held by the split.
    notes.push_back(fmt::format("v3: {} project(s) moved from ostrel_project.json to projects/ ({} files).",
                                document["projects"].size(), split.files.size()));
    document = std::move(split.gateway);
    result.projectTreeFiles = std::move(split.files);
}

// Walks the bands from the top margin down, keeping the page position of each band's upper edge in
// `top`. With margin 36 and a visible first band of height 72, the second band starts at 108, so a
// shape there at page y 120 gets y 12. `above` is added to, not reset, so the caller can total it
// over many reports.
bool convertReportToBandLocalY(json& report, std::int32_t& above) {
    if (!report.is_object()) return false;
    auto layout = report.find("layout");
    if (layout == report.end() || !layout->is_object()) return false;
    // Subtracting twice would shift the shapes again, so this marker alone tells whether a report
    // is done.
    if (textOr(*layout, "shapeOrigin", "") == "band") return false;
    // A layout without bands has nothing to shift but is still marked and counted as converted.
    if (auto bands = layout->find("bands"); bands != layout->end() && bands->is_array()) {
        double top = numberOr(*layout, "marginTop", 36);
        for (auto& band : *bands) {
            if (!band.is_object()) continue;
            // With `top` at 0 the subtraction would change no value, so the shapes are left as
            // they are.
            if (auto shapes = band.find("shapes"); shapes != band.end() && shapes->is_array() && top != 0) {
                for (auto& shape : *shapes) {
                    if (!shape.is_object() || !shape.contains("y") || !shape["y"].is_number()) continue;
                    const double y = shape["y"].get<double>() - top;
                    // The negative value is kept, and only the count is reported.
                    if (y < 0) ++above;
                    shape["y"] = y;
                }
            }
            // Added after the band's own shapes, so it moves only the bands below. A hidden band
            // counts as 12 whatever its height, so hiding the first band in the example above puts
            // the second at 48.
            top += boolOr(band, "visible", true) ? numberOr(band, "height", 72) : 12;
        }
    }
    (*layout)["shapeOrigin"] = "band";
    return true;
}

// Works only while the projects are still inside the document; once they are split off it finds
// none and returns 0.
std::int32_t migrateReportShapeOrigin(json& document, std::vector<std::string>* notes) {
    if (!document.is_object()) return 0;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return 0;
    std::int32_t converted = 0, above = 0;
    for (auto& project : *projects) {
        if (!project.is_object()) continue;
        auto reporting = project.find("reporting");
        if (reporting == project.end() || !reporting->is_object()) continue;
        auto reports = reporting->find("reports");
        if (reports == reporting->end() || !reports->is_array()) continue;
        for (auto& report : *reports)
            if (convertReportToBandLocalY(report, above)) ++converted;
    }
    if (notes && converted > 0) {
        notes->push_back(fmt::format(
            "v4: {} report(s) now store shape Y relative to the band (was relative to the page).", converted));
        if (above > 0)
            notes->push_back(fmt::format(
                "WARNING: v4: {} shape(s) sit above their band after the conversion -- their report's bands were "
                "resized after the shape was placed. Open the report in Tessan and move them.",
                above));
    }
    return converted;
}

// A null counts as missing, while a value already present is kept whatever it is. Returns true
// only when it wrote "warn"; an empty "kestor" object may have been added just before.
bool setOriginCheckWarnIfMissing(json& document) {
    if (!document.is_object()) return false;
    if (!document.contains("kestor") || document["kestor"].is_null()) document["kestor"] = json::object();
    json& kestor = document["kestor"];
    // The is_object test must come first: assigning by key on a text or number would throw.
    if (kestor.is_object() && (!kestor.contains("originCheck") || kestor["originCheck"].is_null())) {
        kestor["originCheck"] = "warn";
        return true;
    }
    return false;
}

void migrateOriginCheckWarn(json& document, std::vector<std::string>& notes) {
    if (setOriginCheckWarnIfMissing(document))
        notes.push_back(
            "v5: kestor.originCheck set to \"warn\": browser WebSockets from an origin that does not match this "
            "gateway are logged and still allowed, so an existing reverse-proxy setup keeps working. Review Vestrin "
            "> Kestor Settings > Allowed origins and switch it to Enforce.");
}

}  // namespace ostrel::config
