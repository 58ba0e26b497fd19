/*
 * Turns client-sent device fields into stored connection entries and prepares entries for replies,
 * working on JSON values without loading or saving a document. validateDriverSettings and
 * applyDeviceSecurity both write into the caller's entry and hand back the first problem as text.
 * The entry needs its name before the security step, because a new secret's name is built from it.
 * The password itself passes through the secret store under that name, and the lookup functions
 * find the name again from the reference left in the entry.
 */
#include "configapi/DeviceRules.h"

#include <array>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "config/SecretReferences.h"
#include "configapi/ConfigDocumentCycle.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

// Exact, case-sensitive driver names. The array size is part of the type, so a new driver needs
// the count raised as well.
constexpr std::array<std::string_view, 11> kDrivers = {"opc-ua",    "ab-eip",         "modbus-tcp", "modbus-rtu",
                                                       "click",     "click-rtu",      "siemens-s7", "omron-fins",
                                                       "omron-fins-udp", "bacnet-ip", "dnp3"};

// One whole-number setting with its allowed range; min and max are themselves valid values.
struct IntSetting {
    const char* key;
    std::int64_t min;
    std::int64_t max;
};

// The order decides which problem is reported when several settings are wrong. The count must
// match the rows: a missing row would leave an element with a null key, which the lookup in
// validateDriverSettings cannot use.
constexpr std::array<IntSetting, 18> kIntSettings = {{{"timeoutMs", 1, 3600000},
                                                      {"pollRateMs", 1, 3600000},
                                                      {"unitId", 1, 247},
                                                      {"port", 1, 65535},
                                                      {"rack", 0, 7},
                                                      {"slot", 0, 31},
                                                      {"pduSize", 1, 65535},
                                                      {"localNode", 0, 255},
                                                      {"remoteNode", 0, 255},
                                                      {"maxWordsPerRead", 1, 990},
                                                      {"maxObjectsPerRequest", 1, 255},
                                                      {"writePriority", 1, 16},
                                                      {"masterAddress", 0, 65519},
                                                      {"outstationAddress", 0, 65519},
                                                      {"reconnectDelayMs", 1, 3600000},
                                                      {"eventPollEveryNCycles", 1, 1000000},
                                                      {"selectTimeoutMs", 1, 3600000},
                                                      {"maxConcurrentReads", 1, 1000}}};

constexpr std::array<const char*, 6> kTextSettings = {"gateway", "path", "plcType", "family", "controlMode",
                                                      "transport"};

}  // namespace

// Fields absent from the body leave the entry as it was, and a body that is not an object changes
// nothing. Copying happens during checking, so when a problem comes back the entry may already
// hold the fields that passed before it; a caller must not save it then.
std::optional<std::string> validateDriverSettings(const json& body, json& entry) {
    if (!body.is_object()) return std::nullopt;
    if (auto it = body.find("driver"); it != body.end()) {
        const std::string driver = textOf(*it);
        if (!it->is_string() || std::find(kDrivers.begin(), kDrivers.end(), driver) == kDrivers.end())
            return "Unknown driver: " + driver;
        entry["driver"] = driver;
    }
    // Compared as JSON strings, so "Big" or a number is refused.
    for (const char* key : {"wordOrder", "byteOrder"}) {
        auto it = body.find(key);
        if (it == body.end()) continue;
        if (!it->is_string() || (*it != "big" && *it != "little"))
            return std::string(key) + " must be \"big\" or \"little\"";
        entry[key] = *it;
    }
    // An explicit null is present but not a number, so it is refused here and cannot be used to
    // remove a setting.
    for (const auto& s : kIntSettings) {
        auto it = body.find(s.key);
        if (it == body.end()) continue;
        const json& v = *it;
        bool whole = v.is_number_integer();
        // A float counts as whole when it has no fraction: 250.0 passes and is stored as the
        // integer 250, while 250.5 is refused. The finite test keeps infinity out, since infinity
        // equals its own truncation.
        if (v.is_number_float()) {
            const double d = v.get<double>();
            whole = std::isfinite(d) && d == std::trunc(d);
        }
        if (!whole) return std::string(s.key) + " must be an integer";
        const double d = v.get<double>();
        // The range test comes before the cast to integer below, because casting a double outside
        // the integer's range is undefined. For example 1e300 is whole, but stops here. With
        // unitId, 247 passes and 248 gives "unitId must be 1-247".
        if (d < static_cast<double>(s.min) || d > static_cast<double>(s.max) ||
            (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(s.max)))
            return std::string(s.key) + " must be " + std::to_string(s.min) + "-" + std::to_string(s.max);
        entry[s.key] = static_cast<std::int64_t>(d);
    }
    for (const char* key : kTextSettings) {
        auto it = body.find(key);
        if (it == body.end()) continue;
        const std::string text = textOf(*it);
        if (text.empty()) return std::string(key) + " must not be empty";
        entry[key] = text;
    }
    return std::nullopt;
}

// A null submission leaves the entry untouched. The type checks come before the first change, so a
// refused block alters neither the entry nor the store.
std::optional<std::string> applyDeviceSecurity(json& entry, const json& submitted, security::ISecretStore* store) {
    if (submitted.is_null()) return std::nullopt;
    if (!submitted.is_object()) return std::string("security must be an object");
    if (submitted.contains("username") && !submitted["username"].is_string())
        return std::string("security.username must be a string");
    if (submitted.contains("password") && !submitted["password"].is_string())
        return std::string("security.password must be a string");
    // Starts from the stored block so that members the client did not send survive; a stored value
    // that is not an object is replaced by a fresh block.
    json block = entry.contains("security") && entry["security"].is_object() ? entry["security"] : json::object();
    if (submitted.contains("username")) block["username"] = submitted["username"];
    const json current = block.contains("password") ? block["password"] : json();
    // Stays empty when no password was sent, which keeps "not sent" distinct from a password sent
    // as "".
    std::optional<std::string> password;
    if (submitted.contains("password")) password = submitted["password"].get<std::string>();
    // An existing reference keeps its secret name, so changing a password or renaming the device
    // does not move it to another name. A name made from the device is used just for entries
    // without a reference.
    const std::string name = config::secretReferenceName(current).value_or(deviceSecretName(stringMember(entry, "name"), store));
    block["password"] = config::storeSubmittedCredential(current, password, name, store);
    if (block["password"].is_null()) block["password"] = "";
    entry["security"] = block;
    return std::nullopt;
}

// Works on a copy, so the mask never reaches the stored entry. A non-empty password kept as plain
// text is masked just like a reference. An entry without a security object gets none added.
json deviceSecurityView(const json& entry) {
    json view = entry;
    if (view.is_object() && view.contains("security") && view["security"].is_object()) {
        json& security = view["security"];
        const json password = security.contains("password") ? security["password"] : json();
        const bool set = config::isSecretReference(password) || (password.is_string() && !password.get<std::string>().empty());
        security["password"] = set ? std::string(config::credentialMask) : std::string();
    }
    return view;
}

// Without a store there are no taken names, so uniqueness is checked against an empty set.
std::string deviceSecretName(const std::string& deviceName, const security::ISecretStore* store) {
    const std::string base = "device-" + config::secretNameForLabel(deviceName) + "-password";
    std::set<std::string> taken;
    if (store)
        for (auto& n : store->listNames()) taken.insert(n);
    return config::uniqueSecretName(base, taken);
}

// An explicit driver decides alone: "modbus-tcp" with an endpoint starting "opc." is not OPC UA.
// The endpoint prefix counts just for entries that name no driver.
bool isOpcUaDevice(std::string_view driver, std::string_view endpoint) {
    if (driver == "opc-ua") return true;
    return driver.empty() && endpoint.size() >= 4 && endpoint.starts_with("opc.");
}

bool isOpcUaEntry(const json& entry) {
    if (!entry.is_object()) return false;
    return isOpcUaDevice(stringMember(entry, "driver"), stringMember(entry, "endpoint"));
}

bool ignoresSecurityBlock(const json& entry, const json& security) {
    if (security.is_null()) return false;
    return !isOpcUaEntry(entry);
}

std::optional<std::string> storedPasswordSecretName(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find("security");
    if (it == entry.end() || !it->is_object()) return std::nullopt;
    return config::secretReferenceName(it->contains("password") ? (*it)["password"] : json());
}

// The search ends at the first entry with the name, even if that entry has no password reference;
// a later duplicate is not consulted.
std::optional<std::string> devicePasswordSecretName(const json& deviceConnections, const std::string& name) {
    if (!deviceConnections.is_array()) return std::nullopt;
    for (const auto& d : deviceConnections)
        if (d.is_object() && stringMember(d, "name") == name) return storedPasswordSecretName(d);
    return std::nullopt;
}

}  // namespace ostrel::configapi
