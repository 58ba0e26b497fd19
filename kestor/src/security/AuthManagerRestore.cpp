// Accounts carried by a configuration backup: export with their stored
// password forms, and their return on a restore.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "security/AccountNames.h"
#include "security/AuthManager.h"
#include "security/PasswordHash.h"

namespace ostrel::security {

// The result contains the stored password forms, so it has to be handled with the same care as the
// user file.
std::vector<AccountRecord> AuthManager::exportAccounts() const {
    std::shared_lock lock(accountMutex_);
    std::vector<AccountRecord> out;
    out.reserve(users_.size());
    for (const auto& [name, user] : users_) out.push_back({user.username, user.role, user.passwordHash});
    // Sorting makes the order depend on the names alone and not on the map.
    std::ranges::sort(out, {}, &AccountRecord::username);
    return out;
}

// Creates a missing account, leaves an identical one untouched, and overwrites a differing one.
// The exclusive lock is kept through the save, so no other change can come between the checks and
// the write.
bool AuthManager::restoreAccount(const TokenClaims& caller, const std::string& username,
                                 const std::string& passwordHash, const std::string& role) {
    if (!isStoredPasswordForm(passwordHash)) return false;
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt("restoring an account")) return false;
    auto it = users_.find(username);
    if (it == users_.end()) {
        if (isReservedUserName(username) || accountNameTaken(username) ||
            federatedNames_.contains(lowerCaseName(username)) || !canAssignLocked(caller.role, role)) {
            spdlog::warn("[AuthManager] restore of account '{}' refused: reserved or taken name, or a role '{}' may "
                         "not assign",
                         platform::sanitizedForLog(username), platform::sanitizedForLog(caller.username));
            return false;
        }
        return addUserLocked(username, passwordHash, role);
    }
    // Answered before the permission checks and without a save, so restoring an unchanged account
    // revokes no tokens.
    if (it->second.role == role && it->second.passwordHash == passwordHash) return true;
    // The right to assign the role matters only if the role changes; the right to manage the
    // account is needed for a new password form as well.
    if (!roles_.contains(role) || !canManageLocked(caller.role, username) ||
        (it->second.role != role && !canAssignLocked(caller.role, role))) {
        spdlog::warn("[AuthManager] restore of account '{}' refused: '{}' may not manage it or assign '{}'",
                     platform::sanitizedForLog(username), platform::sanitizedForLog(caller.username),
                     platform::sanitizedForLog(role));
        return false;
    }
    const auto admins = std::ranges::count_if(users_, [](const auto& e) { return e.second.role == "Admin"; });
    // With one Admin left, that one must be this account, and demoting it would leave nobody in
    // the role. With two, the demotion goes through.
    if (it->second.role == "Admin" && role != "Admin" && admins < 2) {
        spdlog::warn("[AuthManager] restore refused to demote the last Admin account '{}'",
                     platform::sanitizedForLog(username));
        return false;
    }
    const UserRecord previous = it->second;
    it->second.role = role;
    it->second.passwordHash = passwordHash;
    // Makes rotateRefreshToken refuse each local chain of this account started up to this moment.
    it->second.tokensInvalidBefore = wallNow();
    if (!saveUsers()) {
        // Puts role, password form and cut-off back together, so memory agrees with what was last
        // saved.
        it->second = previous;
        return false;
    }
    // Raised only after the save, so a failed restore does not signal a revocation.
    revocationEpoch_.fetch_add(1);
    spdlog::info("[AuthManager] account '{}' restored from a backup (existing tokens revoked)",
                 platform::sanitizedForLog(username));
    return true;
}

}  // namespace ostrel::security
