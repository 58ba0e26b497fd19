#pragma once
// The gateway's local accounts and roles in a backup: written as "users"
// (password forms replaced by "<hashed>") and "roles", the forms themselves
// only in the sections that carry secrets; brought back into the account
// manager by a restore, bounded by the caller's own rights.

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/BackupSecrets.h"
#include "security/Capability.h"

namespace ostrel::security {
class AuthManager;
}

namespace ostrel::backup {

inline constexpr const char* kHashedPlaceholder = "<hashed>";

// Sets "users" and "roles" of the backup document from the account manager;
// `hashes` receives user name -> stored password form.
void exportAccounts(const security::AuthManager& auth, nlohmann::json& document, SecretTexts& hashes);

struct AccountPlan {
    struct Role {
        std::string name;
        security::CapabilitySet capabilities;
        bool added = false;
    };
    struct Account {
        std::string username;
        std::string role;
        std::string passwordHash;
    };
    std::vector<Role> roles;        // roles to add or change
    std::vector<Account> accounts;  // accounts to add or change
};

struct AccountRefusal {
    int status = 400;
    std::string message;     // without ". Nothing was restored." where the caller adds it
    std::string ceilingKey;  // "users" or "roles" for a 403
};

// What a restore of the document's "users" and "roles" would change. Each
// "<hashed>" account takes the form from `openedHashes`, else the account of
// that name on this gateway; without either the restore is refused.
std::variant<AccountPlan, AccountRefusal> planAccountRestore(const nlohmann::json& document,
                                                             const security::AuthManager& auth,
                                                             const SecretTexts& openedHashes,
                                                             const api::TokenClaims& caller);
// Roles first, then accounts; each one that is refused adds its area ("roles", "users") to `failed` once.
void applyAccountPlan(const AccountPlan& plan, security::AuthManager& auth, const api::TokenClaims& caller,
                      std::vector<std::string>& failed);

}  // namespace ostrel::backup
