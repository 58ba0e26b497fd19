#pragma once
// The gateway's secret store over the data directory's ostrel_secrets.json:
// the access-token signing secret and any number of named secrets.
//
// File: {"jwtSecret": "<text>", "secrets": {"<name>": "<value>", ...}}, the
// "secrets" member only while at least one named secret exists. Every write
// is atomic and owner-only (mode 0600, confirmed before the rename).

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/AtomicFile.h"
#include "security/ISecretStore.h"

namespace ostrel::security {

class SecretsManager final : public ISecretStore {
public:
    // Loads the file when it exists, else generates a new signing secret
    // (32 random bytes as 64 hex characters) and writes a file holding only
    // it, creating missing folders. Every failure throws std::runtime_error
    // (or a filesystem error for the existence query); there is no partly
    // built store. `hooks` are the atomic-write seams for tests.
    explicit SecretsManager(std::string path, platform::AtomicWriteHooks hooks = {});
    ~SecretsManager() override = default;

    std::optional<std::string> get(std::string_view name) const override;
    void put(std::string_view name, std::string_view value) override;
    // One rewrite of the file for all of them.
    void putAll(const std::vector<std::pair<std::string, std::string>>& entries) override;
    void remove(std::string_view name) override;
    std::vector<std::string> listNames() const override;

    // The access-token signing secret; never changes after construction.
    const std::string& jwtSecret() const { return jwtSecret_; }

private:
    void load();
    void generateJwtSecret();
    void save();  // mutex held

    std::string jwtSecret_;
    std::map<std::string, std::string, std::less<>> secrets_;
    std::string path_;
    platform::AtomicWriteHooks hooks_;
    mutable std::mutex mutex_;
};

}  // namespace ostrel::security
