/*
 * Looks up one project by name in a JSON document and builds a fresh array with one object for
 * each entry of its report list that is itself an object. No result means the projects array or
 * the project is absent; an empty array means the project exists without a usable report list.
 * Text members fall back to defaults, and parameters are filtered on a copy, so the input document
 * stays unchanged.
 */
#include "reporting/ReportList.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

std::string listText(const json& object, const char* key, const char* fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// The parameters as the report declares them, less the default of a secret or password one:
// whoever may list reports must not read the stored secret. A render without the value still
// gets the default.
json listedParameters(const json& parameters) {
    if (!parameters.is_array()) return parameters;
    json out = parameters;
    for (auto& p : out) {
        if (!p.is_object()) continue;
        const auto type = p.find("type");
        // Erasing by key does nothing when the parameter declares no default.
        if (type != p.end() && type->is_string() && (*type == "secret" || *type == "password")) p.erase("defaultValue");
    }
    return out;
}

}  // namespace

std::optional<json> listProjectReports(const json& document, const std::string& project) {
    if (!document.is_object()) return std::nullopt;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return std::nullopt;
    for (const auto& p : *projects) {
        if (!p.is_object() || listText(p, "name", "") != project) continue;
        json list = json::array();
        const auto reporting = p.find("reporting");
        if (reporting == p.end() || !reporting->is_object()) return list;
        const auto reports = reporting->find("reports");
        if (reports == reporting->end() || !reports->is_array()) return list;
        for (const auto& r : *reports) {
            if (!r.is_object()) continue;
            const auto parameters = r.find("parameters");
            // Each inner pair starts with a string, so nlohmann builds one object here rather than
            // an array of arrays.
            list.push_back({{"description", listText(r, "description", "")},
                            {"format", listText(r, "format", "pdf")},
                            {"id", listText(r, "id", "")},
                            {"name", listText(r, "name", "")},
                            {"parameters", parameters != r.end() ? listedParameters(*parameters) : json::array()}});
        }
        // The first project of that name decides; a later duplicate is not read.
        return list;
    }
    return std::nullopt;
}

}  // namespace ostrel::reporting
