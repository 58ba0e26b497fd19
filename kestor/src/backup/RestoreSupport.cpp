/*
 * Helpers for a restore that wipe posted secrets, read JSON sections without throwing on a wrong
 * shape, test whether a referenced secret is still held, and run live steps so that one failing
 * step does not stop the next.
 */
#include "backup/RestoreSupport.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backup/SecretsEnvelope.h"
#include "config/SecretReferences.h"
#include "security/ISecretStore.h"

namespace ostrel::backup {

using nlohmann::json;

void RestoreSecretWiper::wipe() {
    wipeText(body_);
    wipeText(passphrase_);
}

json objectMemberOrEmpty(const json& value, const char* key) {
    if (!value.is_object()) return json::object();
    const auto it = value.find(key);
    if (it == value.end() || !it->is_object()) return json::object();
    return *it;
}

bool hasMember(const json& value, const char* key) { return value.is_object() && value.contains(key); }

bool secretNeedsReentry(const json& value, const security::ISecretStore* store) {
    // Without a store, no reference is reported as needing re-entry.
    if (!store) return false;
    const auto name = config::secretReferenceName(value);
    if (!name || !config::isSecretReference(value)) return false;
    auto held = store->get(*name);
    const bool missing = !held || held->empty();
    // Only presence matters here, so the fetched text is wiped before returning.
    if (held) wipeText(*held);
    return missing;
}

void applyLiveAfterRestore(std::vector<std::string>& failed, const std::string& label, bool counts,
                           const std::function<bool()>& apply) {
    bool ok = false;
    try {
        ok = apply();
    } catch (const std::exception&) {
        spdlog::error("[ConfigController] Live apply of '{}' after a restore threw.", label);
        ok = false;
    }
    // A step that does not count may fail without appearing in `failed`.
    if (!ok && counts) failed.push_back(label);
}

}  // namespace ostrel::backup
