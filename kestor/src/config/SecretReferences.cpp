/*
 * Moves credentials between the configuration document, clients and the secret store. One
 * table-driven walk finds the credential fields; the cleartext check and the migration both run on
 * it, so a field added there is covered by both. Resolving turns a stored field into a usable
 * value, while storing turns a submission into the JSON to save. Migration only rewrites the
 * document and hands back the extracted pairs; putting them in the store is left to the caller,
 * who must do so or the new references name nothing.
 */
#include "config/SecretReferences.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/LogText.h"

namespace ostrel::config {

using json = nlohmann::json;

namespace {

// Calls visit(parent, key, baseName) for every credential field, in table
// order. baseName() gives the secret name extraction uses ("" for fields never
// extracted); it throws the JSON library's error on a name that is not a string.
template <class Json, class Visit>
void forEachCredentialField(Json& doc, Visit&& visit) {
    // A document of another type has no fields to visit; the typed lookups below rely on this
    // check.
    if (!doc.is_object()) return;
    const auto fixed = [](const char* base) { return [base] { return std::string(base); }; };
    const auto section = [&](const char* name, const char* key, const char* base) {
        auto it = doc.find(name);
        if (it != doc.end() && it->is_object()) visit(*it, key, fixed(base));
    };
    section("smtp", "password", "smtp-password");
    section("sms", "authToken", "sms-auth-token");
    section("sso", "clientSecret", "sso-client-secret");
    section("historian", "dbPassword", "historian-legacy-password");
    if (auto h = doc.find("historian"); h != doc.end() && h->is_object()) {
        if (auto conns = h->find("connections"); conns != h->end() && conns->is_array())
            for (auto& conn : *conns)
                if (conn.is_object())
                    visit(conn, "password", [&conn] {
                        // The name is built only if the visitor asks for it. The cleartext check
                        // never does, so a "name" that is no string cannot make it throw; a
                        // missing name gives "historian-unnamed-password".
                        return "historian-" + secretNameForLabel(conn.value("name", std::string())) + "-password";
                    });
    }
    if (auto devices = doc.find("deviceConnections"); devices != doc.end() && devices->is_array()) {
        for (auto& device : *devices) {
            if (!device.is_object()) continue;
            auto security = device.find("security");
            if (security == device.end() || !security->is_object()) continue;
            // A malformed name is the device manager's to refuse; it must not stop the migration.
            visit(*security, "password", [&device] {
                const auto name = device.find("name");
                const bool text = name != device.end() && name->is_string();
                return "device-" + secretNameForLabel(text ? name->template get<std::string>() : std::string()) + "-password";
            });
        }
    }
    // The empty base name makes migration skip these two, while the cleartext check still counts
    // them. A document whose only cleartext is a map key therefore still counts as holding
    // cleartext after migration.
    section("maps", "apiKey", "");
    section("maps", "googleApiKey", "");
}

// An empty string means "unset", so it is neither reported nor moved.
bool isCleartext(const json& parent, const char* key) {
    auto it = parent.find(key);
    return it != parent.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

bool isSecretReference(const json& value) {
    // Exactly one member is required: {"secret": "a", "x": 1} is no reference, and resolving it
    // ends in the warning about a wrong JSON type.
    if (!value.is_object() || value.size() != 1) return false;
    auto it = value.find("secret");
    return it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

std::optional<std::string> secretReferenceName(const json& value) {
    if (!isSecretReference(value)) return std::nullopt;
    return value["secret"].get<std::string>();
}

json makeSecretReference(std::string_view name) { return json{{"secret", std::string(name)}}; }

ResolvedCredential resolveSecretReference(const json& value, const SecretResolver& resolver, std::string_view label) {
    ResolvedCredential r;
    // A plain string is still accepted, so a document that has not been migrated keeps working.
    if (value.is_string()) {
        r.value = value.get<std::string>();
        return r;
    }
    if (value.is_null()) return r;
    if (auto name = secretReferenceName(value)) {
        r.fromSecret = true;
        // The warning goes to the log as it is; the name is the project file's text.
        const std::string shown = platform::sanitizedForLog(*name, 100);
        // A missing resolver and an unknown name both leave the value empty with fromSecret set,
        // so the caller can tell an unresolved reference from a field that was never filled.
        if (!resolver) {
            r.warning = fmt::format("{} references secret '{}', but no secret store is wired.", label, shown);
        } else if (auto secret = resolver(*name)) {
            r.value = std::move(*secret);
        } else {
            r.warning = fmt::format(
                "{} references secret '{}', which ostrel_secrets.json does not hold. Treating it as unset. This is "
                "what a backup restored onto a different gateway looks like — re-enter the credential to store it "
                "here.",
                label, shown);
        }
        return r;
    }
    r.warning = fmt::format(
        "{} is neither a string nor a {{\"secret\": \"<name>\"}} reference (found a JSON {}). Treating it as unset.",
        label, value.type_name());
    return r;
}

ResolvedCredential resolveSubmittedCredential(const json& stored, const std::optional<std::string>& submitted,
                                              const SecretResolver& resolver, std::string_view label) {
    // A submitted empty string is taken as it is and gives an empty credential; only absence or
    // the mask falls back to the stored field.
    if (submitted && *submitted != credentialMask) return ResolvedCredential{*submitted, false, {}};
    return resolveSecretReference(stored, resolver, label);
}

json storeSubmittedCredential(const json& stored, const std::optional<std::string>& submitted,
                              std::string_view defaultName, ISecretStore* store) {
    const auto referenced = secretReferenceName(stored);
    if (submitted && submitted->empty()) {
        // With no reference in the field, the entry under the default name is removed, so no
        // leftover stays behind a cleared field.
        if (store) store->remove(referenced ? *referenced : std::string(defaultName));
        return "";
    }
    if (submitted && *submitted != credentialMask) {
        // Without a store there is nothing a reference could point to, so the value itself goes
        // into the field.
        if (!store) return *submitted;
        // Reusing the referenced name overwrites the old entry instead of leaving it orphaned
        // under another name.
        const std::string name = referenced ? *referenced : std::string(defaultName);
        store->put(name, *submitted);
        return makeSecretReference(name);
    }
    // From here on the client sent nothing or the mask, and the credential must stay the same.
    // Only its form may change.
    if (referenced) return stored;
    if (stored.is_null()) return "";
    if (stored.is_string() && !stored.get_ref<const std::string&>().empty()) {
        if (!store) return stored;
        // A stored cleartext value moves into the store even though the client left it unchanged;
        // the put comes before the reference is returned, so a store that throws leaves the
        // caller's field as it was.
        store->put(defaultName, stored.get<std::string>());
        return makeSecretReference(defaultName);
    }
    return stored;
}

bool containsCleartextCredential(const json& document) {
    bool found = false;
    forEachCredentialField(document, [&](const json& parent, const char* key, auto&&) {
        if (isCleartext(parent, key)) found = true;
    });
    return found;
}

// Each run of other characters becomes one dash and the outer dashes are cut: " Pump #2 (North)"
// becomes "-pump-2-north-" and then "pump-2-north". Bytes of non-ASCII letters count as other
// characters, so different labels can give the same name.
std::string secretNameForLabel(std::string_view label) {
    std::string out;
    for (char c : label) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) out.push_back(c);
        else if (u >= 'A' && u <= 'Z') out.push_back(static_cast<char>(u - 'A' + 'a'));
        else if (out.empty() || out.back() != '-') out.push_back('-');
    }
    const auto first = out.find_first_not_of('-');
    // A label of nothing but dashes, or an empty one, has no first character to cut from.
    if (first == std::string::npos) return "unnamed";
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
    return out;
}

std::string uniqueSecretName(const std::string& base, const std::set<std::string>& taken) {
    if (!taken.contains(base)) return base;
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{}-{}", base, n);
        if (!taken.contains(candidate)) return candidate;
    }
}

void migrateCredentialsToSecrets(json& document, std::vector<std::string>& notes, ExtractedCredentials& extracted,
                                 const std::set<std::string>& existingSecretNames) {
    // Names already referenced in the document are reserved in a pass of their own before any is
    // handed out. Otherwise a new credential could take the name of a reference whose entry is
    // absent from the store, and two fields would share one secret.
    std::set<std::string> taken = existingSecretNames;
    forEachCredentialField(document, [&](json& parent, const char* key, auto&&) {
        if (auto it = parent.find(key); it != parent.end())
            if (auto name = secretReferenceName(*it)) taken.insert(*name);
    });
    int moved = 0;
    forEachCredentialField(document, [&](json& parent, const char* key, auto&& baseName) {
        if (!isCleartext(parent, key)) return;
        const std::string base = baseName();
        if (base.empty()) return;
        // Two connections both named "Main" get "historian-main-password" and
        // "historian-main-password-2"; each name is marked taken at once so that the next field
        // sees it.
        const std::string name = uniqueSecretName(base, taken);
        taken.insert(name);
        // The value must be copied out before the next line overwrites the field with the
        // reference.
        extracted.emplace_back(name, parent[key].get<std::string>());
        parent[key] = makeSecretReference(name);
        ++moved;
    });
    if (moved > 0)
        notes.push_back(fmt::format(
            "Moved {} credential(s) out of the project config and into ostrel_secrets.json, leaving a {{\"secret\": "
            "\"<name>\"}} reference behind (ADR-156). The project config no longer holds a password in cleartext. "
            "Back up ostrel_secrets.json — it is NOT part of a config backup, deliberately, and a config restored "
            "without it comes up with those credentials unset.",
            moved));
}

}  // namespace ostrel::config
