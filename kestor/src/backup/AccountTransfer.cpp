#include "backup/AccountTransfer.h"

#include <algorithm>
#include <map>

#include "configapi/AccountConfig.h"
#include "security/AuthManager.h"
#include "security/PasswordHash.h"

namespace ostrel::backup {

namespace {

using nlohmann::json;
using security::Capability;

std::string accountText(const json& element, const char* key) {
    const auto it = element.find(key);
    return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void addOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

void exportAccounts(const security::AuthManager& auth, json& document, SecretTexts& hashes) {
    json users = json::array();
    for (auto& account : auth.exportAccounts()) {
        users.push_back({{"username", account.username}, {"role", account.role}, {"passwordHash", kHashedPlaceholder}});
        hashes.values[account.username] = std::move(account.passwordHash);
    }
    auto roles = auth.listRoles();
    std::ranges::sort(roles, {}, &std::pair<std::string, security::CapabilitySet>::first);
    json rolesJson = json::array();
    for (const auto& [name, caps] : roles) rolesJson.push_back(configapi::roleToJson(name, caps));
    document["users"] = std::move(users);
    document["roles"] = std::move(rolesJson);
}

std::variant<AccountPlan, AccountRefusal> planAccountRestore(const json& document, const security::AuthManager& auth,
                                                             const SecretTexts& openedHashes,
                                                             const api::TokenClaims& caller) {
    AccountPlan plan;
    std::map<std::string, security::CapabilitySet> rolesAfter;
    for (auto& [name, caps] : auth.listRoles()) rolesAfter[name] = caps;

    if (const auto roles = document.find("roles"); roles != document.end()) {
        if (!roles->is_array()) return AccountRefusal{400, "roles must be an array", {}};
        for (const auto& element : *roles) {
            const std::string name = element.is_object() ? accountText(element, "name") : std::string();
            if (name.empty()) return AccountRefusal{400, "roles: every role needs a name", {}};
            // The built-in administrator role is this gateway's own.
            if (name == "Admin") continue;
            if (configapi::isReservedRoleName(name)) return AccountRefusal{400, "roles: '" + name + "' is reserved", {}};
            security::CapabilitySet caps;
            std::string error;
            if (!configapi::parseCapabilityList(element.value("capabilities", json()), caps, error))
                return AccountRefusal{400, "roles: '" + name + "': " + error, {}};
            const auto current = rolesAfter.find(name);
            if (current != rolesAfter.end() && current->second == caps) continue;
            plan.roles.push_back({name, caps, current == rolesAfter.end()});
            rolesAfter[name] = caps;
        }
    }

    std::map<std::string, security::AccountRecord> current;
    for (auto& account : auth.exportAccounts()) current[account.username] = std::move(account);
    if (const auto users = document.find("users"); users != document.end()) {
        if (!users->is_array()) return AccountRefusal{400, "users must be an array", {}};
        for (const auto& element : *users) {
            const std::string username = element.is_object() ? accountText(element, "username") : std::string();
            if (username.empty()) return AccountRefusal{400, "users: every account needs a username", {}};
            std::string role = accountText(element, "role");
            if (role.empty()) role = "Viewer";
            std::string hash = accountText(element, "passwordHash");
            const auto known = current.find(username);
            if (hash == kHashedPlaceholder) {
                if (auto opened = openedHashes.values.find(username); opened != openedHashes.values.end())
                    hash = opened->second;
                else if (known != current.end())
                    hash = known->second.passwordHash;
                else
                    return AccountRefusal{400,
                                          "Cannot restore user '" + username +
                                              "': the backup carries a redacted password and this Kestor has no "
                                              "matching account to take the real one from.",
                                          {}};
            }
            if (!security::isStoredPasswordForm(hash))
                return AccountRefusal{400, "Cannot restore user '" + username +
                                               "': its password is not in a form this Kestor stores", {}};
            if (!rolesAfter.contains(role))
                return AccountRefusal{400, "Cannot restore user '" + username + "': its role '" + role +
                                               "' does not exist", {}};
            if (known != current.end() && known->second.role == role && known->second.passwordHash == hash) continue;
            plan.accounts.push_back({username, role, hash});
        }
    }

    // Nothing here may hand out more than the caller's own role holds.
    if (plan.roles.empty() && plan.accounts.empty()) return plan;
    const bool manages = auth.hasCapability(caller, Capability::UserManagement);
    for (const auto& role : plan.roles)
        if (!manages || !auth.canGrantCapabilities(caller, role.capabilities)) return AccountRefusal{403, {}, "roles"};
    for (const auto& account : plan.accounts) {
        const bool assignable = account.role == "Admin" ? caller.role == "Admin"
                                                        : auth.canGrantCapabilities(caller, rolesAfter[account.role]);
        if (!manages || !assignable || !auth.canManageUser(caller, account.username))
            return AccountRefusal{403, {}, "users"};
    }
    return plan;
}

void applyAccountPlan(const AccountPlan& plan, security::AuthManager& auth, const api::TokenClaims& caller,
                      std::vector<std::string>& failed) {
    for (const auto& role : plan.roles) {
        const bool ok = role.added ? auth.addRole(caller, role.name, role.capabilities)
                                   : auth.updateRole(caller, role.name, role.capabilities);
        if (!ok) addOnce(failed, "roles");
    }
    for (const auto& account : plan.accounts)
        if (!auth.restoreAccount(caller, account.username, account.passwordHash, account.role)) addOnce(failed, "users");
}

}  // namespace ostrel::backup
