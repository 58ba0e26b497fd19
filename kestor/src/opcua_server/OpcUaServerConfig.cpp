/*
 * Turns the server's JSON settings into an OpcUaServerConfig and back, and checks that the sign-in
 * settings fit together. Parsing passes one problem list through a reader per field, so a single
 * pass gathers the mistakes of several fields, each with its path. A missing or faulty field keeps
 * its default. Parsing checks each field by itself; validate is a separate step that the parser
 * does not call, and it looks at combinations of fields.
 */
#include "opcua_server/OpcUaServerConfig.h"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/PortNumber.h"

namespace ostrel::opcua_server {

namespace {

using nlohmann::json;
// Starts each problem path: memberPath("port") gives "opcuaServer.port".
constexpr std::string_view kPrefix = "opcuaServer";
// The names accepted without an "unknown field" problem. A new setting needs its name here, a
// reader call in parseOpcUaServerConfig and a line in opcUaServerConfigToJson; if it is missing
// here, it is read and still reported as unknown.
constexpr std::array<std::string_view, 12> kFields = {
    "enabled",  "port",           "bindAddress",        "securityMode",       "certPath",       "keyPath",
    "trustList", "allowAnonymous", "authUsernameEnvVar", "authPasswordEnvVar", "applicationUri", "applicationName"};

using Problems = std::vector<OpcUaServerConfigProblem>;

std::string memberPath(std::string_view name) { return std::string(kPrefix) + "." + std::string(name); }

// The contract of all the field readers: an absent member is fine and leaves `field` as it was,
// while a wrong type adds a problem, returns false and also leaves `field` alone. No conversion is
// tried, so 1 or "true" is refused.
bool readBoolField(const json& object, std::string_view name, Problems& problems, bool& field) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    if (!it->is_boolean()) {
        problems.push_back({memberPath(name), "must be a boolean"});
        return false;
    }
    field = it->get<bool>();
    return true;
}

bool readPortField(const json& object, std::string_view name, Problems& problems, std::uint16_t& field) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    // Tests how the number is stored, not its value: 4840.0 is a floating-point number in JSON and
    // is refused here, before the range is looked at.
    if (!it->is_number_integer()) {
        problems.push_back({memberPath(name), "must be a whole number"});
        return false;
    }
    const auto port = platform::portNumberOf(*it);
    if (!port) {
        problems.push_back({memberPath(name), "must be between 1 and 65535"});
        return false;
    }
    field = *port;
    return true;
}

bool readStringField(const json& object, std::string_view name, Problems& problems, std::string& field) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    if (!it->is_string()) {
        problems.push_back({memberPath(name), "must be a string"});
        return false;
    }
    field = it->get<std::string>();
    return true;
}

bool readStringListField(const json& object, std::string_view name, Problems& problems,
                         std::vector<std::string>& field) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    if (!it->is_array()) {
        problems.push_back({memberPath(name), "must be an array of strings"});
        return false;
    }
    // Collected aside so that a bad element never leaves half a list in `field`. For ["a", 5] the
    // problem path is "opcuaServer.trustList[1]" and the earlier list stays. Reading stops at the
    // first bad element.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < it->size(); ++i) {
        if (!(*it)[i].is_string()) {
            problems.push_back({memberPath(name) + "[" + std::to_string(i) + "]", "must be a string"});
            return false;
        }
        out.push_back((*it)[i].get<std::string>());
    }
    field = std::move(out);
    return true;
}

bool readSecurityMode(const json& object, Problems& problems, OpcUaServerSecurityMode& field) {
    auto it = object.find("securityMode");
    if (it == object.end()) return true;
    if (!it->is_string()) {
        problems.push_back({memberPath("securityMode"), "must be a string"});
        return false;
    }
    // The reference is valid because the type was checked above; get_ref throws on a mismatch. The
    // comparison is exact, so "sign" is refused.
    const auto& text = it->get_ref<const std::string&>();
    if (text == "None") field = OpcUaServerSecurityMode::None;
    else if (text == "Sign") field = OpcUaServerSecurityMode::Sign;
    else if (text == "SignAndEncrypt") field = OpcUaServerSecurityMode::SignAndEncrypt;
    else {
        problems.push_back({memberPath("securityMode"), "must be one of: None, Sign, SignAndEncrypt"});
        return false;
    }
    return true;
}

// Catches misspelt names, which the readers would otherwise take as absent. Names are
// case-sensitive: "Port" is reported here, and the port keeps its default.
void reportUnknownFields(const json& object, Problems& problems) {
    for (const auto& [name, _] : object.items()) {
        bool known = false;
        for (auto field : kFields) known = known || name == field;
        if (!known) problems.push_back({memberPath(name), "unknown field"});
    }
}

}  // namespace

// With anonymous access allowed, nothing else is checked. Otherwise all reasons are gathered: both
// variable names empty and mode None give three. They are appended to `reasons`, keeping what it
// already holds, and it may be null. Only the names of the environment variables are checked, not
// whether the variables are set.
bool OpcUaServerConfig::validate(std::vector<std::string>* reasons) const {
    if (allowAnonymous) return true;
    std::vector<std::string> found;
    if (authUsernameEnvVar.empty()) found.emplace_back("allowAnonymous is false but authUsernameEnvVar is not configured");
    if (authPasswordEnvVar.empty()) found.emplace_back("allowAnonymous is false but authPasswordEnvVar is not configured");
    if (securityMode == OpcUaServerSecurityMode::None)
        found.emplace_back(
            "allowAnonymous is false with securityMode 'None': a client will not send a password over an unencrypted "
            "channel, so no client could connect. Set securityMode to 'Sign' or 'SignAndEncrypt' (with "
            "certPath/keyPath), or set allowAnonymous to true if this endpoint is genuinely meant to be open");
    if (reasons) reasons->insert(reasons->end(), found.begin(), found.end());
    return found.empty();
}

// Null counts as not configured and gives no problem; any other non-object gives one problem. Both
// return before out.config is assigned.
OpcUaServerConfigParse parseOpcUaServerConfig(const json& value) {
    OpcUaServerConfigParse out;
    if (value.is_null()) return out;
    if (!value.is_object()) {
        out.problems.push_back({std::string(kPrefix), "must be an object"});
        return out;
    }
    reportUnknownFields(value, out.problems);
    OpcUaServerConfig read;
    // The readers' results are ignored on purpose, so reading continues after a mistake:
    // {"enabled": 1, "port": "x"} gives two problems. The configuration is handed over even then,
    // with defaults in the faulty fields, so callers must look at `problems` before using it.
    auto& p = out.problems;
    readBoolField(value, "enabled", p, read.enabled);
    readPortField(value, "port", p, read.port);
    readStringField(value, "bindAddress", p, read.bindAddress);
    readSecurityMode(value, p, read.securityMode);
    readStringField(value, "certPath", p, read.certPath);
    readStringField(value, "keyPath", p, read.keyPath);
    readStringListField(value, "trustList", p, read.trustList);
    readBoolField(value, "allowAnonymous", p, read.allowAnonymous);
    readStringField(value, "authUsernameEnvVar", p, read.authUsernameEnvVar);
    readStringField(value, "authPasswordEnvVar", p, read.authPasswordEnvVar);
    readStringField(value, "applicationUri", p, read.applicationUri);
    readStringField(value, "applicationName", p, read.applicationName);
    out.config = std::move(read);
    return out;
}

// Writes the same names that kFields lists, so the output can be parsed again without unknown
// fields. For the sign-in it holds the names of the environment variables, not their contents.
json opcUaServerConfigToJson(const OpcUaServerConfig& c) {
    json out = json::object();
    out["enabled"] = c.enabled;
    out["port"] = static_cast<std::uint64_t>(c.port);
    out["bindAddress"] = c.bindAddress;
    out["securityMode"] = securityModeName(c.securityMode);
    out["certPath"] = c.certPath;
    out["keyPath"] = c.keyPath;
    out["trustList"] = c.trustList;
    out["allowAnonymous"] = c.allowAnonymous;
    out["authUsernameEnvVar"] = c.authUsernameEnvVar;
    out["authPasswordEnvVar"] = c.authPasswordEnvVar;
    out["applicationUri"] = c.applicationUri;
    out["applicationName"] = c.applicationName;
    return out;
}

// These spellings must match those in readSecurityMode, or a written configuration could not be
// read back. A mode added to the enum needs its own case here.
const char* securityModeName(OpcUaServerSecurityMode mode) {
    switch (mode) {
        case OpcUaServerSecurityMode::None: return "None";
        case OpcUaServerSecurityMode::Sign: return "Sign";
        default: return "SignAndEncrypt";
    }
}

json problemsToJson(const std::vector<OpcUaServerConfigProblem>& problems) {
    // Starts as an array so that no problems gives [] rather than null.
    json out = json::array();
    for (const auto& p : problems) out.push_back({{"message", p.message}, {"path", p.path}});
    return out;
}

}  // namespace ostrel::opcua_server
