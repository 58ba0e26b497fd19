/*
 * Moves the credentials of a configuration document into its "secretsEnvelope" member and back.
 * plainSecretLocations lists the places where one stands in clear as JSON pointers;
 * buildBackupSecrets uses that list first to copy the values into the sealed text and then to
 * withhold them in the document. openBackupSecrets goes the other way: it opens the section,
 * checks that each target still holds what withholding left there, and writes after that. Secrets
 * the document merely references come from the store and are handed to the caller, not written
 * into the document. SecretTexts wipes itself when destroyed, while JSON copies need an explicit
 * wipeJsonTexts.
 */
#include "backup/BackupSecrets.h"

#include <set>

#include <nlohmann/json.hpp>

#include "config/IceServerCredentials.h"
#include "configapi/ConfigDocumentCycle.h"
#include "platform/BoundedJson.h"
#include "reporting/ReportFtpCredentials.h"
#include "security/ISecretStore.h"

namespace ostrel::backup {

namespace {

using nlohmann::json;

constexpr std::string_view kIceServers = "/cameraRelay/iceServers";

// Single fields whose whole value is the credential. A pointer added here is found, sealed,
// withheld and put back by the functions below without further change.
constexpr const char* kFixedLocations[] = {"/smtp/password",    "/sms/authToken",       "/sso/clientSecret",
                                           "/maps/apiKey",      "/maps/googleApiKey",   "/historian/dbPassword"};

// A missing field, a number, an empty text or the mark adds nothing, so the mark is not sealed as
// if it were a password.
void addPlainSecretLocation(const json& document, std::vector<std::string>& list, const std::string& pointer) {
    try {
        const json::json_pointer ptr(pointer);
        if (!document.contains(ptr)) return;
        const json& value = document.at(ptr);
        if (value.is_string() && !value.get_ref<const std::string&>().empty() && !isRedactionMark(value))
            list.push_back(pointer);
    } catch (const std::exception&) {
    }
}

// One pointer per element, built from its index: "/cameras" with the suffix "/password" and two
// elements gives "/cameras/0/password" and "/cameras/1/password".
void addArrayPlainSecretLocations(const json& document, std::vector<std::string>& list, const std::string& array,
                                  const std::string& suffix) {
    try {
        const json::json_pointer ptr(array);
        if (!document.contains(ptr) || !document.at(ptr).is_array()) return;
        const std::size_t n = document.at(ptr).size();
        for (std::size_t i = 0; i < n; ++i) addPlainSecretLocation(document, list, array + "/" + std::to_string(i) + suffix);
    } catch (const std::exception&) {
    }
}

// A TURN password sits inside the address text; only addresses holding one in clear count.
void addIceServerLocations(const json& document, std::vector<std::string>& list) {
    const auto relay = document.find("cameraRelay");
    if (relay == document.end() || !relay->is_object()) return;
    const auto servers = relay->find("iceServers");
    if (servers == relay->end() || !servers->is_array()) return;
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const json& server = (*servers)[i];
        if (!server.is_string()) continue;
        const std::string& text = server.get_ref<const std::string&>();
        if (config::maskedIceServer(text) != text)
            list.push_back(std::string(kIceServers) + "/" + std::to_string(i));
    }
}

// True for an element of the relay array, not for the array itself. The prefix has 23 characters,
// so "/cameraRelay/iceServers/0" (25) passes, "/cameraRelay/iceServers/" (24) is too short, and
// "/cameraRelay/iceServersOld/0" fails on the character at index 23. The size test comes first and
// keeps that index in range.
bool isIceServerLocation(std::string_view location) {
    return location.size() > kIceServers.size() + 1 && location.starts_with(kIceServers) &&
           location[kIceServers.size()] == '/';
}

// A sealed value may go back only where the restored document holds what withholding it left.
bool holdsWithheld(const json& target, std::string_view location, const std::string& value) {
    if (isRedactionMark(target)) return true;
    if (!isIceServerLocation(location) || !target.is_string()) return false;
    const std::string& text = target.get_ref<const std::string&>();
    // The restored address must be exactly what masking the sealed one yields. If another server
    // stands at this index the texts differ, and the password does not go to it.
    return text != value && config::holdsMaskedIcePassword(text) && config::maskedIceServer(value) == text;
}

// The object's text members into `out`; other values are skipped.
void takeTexts(const json& object, SecretTexts& out) {
    if (!object.is_object()) return;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it->is_string()) out.values[it.key()] = it->get<std::string>();
}

// Overwrites every text inside a parsed value that held secrets.
void wipeJsonTexts(json& value) {
    if (value.is_string()) {
        // Taken by reference, since get<std::string>() would wipe a copy and leave the stored text
        // as it was. Object keys are not wiped, so no secret may be used as a key.
        wipeText(value.get_ref<std::string&>());
    } else if (value.is_object() || value.is_array()) {
        for (auto& child : value) wipeJsonTexts(child);
    }
}

json textsToJson(const SecretTexts& texts) {
    json out = json::object();
    for (const auto& [k, v] : texts.values) out[k] = v;
    return out;
}

}  // namespace

// A bare prefix does not count as a name. Export and restore share this test, so both agree on
// which unreferenced names travel.
bool isReportFtpSecretName(std::string_view name) {
    return (name.starts_with(reporting::kReportFtpSecretPrefix) && name.size() > reporting::kReportFtpSecretPrefix.size()) ||
           (name.starts_with(reporting::kReportFtpServerPrefix) && name.size() > reporting::kReportFtpServerPrefix.size());
}

bool isRedactionMark(const json& value) {
    return value.is_string() && value.get_ref<const std::string&>() == kRedactionMark;
}

SecretTexts::~SecretTexts() { clear(); }

// The values are overwritten before values.clear() frees them. The restore also calls this early,
// so that the texts need not wait for the destructor.
void SecretTexts::clear() {
    for (auto& [k, v] : values) wipeText(v);
    values.clear();
}

// The pointers carry array indexes, so the arrays must not be reordered between this call and the
// use of the list.
std::vector<std::string> plainSecretLocations(const json& document) {
    std::vector<std::string> list;
    for (const char* location : kFixedLocations) addPlainSecretLocation(document, list, location);
    addArrayPlainSecretLocations(document, list, "/historian/connections", "/password");
    addArrayPlainSecretLocations(document, list, "/deviceConnections", "/security/password");
    addArrayPlainSecretLocations(document, list, "/cameras", "/password");
    if (document.is_object()) addIceServerLocations(document, list);
    return list;
}

std::string withheldValue(std::string_view location, const json& value) {
    if (isIceServerLocation(location) && value.is_string())
        return config::maskedIceServer(value.get_ref<const std::string&>());
    return std::string(kRedactionMark);
}

void withholdPlainSecrets(json& document, const std::vector<std::string>& locations) {
    for (const auto& location : locations) {
        // The subscript creates what is missing: a location that was not found in this same
        // document would add a field instead of failing.
        json& value = document[json::json_pointer(location)];
        value = withheldValue(location, value);
    }
}

// The section is built in a local value and the document is touched at the end, after sealing has
// succeeded. A null store leaves the referenced secrets out; credentials standing in the document
// are handled all the same.
BackupSecretsStatus buildBackupSecrets(json& document, BackupSecretsMode mode, std::string_view passphrase,
                                       const security::ISecretStore* store, const SecretTexts& accountHashes) {
    if (mode == BackupSecretsMode::encrypt) {
        if (passphrase.empty()) return BackupSecretsStatus::PassphraseRequired;
        if (passphrase.size() > kMaxPassphraseBytes) return BackupSecretsStatus::PassphraseTooLong;
        if (passphrase.size() < kMinPassphraseBytes) return BackupSecretsStatus::PassphraseTooShort;
    }
    const auto locations = plainSecretLocations(document);
    std::set<std::string> names;
    configapi::collectSecretReferenceNames(document, names);
    // Report file-transfer sign-ins are named by text, not referenced: sealed ones travel too.
    if (mode == BackupSecretsMode::encrypt && store)
        for (const auto& name : store->listNames())
            if (isReportFtpSecretName(name)) names.insert(name);
    // Excluded mode does not read the store. A name with no value or an empty one is left out, so
    // a restore is not given an empty text to write over a good secret.
    SecretTexts values;
    if (mode != BackupSecretsMode::exclude && store) {
        for (const auto& name : names) {
            auto value = store->get(name);
            if (value && !value->empty()) values.values[name] = std::move(*value);
            if (value) wipeText(*value);
        }
    }

    json section;
    if (mode == BackupSecretsMode::exclude) {
        section = {{"mode", "excluded"}};
    } else if (mode == BackupSecretsMode::plain) {
        section = {{"mode", "plain"}, {"secrets", textsToJson(values)}};
        if (!accountHashes.values.empty()) section["accounts"] = textsToJson(accountHashes);
    } else {
        // A flat object keyed by the pointer text, such as "/smtp/password", which
        // openBackupSecrets turns back into pointers. It has to be filled before
        // withholdPlainSecrets runs below, or the marks would be sealed in place of the
        // credentials.
        json plain = json::object();
        for (const auto& location : locations) plain[location] = document.at(json::json_pointer(location));
        json sealed = {{"v", 1}, {"refs", textsToJson(values)}, {"plain", std::move(plain)}};
        if (!accountHashes.values.empty()) sealed["accounts"] = textsToJson(accountHashes);
        std::string text = sealed.dump();
        wipeJsonTexts(sealed);
        const auto status = sealBackupSecrets(passphrase, text, section);
        // Wiped before the status is looked at, so that a failed sealing does not leave the text
        // behind either.
        wipeText(text);
        if (status != BackupSecretsStatus::Ok) return status;
    }
    if (mode != BackupSecretsMode::plain) withholdPlainSecrets(document, locations);
    document["secretsEnvelope"] = std::move(section);
    return BackupSecretsStatus::Ok;
}

// A null section stands for a backup without one: status Ok and nothing to restore. Refusals go
// through fail, which also drops hashes and secrets taken so far, so they come back with no
// values.
OpenedBackupSecrets openBackupSecrets(json& document, const json& section, std::string_view passphrase) {
    OpenedBackupSecrets result;
    if (section.is_null()) return result;
    auto fail = [&](BackupSecretsStatus status) {
        result.secrets.clear();
        result.accounts.clear();
        result.status = status;
        return std::move(result);
    };
    if (!section.is_object()) return fail(BackupSecretsStatus::SecretsMalformed);
    const auto modeIt = section.find("mode");
    if (modeIt != section.end() && !modeIt->is_string()) return fail(BackupSecretsStatus::SecretsMalformed);
    // A missing mode becomes the empty text, matches none of the known modes and ends as
    // SecretsMalformed, like an unknown one.
    const std::string mode = modeIt == section.end() ? std::string() : modeIt->get<std::string>();
    std::set<std::string> referenced;
    configapi::collectSecretReferenceNames(document, referenced);

    if (mode == "excluded") return result;
    SecretTexts refs;
    json plainEntries = json::object();
    json opened;
    if (mode == "plain") {
        if (auto s = section.find("secrets"); s != section.end()) takeTexts(*s, refs);
        if (auto a = section.find("accounts"); a != section.end()) takeTexts(*a, result.accounts);
    } else if (mode == "encrypted") {
        if (passphrase.empty()) return fail(BackupSecretsStatus::PassphraseRequired);
        if (passphrase.size() > kMaxPassphraseBytes) return fail(BackupSecretsStatus::PassphraseTooLong);
        std::string plaintext;
        const auto status = openSecretsEnvelope(passphrase, section, plaintext);
        if (status != BackupSecretsStatus::Ok) return fail(status);
        // Bounded like the backup around it: what a passphrase opened is no more trusted.
        opened = platform::parseBoundedJson(plaintext, platform::kMaxStoredJsonDepth);
        wipeText(plaintext);
        if (!opened.is_object()) return fail(BackupSecretsStatus::SecretsMalformed);
        if (auto r = opened.find("refs"); r != opened.end()) takeTexts(*r, refs);
        if (auto a = opened.find("accounts"); a != opened.end()) takeTexts(*a, result.accounts);
        if (auto p = opened.find("plain"); p != opened.end() && p->is_object()) plainEntries = *p;
    } else {
        return fail(BackupSecretsStatus::SecretsMalformed);
    }

    // Every target is checked before the first write.
    std::vector<std::pair<json::json_pointer, std::string>> writes;
    bool malformed = false;
    // The pointers come from the backup, so one may be misformed or lead nowhere; the exception
    // counts as malformed just as a missing target does. The values wait in writes until the last
    // entry has passed.
    for (auto it = plainEntries.begin(); it != plainEntries.end() && !malformed; ++it) {
        try {
            const json::json_pointer ptr(it.key());
            if (!it->is_string() || !document.contains(ptr) ||
                !holdsWithheld(document.at(ptr), it.key(), it->get_ref<const std::string&>()))
                malformed = true;
            else writes.emplace_back(ptr, it->get<std::string>());
        } catch (const std::exception&) {
            malformed = true;
        }
    }
    // plainEntries is a copy of a part of opened, so both are wiped, and before the refusal below
    // so that neither way out skips it.
    wipeJsonTexts(plainEntries);
    wipeJsonTexts(opened);
    if (malformed) {
        for (auto& [ptr, value] : writes) wipeText(value);
        return fail(BackupSecretsStatus::SecretsMalformed);
    }
    for (auto& [ptr, value] : writes) {
        document[ptr] = value;
        wipeText(value);
    }
    // A report file-transfer name in a plain section is dropped unless the document references it;
    // buildBackupSecrets adds such names in encrypt mode only.
    for (auto& [name, value] : refs.values)
        if (referenced.contains(name) || (mode == "encrypted" && isReportFtpSecretName(name)))
            result.secrets.values[name] = value;
    return result;
}

// The listed cases can be cured with another passphrase or another file, hence 400. Any other
// status, Ok included, falls to the default and gives 500.
BackupSecretsError backupSecretsError(BackupSecretsStatus status) {
    switch (status) {
        case BackupSecretsStatus::PassphraseRequired:
            return {400, "BACKUP_PASSPHRASE_REQUIRED",
                    "This backup's secrets are encrypted. Enter the passphrase it was exported with. Nothing was "
                    "changed."};
        case BackupSecretsStatus::PassphraseTooShort:
            return {400, "BACKUP_PASSPHRASE_TOO_SHORT", "The passphrase must be at least 8 characters long."};
        case BackupSecretsStatus::PassphraseTooLong:
            return {400, "BACKUP_PASSPHRASE_TOO_LONG",
                    "The passphrase is too long: at most 1024 bytes. Nothing was changed."};
        case BackupSecretsStatus::PassphraseWrong:
            return {400, "BACKUP_PASSPHRASE_WRONG",
                    "The passphrase does not open this backup's secrets (or the file is damaged). Nothing was "
                    "restored."};
        case BackupSecretsStatus::SecretsMalformed:
            return {400, "BACKUP_SECRETS_MALFORMED",
                    "This backup's secrets section is not one this Kestor can read. Nothing was restored."};
        default:
            return {500, "BACKUP_SECRETS_ERROR", "Could not encrypt or decrypt the backup's secrets."};
    }
}

json backupSecretsErrorBody(BackupSecretsStatus status) {
    const auto e = backupSecretsError(status);
    return {{"error", e.message}, {"code", e.code}};
}

}  // namespace ostrel::backup
