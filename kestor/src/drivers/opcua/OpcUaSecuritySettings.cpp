/*
 * Turns the "security" object of a device connection's JSON into OpcUaSecuritySettings. Fields
 * that are absent keep the struct's defaults, and the password goes through secret resolution,
 * whose warning is logged and can mark it unresolved. The mode text is kept as written and is
 * interpreted separately, ignoring case.
 */
#include "drivers/opcua/OpcUaSecuritySettings.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/SecretReferences.h"

namespace ostrel::drivers {
namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
    const std::string_view v(b);
    // The sizes are compared first because std::equal takes its length from `a` alone and would
    // read past a shorter `v`. The casts are needed since std::tolower is undefined for negative
    // char values.
    return a.size() == v.size() && std::equal(a.begin(), a.end(), v.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

int securityModeOf(const std::string& mode) {
    if (equalsIgnoringCase(mode, "None")) return 1;
    if (equalsIgnoringCase(mode, "Sign")) return 2;
    return 3;
}

bool isNoneMode(const std::string& mode) { return equalsIgnoringCase(mode, "None"); }

OpcUaSecuritySettings parseOpcUaSecuritySettings(const nlohmann::json& entry, const OpcUaSecretResolver& resolver) {
    OpcUaSecuritySettings out;
    // An entry without a "security" object yields plain defaults: SignAndEncrypt with
    // Basic256Sha256.
    if (!entry.is_object() || !entry.contains("security") || !entry["security"].is_object()) return out;
    const auto& s = entry["security"];
    // contains() has to come first: operator[] on a const json object is undefined for a missing
    // key.
    if (s.contains("mode")) out.mode = s["mode"].get<std::string>();
    if (s.contains("policy")) out.policy = s["policy"].get<std::string>();
    if (s.contains("certPath")) out.certPath = s["certPath"].get<std::string>();
    if (s.contains("keyPath")) out.keyPath = s["keyPath"].get<std::string>();
    if (s.contains("username")) out.username = s["username"].get<std::string>();
    const nlohmann::json password = s.contains("password") ? s["password"] : nlohmann::json();
    security::SecretResolver secretResolver;
    // Adapts the string_view parameter to the std::string the caller's resolver takes. Without a
    // resolver, secretResolver stays empty.
    if (resolver) secretResolver = [&resolver](std::string_view name) { return resolver(std::string(name)); };
    const auto resolved =
        config::resolveSecretReference(password, secretResolver, "deviceConnections[].security.password");
    if (!resolved.warning.empty()) spdlog::warn("[DeviceConnection] {}", resolved.warning);
    out.password = resolved.value;
    // Both conditions count: a warning about a password that is not a reference leaves this false.
    out.passwordUnresolved = config::isSecretReference(password) && !resolved.warning.empty();
    // Entries that are not strings are skipped; the rest keep their order.
    if (s.contains("trustList") && s["trustList"].is_array())
        for (const auto& path : s["trustList"])
            if (path.is_string()) out.trustList.push_back(path.get<std::string>());
    if (s.contains("requireExplicitTrust")) {
        if (s["requireExplicitTrust"].is_boolean())
            out.requireExplicitTrust = s["requireExplicitTrust"].get<bool>();
        else
            spdlog::warn("[DeviceConnection] security.requireExplicitTrust must be a boolean — ignoring, defaulting to "
                         "trust-on-first-use.");
    }
    return out;
}

}  // namespace ostrel::drivers
