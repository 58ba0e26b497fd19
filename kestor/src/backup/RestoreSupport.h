#pragma once
// Small operations the restore relies on: wiping the posted secrets, views of
// sections that decide whether a restart is needed, the re-entry test of a
// secret reference and the guarded live apply.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/RestartSections.h"

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::backup {

// Wipes two texts the restore handler owns (its copy of the body and the
// passphrase) when it goes away, however the handler returns.
class RestoreSecretWiper {
public:
    RestoreSecretWiper(std::string& body, std::string& passphrase) : body_(body), passphrase_(passphrase) {}
    ~RestoreSecretWiper() { wipe(); }
    RestoreSecretWiper(const RestoreSecretWiper&) = delete;
    RestoreSecretWiper& operator=(const RestoreSecretWiper&) = delete;
    void wipe();

private:
    std::string& body_;
    std::string& passphrase_;
};

// A copy of the member when both are objects, else an empty object.
nlohmann::json objectMemberOrEmpty(const nlohmann::json& value, const char* key);
bool hasMember(const nlohmann::json& value, const char* key);
using config::historianRestartView;
using config::kestorSection;
// A secret reference whose store entry is missing or empty.
bool secretNeedsReentry(const nlohmann::json& value, const security::ISecretStore* store);
// Runs one live step; a failure (false or a standard exception) of a step that counts adds its label.
void applyLiveAfterRestore(std::vector<std::string>& failed, const std::string& label, bool counts,
                           const std::function<bool()>& apply);

}  // namespace ostrel::backup
