/*
 * Reads and writes the gateway, device and OPC UA client sections of the configuration document. A
 * write checks the request first and answers 400 on a problem, before taking the config write lock
 * or loading the document. It then loads, changes and saves under that one lock, so that two
 * writers cannot overwrite each other's changes. Hooks run after the save and while the lock is
 * still held, so they see settings that were already written. The writers convert numbers without
 * checking them again and depend on the validators having run.
 */
#include "configapi/GatewaySettings.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "configapi/ConfigDocumentCycle.h"
#include "configapi/FilePathRules.h"
#include "core/TagConfigDocument.h"
#include "drivers/ConnectionDefaults.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

// One hour in milliseconds. This limit and the one below fit in 32 bits, which the cast in
// setOrRemoveWhole needs.
constexpr std::int64_t kMaxConnectionMs = 3600000;
// 24 hours in milliseconds.
constexpr std::int64_t kMaxOpcUaMs = 86400000;
// Shared by the OPC UA validator and writer, so a key added here is both checked for text form and
// stored.
constexpr const char* kOpcUaTextKeys[] = {"defaultEndpoint", "securityPolicy", "securityMode", "certificatePath",
                                          "privateKeyPath"};

// A JSON number without a fractional part (10.0 counts), as an integer.
std::optional<std::int64_t> wholeNumber(const json& value) {
    // Must come before the signed case: is_number_integer is also true for unsigned values, and
    // reading one above INT64_MAX as signed would turn it negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Up to this size a double holds each whole number exactly, and the cast below stays in
        // range. So 10.0 gives 10, while 10.5 and infinity give nothing.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Both ends are allowed. A value that is not a whole number, null included, fails like one out of
// range.
bool wholeNumberIn(const json& value, std::int64_t low, std::int64_t high) {
    const auto n = wholeNumber(value);
    return n && *n >= low && *n <= high;
}

// Numbers, booleans and null pass as well as strings; the writers turn them into text with textOf.
bool hasTextForm(const json& value) { return !value.is_object() && !value.is_array(); }

// "Invalid JSON body", a refusal, or nothing.
std::optional<ConfigReply> refuseBody(const std::optional<json>& body, const std::string& problem) {
    // A JSON null passes and is handled as an empty request, while an array or a bare value is
    // refused. This comes before the problem text because callers validate an empty object in
    // place of an unusable body, which yields no problem.
    if (!body || !(body->is_object() || body->is_null())) return ConfigReply::error(400, "Invalid JSON body");
    if (!problem.empty()) return ConfigReply::error(400, problem);
    return std::nullopt;
}

// Replaces an unmarked section by {} and marks it as inherited by connections.
json& markedSection(json& document, const char* key) {
    json& section = document[key];
    const bool marked = section.is_object() && section.contains("inheritedByConnections") &&
                        section["inheritedByConnections"].is_boolean() && section["inheritedByConnections"].get<bool>();
    if (!marked) section = json::object();
    section["inheritedByConnections"] = true;
    return section;
}

// Three cases: an absent key keeps the stored value, null removes it, and a number replaces it.
// The number must have passed checkWholeNumberSetting, since an empty result of wholeNumber is
// dereferenced here without a test.
void setOrRemoveWhole(json& section, const json& body, const char* key) {
    if (!body.contains(key)) return;
    if (body[key].is_null()) section.erase(key);
    else section[key] = static_cast<std::int32_t>(*wholeNumber(body[key]));
}

// Indexing creates a missing member as null, so one test covers both absent and null sections. Any
// other type is returned unchanged, which is why writeKestorConfig rejects such sections before
// calling this.
json& objectIn(json& document, const char* key) {
    json& section = document[key];
    if (section.is_null()) section = json::object();
    return section;
}

// The fallback covers a missing key, not a wrong type: a stored value that is not a string throws.
json textOr(const json& section, const char* key, const char* fallback) {
    if (!section.is_object() || !section.contains(key)) return fallback;
    return section.at(key).get<std::string>();
}

}  // namespace

// Returns an empty string when there is nothing to refuse. Null passes because setOrRemoveWhole
// treats it as a request to remove the setting. Zero is refused: with a maximum of 3600000, both 0
// and 3600001 give "must be a whole number from 1 to 3600000".
std::string checkWholeNumberSetting(const json& body, const char* key, std::int64_t maximum) {
    if (!body.is_object() || !body.contains(key) || body[key].is_null()) return {};
    if (wholeNumberIn(body[key], 1, maximum)) return {};
    return std::string(key) + " must be a whole number from 1 to " + std::to_string(maximum);
}

// The first problem as text, or an empty string. These numbers do not accept null, unlike the
// device and OPC UA ones, because writeKestorConfig has no removal case and dereferences the
// converted number directly.
std::string validateKestorSettings(const json& body) {
    if (!body.is_object()) return {};
    // Refused by presence alone, whatever the value, so a client is told that the setting has no
    // effect instead of seeing it silently dropped.
    for (const char* key : {"historianBackend", "connectionPoolSize", "queryTimeoutMs"})
        if (body.contains(key))
            return std::string("'") + key +
                   "' is not a gateway setting: each named database connection chooses its own backend, and the "
                   "historian does not pool or time out queries.";
    if (body.contains("historianRetentionDays") && !wholeNumberIn(body["historianRetentionDays"], 0, 36500))
        return "historianRetentionDays must be a whole number of days from 0 (keep everything) to 36500";
    if (body.contains("bufferFlushIntervalMs") && !wholeNumberIn(body["bufferFlushIntervalMs"], 50, 3600000))
        return "bufferFlushIntervalMs must be a whole number of milliseconds from 50 to 3600000";
    if (body.contains("httpsPort") && !wholeNumberIn(body["httpsPort"], 0, 65535))
        return "httpsPort must be a port number from 0 to 65535";
    if (body.contains("name") && !hasTextForm(body["name"])) return "name must be text";
    return {};
}

// The two retired keys are refused even when null. writeDeviceSettings also erases them from the
// stored section.
std::string validateDeviceSettings(const json& body) {
    if (!body.is_object()) return {};
    if (body.contains("maxRetries"))
        return "'maxRetries' is not a setting: a device whose connection drops keeps retrying every reconnect delay "
               "until it comes back, so there is no retry limit to set.";
    if (body.contains("defaultPollingIntervalMs"))
        return "'defaultPollingIntervalMs' is not a setting: every device is scanned at the rate of its scan class "
               "(tag group), so there is no device-wide polling interval to set.";
    for (const char* key : {"reconnectDelayMs", "connectionTimeoutMs"})
        if (auto problem = checkWholeNumberSetting(body, key, kMaxConnectionMs); !problem.empty()) return problem;
    return {};
}

std::string validateOpcUaClientSettings(const json& body) {
    if (!body.is_object()) return {};
    for (const char* key : {"sessionTimeoutMs", "publishingIntervalMs"})
        if (auto problem = checkWholeNumberSetting(body, key, kMaxOpcUaMs); !problem.empty()) return problem;
    for (const char* key : kOpcUaTextKeys)
        if (body.contains(key) && !hasTextForm(body[key])) return std::string(key) + " must be text";
    // The comparison is exact and an empty text is not in the list, so a mode or policy can be
    // replaced but not blanked.
    if (body.contains("securityMode")) {
        const std::string mode = textOf(body["securityMode"]);
        if (mode != "None" && mode != "Sign" && mode != "SignAndEncrypt")
            return "securityMode must be None, Sign or SignAndEncrypt";
    }
    if (body.contains("securityPolicy")) {
        const std::string policy = textOf(body["securityPolicy"]);
        if (policy != "None" && policy != "Basic128Rsa15" && policy != "Basic256" && policy != "Basic256Sha256")
            return "securityPolicy must be None, Basic128Rsa15, Basic256 or Basic256Sha256";
    }
    // Compares emptiness alone: two paths or two empty texts pass, while one path with one empty
    // text is refused.
    if (body.contains("certificatePath") && body.contains("privateKeyPath") &&
        textOf(body["certificatePath"]).empty() != textOf(body["privateKeyPath"]).empty())
        return "certificatePath and privateKeyPath must be set together (or both left empty to use the generated "
               "certificate)";
    // This touches the file system, and as part of validation it happens before the config lock is
    // taken. An empty path passes, which is what lets a client clear the certificate.
    for (const char* key : {"certificatePath", "privateKeyPath"})
        if (body.contains(key))
            if (auto problem = checkReadableFilePath(key, textOf(body[key]))) return *problem;
    return {};
}

// Missing settings are answered with defaults that are not written back to the document. The HTTP
// port comes from the context, as the running value, and not from the document.
ConfigReply readKestorConfig(const ConfigApiContext& ctx) {
    return readSettings("/api/config/kestor", [&] {
        std::lock_guard lock(core::configWriteMutex());
        const json document = loadDocument(ctx);
        // Gives a pointer into the local document, or null when any step of the path is missing. A
        // member that is present with the wrong type makes the get calls below throw.
        const auto read = [&](const char* pointer) -> const json* {
            const json::json_pointer ptr(pointer);
            return document.is_object() && document.contains(ptr) ? &document.at(ptr) : nullptr;
        };
        const json* name = read("/kestor/name");
        const json* https = read("/kestor/httpsPort");
        const json* retention = read("/historian/retentionDays");
        const json* flush = read("/historian/flushIntervalMs");
        return ConfigReply::ok({{"name", name ? name->get<std::string>() : std::string()},
                                {"httpPort", ctx.httpPort},
                                {"httpsPort", https ? https->get<std::int64_t>() : 8443},
                                {"historianRetentionDays", retention ? retention->get<std::int64_t>() : 0},
                                {"bufferFlushIntervalMs", flush ? flush->get<std::int64_t>() : 1000},
                                {"restartRequired", false}});
    });
}

// Changes just the settings named in the request and leaves the others stored as they are. The
// order matters: refuse, lock, load, check the sections, change, save, then call the hook.
ConfigReply writeKestorConfig(const ConfigApiContext& ctx, const std::optional<json>& body) {
    const json request = body && body->is_object() ? *body : json::object();
    if (auto refused = refuseBody(body, validateKestorSettings(request))) return *refused;
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    if (!document.is_object()) throw std::runtime_error("the configuration document is not a JSON object");
    // A section edited by hand into something else is not written over: the answer is the
    // readers' one for a document they cannot read.
    const std::pair<const char*, bool> sections[] = {
        {"kestor", request.contains("name") || request.contains("httpsPort")},
        {"historian", request.contains("historianRetentionDays") || request.contains("bufferFlushIntervalMs")}};
    // Looks just at sections this request will change, so a malformed "historian" does not block a
    // new name. Missing and null sections pass because objectIn creates them.
    for (const auto& [section, written] : sections) {
        const auto it = document.find(section);
        if (!written || it == document.end() || it->is_null() || it->is_object()) continue;
        spdlog::error("[ConfigController] POST /api/config/kestor failed: the '{}' section is not an object", section);
        return ConfigReply::error(500, "Could not read the configuration");
    }
    // Copied before the first change, as the port comparison at the end needs the old value.
    const json before = document;
    if (request.contains("name")) objectIn(document, "kestor")["name"] = textOf(request["name"]);
    if (request.contains("httpsPort"))
        objectIn(document, "kestor")["httpsPort"] = static_cast<std::int32_t>(*wholeNumber(request["httpsPort"]));
    if (request.contains("historianRetentionDays"))
        objectIn(document, "historian")["retentionDays"] =
            static_cast<std::int32_t>(*wholeNumber(request["historianRetentionDays"]));
    if (request.contains("bufferFlushIntervalMs"))
        objectIn(document, "historian")["flushIntervalMs"] =
            static_cast<std::int32_t>(*wholeNumber(request["bufferFlushIntervalMs"]));
    // If the save throws, the hook is not reached, so running settings do not get ahead of the
    // stored ones.
    saveConfigDocumentProtected(ctx, document);
    // Called after each successful save, even when just the name changed. With no historian
    // section the indexing adds a null member and passes that, but the document has already been
    // saved by then.
    if (ctx.historianSettingsHook) ctx.historianSettingsHook(document["historian"]);
    // The name and the retention are read live; the HTTPS listener is bound at start.
    const json::json_pointer httpsPort("/kestor/httpsPort");
    // A missing port compares as null. Stored 8443 and sent 8443 needs no restart; 8443 to 9443
    // does, and so does storing 8443 where no port was stored, although readers already report
    // 8443 as the default.
    const bool portChanged = (before.contains(httpsPort) ? before.at(httpsPort) : json()) !=
                             (document.contains(httpsPort) ? document.at(httpsPort) : json());
    return ConfigReply::ok({{"restartRequired", portChanged}});
}

// Needs no restart because the hook receives the whole changed document straight after the save.
ConfigReply writeDeviceSettings(const ConfigApiContext& ctx, const std::optional<json>& body) {
    const json request = body && body->is_object() ? *body : json::object();
    if (auto refused = refuseBody(body, validateDeviceSettings(request))) return *refused;
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    if (!document.is_object()) throw std::runtime_error("the configuration document is not a JSON object");
    json& section = markedSection(document, "deviceSettings");
    for (const char* key : {"reconnectDelayMs", "connectionTimeoutMs"}) setOrRemoveWhole(section, request, key);
    // A section that was already marked keeps its old members, so keys that are no longer settings
    // are removed here on each write.
    section.erase("maxRetries");
    section.erase("defaultPollingIntervalMs");
    saveConfigDocumentProtected(ctx, document);
    if (ctx.applyDeviceSettingsHook) ctx.applyDeviceSettingsHook(document);
    return ConfigReply::ok({{"restartRequired", false}});
}

// The stored section goes through resolveOpcUaDefaults first; the fallback texts below are used
// just for keys that the result still lacks.
ConfigReply readOpcUaConfig(const ConfigApiContext& ctx) {
    return readSettings("/api/config/opcua", [&] {
        std::lock_guard lock(core::configWriteMutex());
        const json document = loadDocument(ctx);
        const json section = drivers::resolveOpcUaDefaults(
            document.is_object() && document.contains("opcua") ? document["opcua"] : json::object());
        // An interval without an integer value is reported as null, the same value a client sends
        // to remove it.
        const auto integerOrNull = [&](const char* key) -> json {
            return section.contains(key) && section[key].is_number_integer() ? section[key] : json();
        };
        return ConfigReply::ok({{"defaultEndpoint", textOr(section, "defaultEndpoint", "")},
                                {"securityPolicy", textOr(section, "securityPolicy", "Basic256Sha256")},
                                {"securityMode", textOr(section, "securityMode", "SignAndEncrypt")},
                                {"certificatePath", textOr(section, "certificatePath", "")},
                                {"privateKeyPath", textOr(section, "privateKeyPath", "")},
                                {"sessionTimeoutMs", integerOrNull("sessionTimeoutMs")},
                                {"publishingIntervalMs", integerOrNull("publishingIntervalMs")},
                                {"restartRequired", false}});
    });
}

// Follows the same steps as writeDeviceSettings and calls the same hook, since connections inherit
// from this section too.
ConfigReply writeOpcUaConfig(const ConfigApiContext& ctx, const std::optional<json>& body) {
    const json request = body && body->is_object() ? *body : json::object();
    if (auto refused = refuseBody(body, validateOpcUaClientSettings(request))) return *refused;
    std::lock_guard lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    if (!document.is_object()) throw std::runtime_error("the configuration document is not a JSON object");
    json& section = markedSection(document, "opcua");
    // Text settings have no removal case: an empty certificatePath is stored as an empty text,
    // while the two intervals below are erased by null.
    for (const char* key : kOpcUaTextKeys)
        if (request.contains(key)) section[key] = textOf(request[key]);
    for (const char* key : {"sessionTimeoutMs", "publishingIntervalMs"}) setOrRemoveWhole(section, request, key);
    saveConfigDocumentProtected(ctx, document);
    if (ctx.applyDeviceSettingsHook) ctx.applyDeviceSettingsHook(document);
    return ConfigReply::ok({{"restartRequired", false}});
}

}  // namespace ostrel::configapi
