#include "drivers/ConnectionDefaults.h"

#include "drivers/DriverFactory.h"

namespace ostrel::drivers {
namespace {

bool positiveInteger(const nlohmann::json& v) {
    return (v.is_number_integer() || v.is_number_unsigned()) && v.get<std::int64_t>() >= 1;
}

void lendInteger(nlohmann::json& target, const char* key, const nlohmann::json& source, const char* sourceKey) {
    if (target.contains(key) || !source.contains(sourceKey) || !positiveInteger(source[sourceKey])) return;
    target[key] = source[sourceKey].get<std::int64_t>();
}

bool nonEmptyString(const nlohmann::json& source, const char* key) {
    return source.contains(key) && source[key].is_string() && !source[key].get<std::string>().empty();
}

}  // namespace

nlohmann::json resolveOpcUaDefaults(const nlohmann::json& section) {
    if (section.is_object() && section.contains("inheritedByConnections") &&
        section["inheritedByConnections"].is_boolean() && section["inheritedByConnections"].get<bool>())
        return section;
    return nlohmann::json::object();
}

nlohmann::json mergeConnectionDefaults(const nlohmann::json& entry, const nlohmann::json& deviceSettings,
                                       const nlohmann::json& opcuaDefaults) {
    const auto d = resolveOpcUaDefaults(deviceSettings);
    const auto u = resolveOpcUaDefaults(opcuaDefaults);
    nlohmann::json copy = entry;
    if (!copy.is_object()) return copy;
    const auto key = resolveDriverKey(copy);
    if (key.empty()) return copy;
    if (key != "opc-ua") {
        lendInteger(copy, "reconnectDelayMs", d, "reconnectDelayMs");
        lendInteger(copy, "timeoutMs", d, "connectionTimeoutMs");
        return copy;
    }
    lendInteger(copy, "timeoutMs", d, "connectionTimeoutMs");
    lendInteger(copy, "sessionTimeoutMs", u, "sessionTimeoutMs");
    lendInteger(copy, "publishingIntervalMs", u, "publishingIntervalMs");
    if (copy.contains("security") && !copy["security"].is_object()) return copy;
    auto lendText = [&](const char* key, const char* sourceKey) {
        if (!nonEmptyString(u, sourceKey)) return;
        if (copy.contains("security") && copy["security"].contains(key)) return;
        if (!copy.contains("security")) copy["security"] = nlohmann::json::object();
        copy["security"][key] = u[sourceKey].get<std::string>();
    };
    lendText("mode", "securityMode");
    lendText("policy", "securityPolicy");
    if (nonEmptyString(u, "certificatePath") && nonEmptyString(u, "privateKeyPath")) {
        const bool hasOwn =
            copy.contains("security") && (copy["security"].contains("certPath") || copy["security"].contains("keyPath"));
        if (!hasOwn) {
            if (!copy.contains("security")) copy["security"] = nlohmann::json::object();
            copy["security"]["certPath"] = u["certificatePath"].get<std::string>();
            copy["security"]["keyPath"] = u["privateKeyPath"].get<std::string>();
        }
    }
    return copy;
}

}  // namespace ostrel::drivers
