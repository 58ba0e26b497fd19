/*
 * Turns the settings JSON into an OutboundPolicy, writes a policy back to JSON, and installs one
 * in the registered sender. Parsing stops at the first fault and yields a policy only when the
 * whole section passed. Applying and reloading share the sender pointer, a mutex and the text last
 * applied, which lets a reload skip an unchanged section. A sender must be registered first, since
 * both return false without one. An invalid section replaces the running policy with one that
 * carries the error, so older rules do not stay in force.
 */
#include "outbound/OutboundHttpSettings.h"
#include "platform/AsciiText.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "outbound/OutboundHttp.h"
#include "outbound/SecretPlaceholder.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

std::atomic<OutboundHttp*> gSender{nullptr};
std::mutex gAppliedMutex;
// Serialized form of the last section handed to a sender, valid or not; guarded by gAppliedMutex.
// It starts empty, which no JSON dump equals, so the first reload applies.
std::string gAppliedText;

constexpr std::size_t kMaxListEntries = 256;
constexpr std::size_t kMaxSecrets = 64;

// Tests the stored JSON type, not the value, so 5000.0 is refused although it is whole.
bool isWholeNumber(const nlohmann::json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// A whole number within [lo, hi]; fills `out`. Negative values fail the range.
bool inRange(const nlohmann::json& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    // Large unsigned values are compared before the cast: 18446744073709551615 would turn into -1
    // as a signed number. Callers pass a non-negative hi, which keeps the cast of hi itself sound.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) return false;
        out = static_cast<std::int64_t>(u);
    } else {
        out = v.get<std::int64_t>();
    }
    return out >= lo && out <= hi;
}

bool readRules(const nlohmann::json& value, const std::string& key, std::vector<DestinationRule>& into,
               std::string* error) {
    if (!value.is_array()) {
        if (error) *error = key + " must be an array of host names or CIDRs";
        return false;
    }
    // Counts the entries as written, before duplicates are dropped.
    if (value.size() > kMaxListEntries) {
        if (error) *error = key + " holds more than " + std::to_string(kMaxListEntries) + " entries";
        return false;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto rule = parseDestinationRule(value[i], key + "[" + std::to_string(i) + "]", error);
        if (!rule) return false;
        // Compares the normalized text, so "PLC.example.com" and "plc.example.com" end up as one
        // rule. A duplicate is dropped silently and is not an error.
        const bool duplicate =
            std::any_of(into.begin(), into.end(), [&](const DestinationRule& r) { return r.text == rule->text; });
        if (!duplicate) into.push_back(std::move(*rule));
    }
    return true;
}

// Builds the secret in a local and appends it to the policy only after every check, so a refused
// element leaves policy.secrets as it was.
bool readSecret(const nlohmann::json& element, std::size_t index, OutboundPolicy& policy, std::string* error) {
    const std::string path = "secrets[" + std::to_string(index) + "]";
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    if (!element.is_object()) return fail(path + " must be an object");
    OutboundSecret secret;
    bool haveName = false, haveHosts = false;
    std::optional<std::string> reference;
    for (const auto& [key, value] : element.items()) {
        if (key == "hosts") {
            if (!value.is_array() || value.empty())
                return fail(path + ".hosts must list at least one host the secret may be sent to ('*' for any)");
            if (value.size() > kMaxListEntries) return fail(path + ".hosts holds too many entries");
            for (std::size_t i = 0; i < value.size(); ++i) {
                // parseDestinationRule has already written an error that names this entry, so the
                // failure returns directly and does not go through fail.
                auto rule = parseDestinationRule(value[i], path + ".hosts[" + std::to_string(i) + "]", error);
                if (!rule) return false;
                secret.hosts.push_back(std::move(*rule));
            }
            haveHosts = true;
        } else if (key == "name") {
            if (!value.is_string() || !isValidSecretName(value.get<std::string>()))
                return fail(path + ".name must be 1 to 64 letters, digits, '_', '-' or '.'");
            secret.name = value.get<std::string>();
            haveName = true;
        } else if (key == "value") {
            // A null value counts as no reference given, the same as leaving the key out.
            if (value.is_null()) continue;
            // Exactly one key, "secret", with a non-empty string is accepted. A plain string here
            // is refused, which keeps secret values themselves out of the project file.
            if (!value.is_object() || value.size() != 1 || !value.contains("secret") || !value["secret"].is_string() ||
                value["secret"].get<std::string>().empty())
                return fail(path + ".value must be a secret-store reference; set the value in Vestrin");
            reference = value["secret"].get<std::string>();
        } else {
            return fail(path + ": unknown key '" + key + "'");
        }
    }
    if (!haveName) return fail(path + ".name is required");
    if (!haveHosts) return fail(path + ".hosts is required");
    // Names that differ only in case clash: "ApiKey" after "apikey" is refused. The check sees
    // earlier elements because they are appended in array order.
    for (const auto& earlier : policy.secrets)
        if (platform::lowerAscii(earlier.name) == platform::lowerAscii(secret.name))
            return fail(path + ": the name '" + secret.name + "' is used twice");
    secret.storeName = outboundSecretStoreName(secret.name);
    // The store name is derived from the secret's name, and the reference is only checked against
    // it. This runs after the loop because it needs the name, whatever the key order.
    if (reference && *reference != secret.storeName)
        return fail(path + ".value must reference '" + secret.storeName + "', not '" + *reference + "'");
    policy.secrets.push_back(std::move(secret));
    return true;
}

}  // namespace

std::optional<OutboundPolicy> parseOutboundHttpSettings(const nlohmann::json& section, std::string* error) {
    // Keys missing from the section keep the defaults of OutboundPolicy, and a null section yields
    // those defaults unchanged.
    OutboundPolicy policy;
    if (section.is_null()) return policy;
    auto fail = [&](const std::string& message) -> std::optional<OutboundPolicy> {
        if (error) *error = message;
        return std::nullopt;
    };
    if (!section.is_object()) return fail("outboundHttp must be an object");
    // nlohmann keeps object keys sorted, so the first faulty key in byte order is reported.
    for (const auto& [key, value] : section.items()) {
        std::int64_t n = 0;
        if (key == "allow" || key == "deny") {
            if (!readRules(value, key, key == "allow" ? policy.allow : policy.deny, error)) return std::nullopt;
        } else if (key == "blockPrivate" || key == "allowListOnly") {
            if (!value.is_boolean()) return fail(key + " must be true or false");
            (key == "blockPrivate" ? policy.blockPrivate : policy.allowListOnly) = value.get<bool>();
        } else if (key == "timeoutMs") {
            if (!isWholeNumber(value)) return fail("timeoutMs must be a whole number of milliseconds");
            if (!inRange(value, 100, 60000, n)) return fail("timeoutMs must be between 100 and 60000");
            policy.timeoutMs = static_cast<std::uint32_t>(n);
        } else if (key == "maxRequestBytes" || key == "maxResponseBytes") {
            // The ceilings are 10 MiB for requests (10 * 1024 * 1024) and 50 MiB for responses.
            const std::int64_t maximum = key == "maxRequestBytes" ? 10485760 : 52428800;
            if (!isWholeNumber(value)) return fail(key + " must be a whole number of bytes");
            if (!inRange(value, 1, maximum, n)) return fail(key + " must be between 1 and " + std::to_string(maximum));
            (key == "maxRequestBytes" ? policy.maxRequestBytes : policy.maxResponseBytes) = n;
        } else if (key == "maxConcurrent") {
            if (!isWholeNumber(value)) return fail("maxConcurrent must be a whole number");
            if (!inRange(value, 1, 64, n)) return fail("maxConcurrent must be between 1 and 64");
            policy.maxConcurrent = static_cast<std::uint32_t>(n);
        } else if (key == "maxRedirects") {
            if (!isWholeNumber(value)) return fail("maxRedirects must be a whole number");
            // Unlike the other numeric limits, zero is valid here.
            if (!inRange(value, 0, 10, n)) return fail("maxRedirects must be between 0 and 10");
            policy.maxRedirects = static_cast<std::uint32_t>(n);
        } else if (key == "secrets") {
            if (!value.is_array()) return fail("secrets must be an array");
            if (value.size() > kMaxSecrets)
                return fail("secrets holds more than " + std::to_string(kMaxSecrets) + " entries");
            for (std::size_t i = 0; i < value.size(); ++i)
                if (!readSecret(value[i], i, policy, error)) return std::nullopt;
        } else {
            return fail("outboundHttp: unknown key '" + key + "'");
        }
    }
    return policy;
}

// Writes every setting, defaults included, with rules in normalized form, so the result can differ
// in text from the section that was parsed. Secrets go out as store references, and invalidReason
// is not written.
nlohmann::json outboundHttpSettingsToJson(const OutboundPolicy& policy) {
    auto texts = [](const std::vector<DestinationRule>& rules) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : rules) list.push_back(r.text);
        return list;
    };
    nlohmann::json secrets = nlohmann::json::array();
    for (const auto& s : policy.secrets)
        secrets.push_back({{"name", s.name}, {"hosts", texts(s.hosts)}, {"value", {{"secret", s.storeName}}}});
    return {{"allow", texts(policy.allow)},
            {"deny", texts(policy.deny)},
            {"blockPrivate", policy.blockPrivate},
            {"allowListOnly", policy.allowListOnly},
            {"timeoutMs", policy.timeoutMs},
            {"maxRequestBytes", policy.maxRequestBytes},
            {"maxResponseBytes", policy.maxResponseBytes},
            {"maxConcurrent", policy.maxConcurrent},
            {"maxRedirects", policy.maxRedirects},
            {"secrets", secrets}};
}

// An empty result means the section is valid; nothing is installed.
std::optional<std::string> checkOutboundHttpSettings(const nlohmann::json& section) {
    std::string error;
    if (parseOutboundHttpSettings(section, &error)) return std::nullopt;
    return error;
}

// Stores a plain pointer without taking ownership, so the sender must outlive its registration and
// any apply still using it.
void registerOutboundHttp(OutboundHttp* sender) { gSender.store(sender); }
OutboundHttp* registeredOutboundHttp() { return gSender.load(); }

namespace {

// The caller holds gAppliedMutex and passes a non-null sender.
bool applyLocked(OutboundHttp* sender, const nlohmann::json& section) {
    // Recorded before parsing, so a reload of the same broken section is skipped and does not log
    // the error again. The replace handler substitutes invalid UTF-8, on which dump would
    // otherwise throw.
    gAppliedText = section.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string error;
    if (auto policy = parseOutboundHttpSettings(section, &error)) {
        sender->setPolicy(*policy);
        return true;
    }
    // The error can quote keys and entries from the project file, so it is sanitized before
    // logging.
    spdlog::error("[OutboundHttp] The outboundHttp settings are invalid ({}); every outbound call is refused until "
                  "they are fixed in Vestrin.",
                  platform::sanitizedForLog(error));
    OutboundPolicy denyAll;
    // The reason text is what sets this policy apart from a default one.
    denyAll.invalidReason = error;
    sender->setPolicy(denyAll);
    return false;
}

}  // namespace

// Installs the section even when its text is unchanged, unlike the reload.
bool applyOutboundHttpSettings(const nlohmann::json& section) {
    OutboundHttp* sender = gSender.load();
    if (!sender) return false;
    // Held across both the text update and setPolicy, so two concurrent applies cannot leave one
    // section's text beside the other's policy.
    std::lock_guard lock(gAppliedMutex);
    return applyLocked(sender, section);
}

bool reloadOutboundHttpIfChanged(const nlohmann::json& section) {
    OutboundHttp* sender = gSender.load();
    if (!sender) return false;
    {
        std::lock_guard lock(gAppliedMutex);
        // Objects are dumped with sorted keys and no whitespace, so reordering keys or
        // reformatting the file is not a change.
        if (section.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == gAppliedText) return false;
        applyLocked(sender, section);
    }
    spdlog::info("[OutboundHttp] The outboundHttp settings changed on disk (a config save, restore or revert) and "
                 "were applied live.");
    return true;
}

}  // namespace ostrel::api
