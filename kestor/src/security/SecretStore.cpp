/*
 * Holds the signing secret and the named secrets in memory and mirrors them to one JSON file.
 * Construction either loads that file or generates a signing secret and writes a new one. Each
 * later change edits the map under the mutex, rewrites the whole file through save() and puts the
 * map back if that throws, so a change whose save failed is not kept in memory.
 */
#include "security/SecretStore.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/PrivateFiles.h"
#include "security/CryptoUtils.h"
#include "security/JwtSecret.h"
#include "platform/LogText.h"

namespace ostrel::security {

namespace fs = std::filesystem;
using json = nlohmann::json;

SecretsManager::SecretsManager(std::string path, platform::AtomicWriteHooks hooks)
    : path_(std::move(path)), hooks_(std::move(hooks)) {
    const fs::path p(path_);
    // A dangling link counts as existing: loading it fails loudly instead of
    // silently replacing whatever it should point at.
    if (fs::exists(fs::symlink_status(p))) load();
    else generateJwtSecret();
}

// Reads and checks everything into locals and assigns the members last, so a refused file leaves
// them untouched.
void SecretsManager::load() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw std::runtime_error("[SecretsManager] cannot read secrets file: " + path_);
    json doc;
    try {
        // The last two arguments make the parser throw on bad input and treat comments in the file
        // as errors.
        doc = json::parse(in, nullptr, true, false);
    } catch (const json::exception& e) {
        throw std::runtime_error("[SecretsManager] malformed secrets file '" + path_ + "': " + e.what());
    }
    // The order of the tests matters: operator[] on this non-const document would insert a null
    // member for a missing key and throw on an array.
    if (!doc.is_object() || !doc.contains("jwtSecret") || !doc["jwtSecret"].is_string())
        throw std::runtime_error("[SecretsManager] secrets file missing 'jwtSecret' field");
    std::string jwt = doc["jwtSecret"].get<std::string>();
    if (jwt.empty()) throw std::runtime_error("[SecretsManager] jwtSecret in secrets file is empty");

    std::map<std::string, std::string, std::less<>> loaded;
    // An absent member means no named secrets; a present one that is not an object, null included,
    // is an error.
    if (doc.contains("secrets")) {
        const json& s = doc["secrets"];
        if (!s.is_object())
            throw std::runtime_error(std::string("[SecretsManager] '") + "secrets" +
                                     "' in the secrets file must be an object");
        for (const auto& [name, value] : s.items()) {
            if (!value.is_string())
                throw std::runtime_error("[SecretsManager] secret '" + name + "' is not a string");
            loaded.emplace(name, value.get<std::string>());
        }
    }
    // A short secret lets anyone who guesses it sign tokens; the rule for the
    // environment's override holds for the file too.
    if (auto problem = validateJwtSecret(jwt)) {
        throw std::runtime_error("[SecretsManager] the JWT signing secret in '" + path_ + "' is too short: " +
                                 *problem + ". Put at least " + std::to_string(kMinJwtSecretBytes) +
                                 " random bytes there (`openssl rand -hex 32`), or remove the file to have a new "
                                 "secret generated (everyone then signs in again).");
    }
    // Reached only once the content has been accepted; a file refused above is left as it was.
    platform::tightenLooseFile(path_);
    {
        std::lock_guard lock(mutex_);
        jwtSecret_ = std::move(jwt);
        secrets_ = std::move(loaded);
        if (!secrets_.empty())
            spdlog::info("[SecretsManager] loaded {} named secret(s) from '{}'.", secrets_.size(), path_);
    }
    spdlog::info("[SecretsManager] loaded JWT signing secret from '{}'.", path_);
}

void SecretsManager::generateJwtSecret() {
    std::string secret;
    try {
        secret = CryptoUtils::randomBytes(32);
    } catch (const std::exception&) {
        throw std::runtime_error("[SecretsManager] RAND_bytes failed — cannot generate JWT secret");
    }
    const fs::path parent = fs::path(path_).parent_path();
    // A bare file name has an empty parent path and needs no folder.
    if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
    {
        std::lock_guard lock(mutex_);
        // save() writes from the members, so the secret has to be in place before the call.
        jwtSecret_ = secret;
        try {
            save();
        } catch (const std::exception& e) {
            spdlog::critical(
                "[SecretsManager] cannot write the newly generated JWT signing secret to '{}': {}. Fix the "
                "permissions of its directory; no unrestricted fallback file is written.",
                path_, platform::sanitizedForLog(e.what()));
            // A secret held only in memory would be lost at the next start, and the tokens signed
            // with it would stop verifying, so construction fails instead.
            throw std::runtime_error("[SecretsManager] cannot write '" + path_ + "': " + e.what());
        }
    }
    spdlog::info("[SecretsManager] generated new JWT signing secret → '{}'.", path_);
    spdlog::warn("[SecretsManager] '{}' contains the JWT signing key — protect this file from other users.", path_);
}

// Writes the whole document from the members as they stand, so callers change them first. It must
// not lock mutex_ itself: the callers hold it, and a std::mutex cannot be locked twice by one
// thread.
void SecretsManager::save() {
    json doc = json::object();
    doc["jwtSecret"] = jwtSecret_;
    if (!secrets_.empty()) {
        json s = json::object();
        for (const auto& [name, value] : secrets_) s[name] = value;
        doc["secrets"] = std::move(s);
    }
    // The strict handler throws on text that is not valid UTF-8. That happens before the file is
    // touched, and put, putAll and remove then undo their change.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::strict);
    // The owner-only mode is confirmed on the temporary file before the
    // rename, so a failed check never leaves the new content on disk.
    platform::writeFileAtomic(path_, text, true, hooks_);
}

// The value is copied under the lock, so a later put or remove cannot change what the caller
// holds.
std::optional<std::string> SecretsManager::get(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(name);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
}

void SecretsManager::put(std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    const std::string key(name);
    // Stays empty when the name is new, which tells the undo to erase the entry instead of
    // restoring it. A stored empty value still counts as a previous one.
    std::optional<std::string> previous;
    if (auto it = secrets_.find(key); it != secrets_.end()) previous = it->second;
    secrets_[key] = std::string(value);
    try {
        save();
    } catch (...) {
        if (previous) secrets_[key] = *previous;
        else secrets_.erase(key);
        throw;
    }
    spdlog::info("[SecretsManager] stored secret '{}'.", platform::sanitizedForLog(key));
}

void SecretsManager::putAll(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::lock_guard lock(mutex_);
    // Entries may replace existing names or repeat one another, so the undo restores a copy of the
    // whole map. For a repeated name the last entry wins.
    const auto before = secrets_;
    for (const auto& [name, value] : entries) secrets_[name] = value;
    try {
        save();
    } catch (...) {
        secrets_ = before;
        throw;
    }
    // Logged only after the save succeeded, and by name alone; the values stay out of the log.
    for (const auto& [name, value] : entries)
        spdlog::info("[SecretsManager] stored secret '{}'.", platform::sanitizedForLog(name));
}

void SecretsManager::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(name);
    // An unknown name is not an error, and the file is not rewritten for it.
    if (it == secrets_.end()) return;
    // Key and value are taken out before erase() invalidates the iterator, because the undo and
    // the log line need them.
    const std::string key = it->first;
    std::string value = std::move(it->second);
    secrets_.erase(it);
    try {
        save();
    } catch (...) {
        // Cannot meet an existing entry: the key was erased under this same lock.
        secrets_.emplace(key, std::move(value));
        throw;
    }
    spdlog::info("[SecretsManager] removed secret '{}'.", platform::sanitizedForLog(key));
}

// Names come in the map's sorted order, as a snapshot that later changes do not affect.
std::vector<std::string> SecretsManager::listNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(secrets_.size());
    for (const auto& [name, value] : secrets_) names.push_back(name);
    return names;
}

}  // namespace ostrel::security
