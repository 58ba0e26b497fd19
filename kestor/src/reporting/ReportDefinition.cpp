/*
 * Turns the JSON of a report definition into plain structs, replacing whatever is absent or of the
 * wrong type with a default. parseReportDefinition is the root: it rejects a non-object, then
 * hands each nested part to the parser for that record, down through layout, bands and shapes. All
 * of them read members through the small typed helpers at the top, which is where the leniency
 * lives. Nothing here checks meaning, so unknown types, negative sizes and duplicate ids pass
 * through unchanged. The functions share no mutable state.
 */
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

namespace {

using nlohmann::json;

// Returns a reference into `object`, or to one shared null, so the caller's JSON must outlive the
// result. Since a null fails every type test, the helpers below need no separate case for a
// missing member or a non-object parent.
const json& memberOf(const json& object, const char* name) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

// The fallback replaces only a missing or non-string member; an empty string in the JSON is kept
// as empty.
std::string textMember(const json& object, const char* name, const char* fallback = "") {
    const json& v = memberOf(object, name);
    return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

// Integers and floats both count, but text does not: a height of "90" gives the fallback, while an
// explicit 0 stays 0.
double numberMember(const json& object, const char* name, double fallback) {
    const json& v = memberOf(object, name);
    return v.is_number() ? v.get<double>() : fallback;
}

// No truthiness: 1 or "true" gives the fallback, so a schedule with "enabled": "true" stays
// disabled.
bool boolMember(const json& object, const char* name, bool fallback) {
    const json& v = memberOf(object, name);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

// The copy is an object whatever the input held, so readers of the result can look up keys without
// testing its type first.
json objectMember(const json& object, const char* name) {
    const json& v = memberOf(object, name);
    return v.is_object() ? v : json::object();
}

// Elements are never skipped: one that is not an object still becomes a record of defaults, so
// [null, {...}] yields two entries in their original order.
template <typename Parse>
auto listMember(const json& object, const char* name, Parse parse) {
    std::vector<decltype(parse(json()))> out;
    const json& v = memberOf(object, name);
    if (!v.is_array()) return out;
    out.reserve(v.size());
    for (const auto& element : v) out.push_back(parse(element));
    return out;
}

}  // namespace

ReportParameter parseReportParameter(const json& value) {
    ReportParameter p;
    p.name = textMember(value, "name");
    p.type = textMember(value, "type", "string");
    p.defaultValue = textMember(value, "defaultValue");
    p.description = textMember(value, "description");
    return p;
}

// The fallbacks here and in the other parsers repeat the initializers of the structs. Change both
// together, or a record parsed from {} will differ from a default-constructed one.
ReportDataSourceDef parseReportDataSource(const json& value) {
    ReportDataSourceDef s;
    s.id = textMember(value, "id");
    s.name = textMember(value, "name");
    s.type = textMember(value, "type", "tag");
    s.definition = textMember(value, "definition");
    s.connectionName = textMember(value, "connectionName", "historian");
    return s;
}

ReportSchedule parseReportSchedule(const json& value) {
    ReportSchedule s;
    s.enabled = boolMember(value, "enabled", false);
    s.cronExpression = textMember(value, "cronExpression", "0 8 * * 1");
    s.timezone = textMember(value, "timezone", "UTC");
    // Values that are not strings are dropped, not converted: {"line": "A", "shift": 2} keeps only
    // "line".
    const json& params = memberOf(value, "parameters");
    if (params.is_object())
        for (const auto& [name, v] : params.items())
            if (v.is_string()) s.parameters[name] = v.get<std::string>();
    return s;
}

ReportDistribution parseReportDistribution(const json& value) {
    ReportDistribution d;
    const json& recipients = memberOf(value, "emailRecipients");
    if (recipients.is_array())
        for (const auto& r : recipients)
            if (r.is_string()) d.emailRecipients.push_back(r.get<std::string>());
    d.filePath = textMember(value, "filePath");
    d.ftpUrl = textMember(value, "ftpUrl");
    d.ftpCredentialRef = textMember(value, "ftpCredentialRef");
    return d;
}

ReportShape parseReportShape(const json& value) {
    ReportShape s;
    s.id = textMember(value, "id");
    s.type = textMember(value, "type", "label");
    s.x = numberMember(value, "x", 0);
    s.y = numberMember(value, "y", 0);
    s.width = numberMember(value, "width", 100);
    s.height = numberMember(value, "height", 20);
    s.binding = textMember(value, "binding");
    s.properties = objectMember(value, "properties");
    s.bindings = objectMember(value, "bindings");
    return s;
}

ReportBand parseReportBand(const json& value) {
    ReportBand b;
    b.id = textMember(value, "id");
    b.type = textMember(value, "type", "detail");
    b.height = numberMember(value, "height", 72);
    b.visible = boolMember(value, "visible", true);
    b.repeatDataSource = textMember(value, "repeatDataSource");
    b.repeatOnEveryPage = boolMember(value, "repeatOnEveryPage", false);
    b.groupBy = textMember(value, "groupBy");
    b.repeatOnContinuation = boolMember(value, "repeatOnContinuation", true);
    // Both spellings are accepted on input, but only the hyphenated one leaves this function, so
    // later code has a single form to compare. Other types stay as written.
    if (b.type == "pageHeader") b.type = "page-header";
    else if (b.type == "pageFooter") b.type = "page-footer";
    b.shapes = listMember(value, "shapes", parseReportShape);
    return b;
}

ReportLayout parseReportLayout(const json& value) {
    ReportLayout l;
    l.marginTop = numberMember(value, "marginTop", 36);
    l.marginBottom = numberMember(value, "marginBottom", 36);
    l.marginLeft = numberMember(value, "marginLeft", 36);
    l.marginRight = numberMember(value, "marginRight", 36);
    l.bands = listMember(value, "bands", parseReportBand);
    return l;
}

ReportLayout defaultReportBands() {
    ReportLayout l;
    const auto band = [](const char* id, const char* type, double height) {
        ReportBand b;
        b.id = id;
        b.type = type;
        b.height = height;
        return b;
    };
    l.bands = {band("band-page-header", "page-header", 72), band("band-detail", "detail", 432),
               band("band-page-footer", "page-footer", 72)};
    return l;
}

ReportData parseReportDefinition(const json& definition) {
    if (!definition.is_object()) throw ReportLoadError("Report JSON must be an object");
    ReportData r;
    r.id = textMember(definition, "id");
    r.name = textMember(definition, "name");
    r.description = textMember(definition, "description");
    r.format = textMember(definition, "format", "pdf");
    r.pageSize = textMember(definition, "pageSize", "letter");
    r.orientation = textMember(definition, "orientation", "portrait");
    r.parameters = listMember(definition, "parameters", parseReportParameter);
    r.dataSources = listMember(definition, "dataSources", parseReportDataSource);
    r.schedules = listMember(definition, "schedules", parseReportSchedule);
    const json& distribution = memberOf(definition, "distribution");
    if (distribution.is_object()) r.distribution = parseReportDistribution(distribution);
    // Presence decides here, not type: "layout": null or {} goes to parseReportLayout and gives 36
    // margins with no bands at all. Only a definition lacking the key gets the three default
    // bands.
    if (definition.contains("layout")) r.layout = parseReportLayout(definition.at("layout"));
    else r.layout = defaultReportBands();
    return r;
}

}  // namespace ostrel::reporting
