/*
 * Lists, creates, edits and deletes the device connections in the project document and carries
 * each saved change to the running devices. A change loads and edits the document under the config
 * write lock, commits new passwords to the secret store, saves, and then erases passwords no
 * longer referred to. It takes a ticket from the device queue before releasing the lock and runs
 * the live step afterwards. The save decides the outcome: a live step that fails or runs late only
 * adds a warning to a successful reply.
 */
#include "configapi/DeviceConfig.h"

#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/SecretReferences.h"
#include "configapi/ConfigDocumentCycle.h"
#include "configapi/DeviceRules.h"
#include "configapi/LiveApplyQueue.h"
#include "configapi/PendingSecrets.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

constexpr const char* kRemovedAddresses =
    "addresses[] was removed in ADR-109 \xE2\x80\x94 a device connection carries connection settings only. Bind tags "
    "to the device instead: add providers[].tags[] entries with \"type\": \"device\", \"device\": \"<device name>\" "
    "and \"address\": \"<device address>\".";

// An entry that is no object or has no string name reads as "", so a malformed entry in a
// hand-edited list is passed over when a named device is looked for.
std::string nameOf(const json& entry) {
    return entry.is_object() && entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>()
                                                                                     : std::string();
}

std::string driverOf(const json& entry) {
    return entry.contains("driver") && entry["driver"].is_string() ? entry["driver"].get<std::string>() : std::string();
}

// A new password needs the store: it never goes into the document.
bool submitsNewPassword(const json& security) {
    if (!security.is_object() || !security.contains("password") || !security["password"].is_string()) return false;
    const auto& p = security["password"].get_ref<const std::string&>();
    // An empty text or the mask is not a new password, so such a request does not need the secret
    // store.
    return !p.empty() && p != config::credentialMask;
}

// Saves with the pending secret writes in place first; both or neither.
void saveWithSecrets(const ConfigApiContext& ctx, const json& document, PendingSecrets& secrets) {
    // The secrets go first so that a saved document never refers to a password that is not stored
    // yet. If the save throws, they are taken back and the exception goes on to the caller; if the
    // commit itself throws, the project file has not been touched.
    secrets.commitWrites();
    try {
        saveConfigDocumentProtected(ctx, document);
    } catch (...) {
        secrets.undoWrites();
        throw;
    }
}

// Erases secrets after the save, but none the saved document still refers to.
void eraseUnreferencedSecrets(const ConfigApiContext& ctx, const json& saved, const std::vector<std::string>& names,
                              const std::string& device, const char* context) {
    if (!ctx.secretStore) return;
    // Taken from the whole document, not just this device's entry, because another entry may refer
    // to the same name. If two devices share one, deleting the first keeps the password and
    // deleting the second erases it.
    std::set<std::string> referenced;
    collectSecretReferenceNames(saved, referenced);
    for (const auto& name : names) {
        if (referenced.contains(name)) {
            spdlog::info("[ConfigController] Device '{}': stored password '{}' is still referred to; kept.",
                         api::sanitizedForLog(device), platform::sanitizedForLog(name));
            continue;
        }
        // Caught for each name, so one failure neither stops the remaining erasures nor turns a
        // change that is already saved into an error.
        try {
            ctx.secretStore->remove(name);
            spdlog::info("[ConfigController] Device '{}' {}: erased stored password '{}'", api::sanitizedForLog(device),
                         context, platform::sanitizedForLog(name));
        } catch (const std::exception& e) {
            spdlog::warn("[ConfigController] Device '{}' {}, but could not erase stored password '{}': {}",
                         api::sanitizedForLog(device), context, platform::sanitizedForLog(name),
                         platform::sanitizedForLog(e.what()));
        }
    }
}

}  // namespace

// Each entry passes through deviceSecurityView instead of being returned as stored. A missing list
// gives an empty array.
ConfigReply listDevices(const ConfigApiContext& ctx) {
    std::lock_guard lock(core::configWriteMutex());
    const json document = loadDocument(ctx);
    json devices = json::array();
    if (document.is_object() && document.contains("deviceConnections") && document["deviceConnections"].is_array())
        for (const auto& d : document["deviceConnections"]) devices.push_back(deviceSecurityView(d));
    return ConfigReply::ok({{"devices", devices}});
}

ConfigReply createDevice(const ConfigApiContext& ctx, const json& body) {
    if (!body.is_object() || !body.contains("name") || !body.contains("protocol") || !body.contains("endpoint"))
        return ConfigReply::error(400, "Required: name, protocol, endpoint");
    // Numbers and booleans are let through and stored as text, 5 as "5". Objects and arrays are
    // refused because textOf would store their JSON text as the name or address.
    for (const char* key : {"name", "protocol", "endpoint"})
        if (body[key].is_object() || body[key].is_array())
            return ConfigReply::error(400, std::string(key) + " must be a string");
    json entry = {{"name", textOf(body["name"])},
                  {"protocol", textOf(body["protocol"])},
                  {"endpoint", textOf(body["endpoint"])},
                  {"enabled", true}};
    const std::string name = entry["name"];
    if (auto problem = validateDriverSettings(body, entry)) return ConfigReply::error(400, *problem);
    if (body.contains("addresses")) return ConfigReply::error(400, kRemovedAddresses);
    const json security = body.contains("security") ? body["security"] : json();
    // Worked out once, since it decides three things: whether the store is required, whether the
    // block is applied, and whether the reply lists "security" under "ignored".
    const bool ignored = ignoresSecurityBlock(entry, security);
    // Refused before the lock is taken and the document loaded. A block that will be ignored does
    // not need the store.
    if (!ignored && submitsNewPassword(security) && !ctx.secretStore)
        return ConfigReply::error(503, "the gateway secret store is not available");

    // A unique_lock, because it has to be released before the live step further down. The
    // duplicate check and the save share this one hold, so two requests for the same name cannot
    // both pass.
    std::unique_lock lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    if (!document.contains("deviceConnections") || !document["deviceConnections"].is_array())
        document["deviceConnections"] = json::array();
    for (const auto& d : document["deviceConnections"])
        if (nameOf(d) == name) return ConfigReply::error(409, "Device already exists");
    PendingSecrets secrets(ctx.secretStore);
    if (ignored) {
        spdlog::warn("[ConfigController] Device '{}' driver '{}' does not use security -- ignoring the request's "
                     "security block",
                     api::sanitizedForLog(name), api::sanitizedForLog(driverOf(entry)));
    } else if (body.contains("security")) {
        // New passwords are only collected in `secrets` here; they are committed in
        // saveWithSecrets, so this refusal leaves the document unsaved.
        if (auto problem = applyDeviceSecurity(entry, security, &secrets)) return ConfigReply::error(400, *problem);
    }
    document["deviceConnections"].push_back(entry);
    saveWithSecrets(ctx, document, secrets);
    // Must follow the save. Erasing first and then failing to save would leave the project file
    // referring to a password that is gone.
    eraseUnreferencedSecrets(ctx, document, secrets.removals(), name, "saved");
    // Taken while the write lock is still held, so tickets are handed out in the order the changes
    // were saved.
    const auto ticket = LiveApplyQueue::devices().take();
    // Starting a device can take a while, and other configuration changes must not wait for it.
    lock.unlock();

    json reply = deviceSecurityView(entry);
    if (ignored) reply["ignored"] = json::array({"security"});
    if (ctx.addDeviceHook) {
        std::string failure;
        const bool ran = LiveApplyQueue::devices().run(
            ticket,
            [&] {
                try {
                    ctx.addDeviceHook(entry);
                } catch (const std::exception& e) {
                    failure = e.what();
                    spdlog::warn("[ConfigController] Device '{}' saved but failed to start: {}",
                                 api::sanitizedForLog(name), api::sanitizedForLog(failure));
                }
            },
            kLiveApplyDeadline);
        if (!ran) failure = "the device manager did not take the change in time";
        // One text serves both cases, a hook that threw and a step that missed the deadline. The
        // status stays 201 because the device is in the project file either way.
        if (!failure.empty()) reply["warning"] = "Device saved but not started: " + failure;
    } else {
        // The ticket taken above is run even with nothing to start; patchDevice and deleteDevice
        // do the same by testing their hook inside the step.
        LiveApplyQueue::devices().run(ticket, [] {}, kLiveApplyDeadline);
    }
    return {201, reply};
}

ConfigReply patchDevice(const ConfigApiContext& ctx, const std::string& name, const json& body) {
    if (!body.is_object()) return ConfigReply::error(400, "Invalid JSON body");
    // Repeating the current name is allowed, so a client may send the whole entry back.
    if (body.contains("name") && textOf(body["name"]) != name)
        return ConfigReply::error(400, "A device cannot be renamed here \xE2\x80\x94 tags reference it by name (ADR-109)");

    std::unique_lock lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    json* stored = nullptr;
    if (document.contains("deviceConnections") && document["deviceConnections"].is_array())
        for (auto& d : document["deviceConnections"])
            if (nameOf(d) == name) {
                stored = &d;
                break;
            }
    if (!stored) return ConfigReply::error(404, "Device not found");
    // Edits go into a copy. `*stored` keeps the old entry, which is still needed to detect a
    // driver switch and to find the old password, and a refusal further down leaves nothing half
    // changed.
    json edited = *stored;
    if (body.contains("enabled")) {
        if (!body["enabled"].is_boolean()) return ConfigReply::error(400, "enabled must be a boolean");
        edited["enabled"] = body["enabled"].get<bool>();
    }
    for (const char* key : {"protocol", "endpoint"})
        if (body.contains(key) && (body[key].is_object() || body[key].is_array()))
            return ConfigReply::error(400, std::string(key) + " must be a string");
    if (body.contains("protocol")) edited["protocol"] = textOf(body["protocol"]);
    if (body.contains("endpoint")) edited["endpoint"] = textOf(body["endpoint"]);
    // Runs on the edited copy after the protocol and endpoint are in it, and before the switch
    // test below, which looks at the same copy.
    if (auto problem = validateDriverSettings(body, edited)) return ConfigReply::error(400, *problem);

    PendingSecrets secrets(ctx.secretStore);
    std::vector<std::string> erase;
    bool ignored = false;
    // True only when leaving opc-ua. A change towards opc-ua, or between two other drivers, goes
    // to the ordinary security branch.
    const bool switched = isOpcUaEntry(*stored) && !isOpcUaEntry(edited);
    const json security = body.contains("security") ? body["security"] : json();
    if (switched) {
        if (body.contains("security")) {
            ignored = true;
            spdlog::warn("[ConfigController] Device '{}' switched to driver '{}' -- ignoring the request's security "
                         "block, since security only applies to opc-ua devices",
                         api::sanitizedForLog(name), api::sanitizedForLog(driverOf(edited)));
        }
        // Read from the old entry, since the edited one loses its security block just below. The
        // name is only noted here; the erasure waits until the save has succeeded.
        if (auto secret = storedPasswordSecretName(*stored)) erase.push_back(*secret);
        else
            spdlog::info("[ConfigController] Device '{}' switched from opc-ua to '{}': dropped its security block (no "
                         "store entry to erase)",
                         api::sanitizedForLog(name), api::sanitizedForLog(driverOf(edited)));
        edited.erase("security");
    } else if (body.contains("security")) {
        if (ignoresSecurityBlock(edited, security)) {
            ignored = true;
            spdlog::warn("[ConfigController] Device '{}' driver '{}' does not use security -- ignoring the request's "
                         "security block",
                         api::sanitizedForLog(name), api::sanitizedForLog(driverOf(edited)));
        } else {
            if (submitsNewPassword(security) && !ctx.secretStore)
                return ConfigReply::error(503, "the gateway secret store is not available");
            if (auto problem = applyDeviceSecurity(edited, security, &secrets))
                return ConfigReply::error(400, *problem);
        }
    }
    *stored = edited;
    saveWithSecrets(ctx, document, secrets);
    // Adds passwords dropped by the security change to the one a driver switch left behind, so
    // both go through the same check against the saved document.
    for (auto& n : secrets.removals()) erase.push_back(n);
    // The text behind c_str() is a temporary that lives until this call returns; the callee may
    // use the pointer but must not keep it.
    eraseUnreferencedSecrets(ctx, document, erase, name,
                             switched ? ("switched from opc-ua to '" + driverOf(edited) + "'").c_str() : "saved");
    const auto ticket = LiveApplyQueue::devices().take();
    lock.unlock();

    // Stays false when there is no hook, when the hook declines or throws, and when the step is
    // not run in time; each of these makes the reply say appliesOnRestart.
    bool rebuilt = false;
    std::string warning;
    const bool ran = LiveApplyQueue::devices().run(
        ticket,
        [&] {
            if (!ctx.replaceDeviceHook) return;
            try {
                rebuilt = ctx.replaceDeviceHook(name, edited);
                if (!rebuilt) {
                    // A disabled device is not expected to come up, so a false from the hook is no
                    // reason to warn. An entry without "enabled" counts as enabled.
                    const bool disabled = edited.contains("enabled") && edited["enabled"] == false;
                    if (!disabled) {
                        warning = "The device was saved, but the edited entry could not be rebuilt; it is stopped "
                                  "until the settings are corrected or Kestor restarts";
                        spdlog::warn("[ConfigController] Device '{}' saved, but the edited entry could not be rebuilt "
                                     "\xE2\x80\x94 the device is stopped until the settings are corrected or Kestor "
                                     "restarts",
                                     api::sanitizedForLog(name));
                    }
                }
            } catch (const std::exception& e) {
                rebuilt = false;
                warning = std::string("The device was saved but the live rebuild failed: ") + e.what();
                spdlog::warn("[ConfigController] Device '{}' saved but the live rebuild failed: {}",
                             api::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
            }
        },
        kLiveApplyDeadline);
    // Replaces the text instead of adding to it, so the reply carries one warning at most.
    if (!ran) warning = "The device was saved, but the device manager did not take the change in time";
    json reply = {{"saved", true}, {"appliesOnRestart", !rebuilt}};
    if (!warning.empty()) reply["warning"] = warning;
    if (ignored) reply["ignored"] = json::array({"security"});
    return ConfigReply::ok(reply);
}

ConfigReply deleteDevice(const ConfigApiContext& ctx, const std::string& name) {
    std::unique_lock lock(core::configWriteMutex());
    json document = loadDocument(ctx);
    if (!document.contains("deviceConnections") || !document["deviceConnections"].is_array())
        document["deviceConnections"] = json::array();
    json& list = document["deviceConnections"];
    // Collected before the entries are moved out of the list below. Should a hand-edited file hold
    // the name twice, both entries are removed and both passwords considered.
    std::vector<std::string> secrets;
    for (const auto& d : list)
        if (nameOf(d) == name)
            if (auto s = storedPasswordSecretName(d)) secrets.push_back(*s);
    const auto before = list.size();
    json kept = json::array();
    for (auto& d : list)
        if (nameOf(d) != name) kept.push_back(std::move(d));
    // Equal sizes mean nothing matched. The entries moved out of `list` do not matter then,
    // because this loaded copy is dropped without being saved.
    if (kept.size() == before) return ConfigReply::error(404, "Device not found");
    list = std::move(kept);
    // A deletion only takes secrets away, so there are no pending writes to commit first as in the
    // other two changes.
    saveConfigDocumentProtected(ctx, document);
    eraseUnreferencedSecrets(ctx, document, secrets, name, "removed");
    const auto ticket = LiveApplyQueue::devices().take();
    lock.unlock();

    std::string warning;
    const bool ran = LiveApplyQueue::devices().run(
        ticket,
        [&] {
            if (!ctx.removeDeviceHook) return;
            try {
                // By now the entry is gone from the project file, so a failing teardown is
                // reported as a warning and the deletion stands.
                ctx.removeDeviceHook(name);
            } catch (const std::exception& e) {
                warning = std::string("The device was removed from the configuration but the live teardown failed: ") +
                          e.what();
                spdlog::warn("[ConfigController] Device '{}' removed from config but the live teardown failed: {}",
                             api::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
            }
        },
        kLiveApplyDeadline);
    if (!ran) warning = "The device was removed from the configuration, but the device manager did not stop it in time";
    json reply = json::object();
    if (!warning.empty()) reply["warning"] = warning;
    return ConfigReply::ok(reply);
}

ConfigReply readDeviceSettings(const ConfigApiContext& ctx) {
    std::lock_guard lock(core::configWriteMutex());
    const json document = loadDocument(ctx);
    json settings = document.is_object() && document.contains("deviceSettings") ? document["deviceSettings"] : json();
    // The flag must be exactly true. Otherwise both delays are answered as null, even if the
    // section holds numbers.
    const bool inherited = settings.is_object() && settings.contains("inheritedByConnections") &&
                           settings["inheritedByConnections"] == true;
    // Gives a whole number or null: 5000 and 5000.0 both come back as 5000, while 5000.5, a text
    // or a missing member gives null. A badly typed value thus reads as not set and does not fail
    // the request.
    const auto read = [&](const char* key) -> json {
        if (!inherited || !settings.contains(key)) return nullptr;
        const json& v = settings[key];
        if (v.is_number_integer()) return v;
        if (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<std::int64_t>(v.get<double>())))
            return static_cast<std::int64_t>(v.get<double>());
        return nullptr;
    };
    return ConfigReply::ok(
        {{"reconnectDelayMs", read("reconnectDelayMs")}, {"connectionTimeoutMs", read("connectionTimeoutMs")},
         {"restartRequired", false}});
}

}  // namespace ostrel::configapi
