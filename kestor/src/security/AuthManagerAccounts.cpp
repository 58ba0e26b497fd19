// Roles, capabilities and account administration.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "security/AccountNames.h"
#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "security/ISecretStore.h"
#include "security/PasswordHash.h"
#include "platform/LogText.h"

namespace ostrel::security {

namespace {

// Answers questions about roles, accounts and single sign-on names, and changes them, on in-memory
// maps guarded by accountMutex_. Queries take the lock shared and return copies or plain values;
// changes take it exclusively. Methods ending in Locked, and accountNameTaken, take no lock
// themselves and rely on the caller holding it. Apart from importUser, a change follows one path:
// refuse if the users file is corrupt, check the caller and the names, edit the map, call
// saveUsers, and undo the edit if saving fails. Epoch counters advance after a successful save,
// for role edits and for changes that invalidate a user's tokens.
constexpr const char* kAdmin = "Admin";
// Upper bound on distinct folded single sign-on names. registerFederatedUser tests it before
// inserting, so the 10,000th name is still accepted and the next new one is refused, while names
// already recorded keep working.
constexpr std::size_t kMaxFederatedNames = 10'000;

// True when the set still holds all three capabilities the Admin role may not lose. updateRole
// applies it to that role alone; other roles may drop any of them.
bool keepsCoreFlags(const CapabilitySet& set) {
    return set.contains(Capability::KestorConfig) && set.contains(Capability::UserManagement) &&
           set.contains(Capability::AuditLogAccess);
}

}  // namespace

// ---- Queries ----

bool AuthManager::hasCapability(const TokenClaims& claims, Capability capability) const {
    // Looks the role up at call time instead of relying on capabilities carried in the claims, so
    // an edited role takes effect for claims that were issued earlier.
    return roleHasCapability(claims.role, capability);
}

// A role name missing from the map yields false, so claims naming a deleted role hold no
// capability.
bool AuthManager::roleHasCapability(std::string_view role, Capability capability) const {
    std::shared_lock lock(accountMutex_);
    auto it = roles_.find(std::string(role));
    return it != roles_.end() && it->second.contains(capability);
}

bool AuthManager::roleExists(std::string_view role) const {
    std::shared_lock lock(accountMutex_);
    return roles_.contains(std::string(role));
}

// An empty optional means the role doesn't exist, whereas an existing role without rights returns
// an empty set. The set is a copy, so it stays usable after the lock is released but doesn't
// follow later edits.
std::optional<CapabilitySet> AuthManager::roleCapabilities(std::string_view role) const {
    std::shared_lock lock(accountMutex_);
    auto it = roles_.find(std::string(role));
    if (it == roles_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, CapabilitySet>> AuthManager::listRoles() const {
    std::shared_lock lock(accountMutex_);
    return {roles_.begin(), roles_.end()};
}

std::vector<UserSummary> AuthManager::listUsers() const {
    std::shared_lock lock(accountMutex_);
    std::vector<UserSummary> out;
    out.reserve(users_.size());
    // The two-step map is keyed by the same exact-case name as the user map, so membership there
    // is what marks an account as enrolled.
    for (const auto& [name, user] : users_) out.push_back({user.username, user.role, twoStep_.contains(name)});
    return out;
}

std::optional<std::string> AuthManager::accountRole(std::string_view username) const {
    std::shared_lock lock(accountMutex_);
    const auto it = users_.find(std::string(username));
    if (it == users_.end()) return std::nullopt;
    return it->second.role;
}

// Names are stored folded to lower case, so the argument must be folded too; a lookup with the raw
// spelling would miss "Anna" when "anna" is recorded.
bool AuthManager::isFederatedUser(std::string_view username) const {
    std::shared_lock lock(accountMutex_);
    return federatedNames_.contains(lowerCaseName(username));
}

// Returns nothing for an unknown account, which callers can tell apart from a known account that
// has not enrolled. Local account names are matched here with exact case.
std::optional<TwoStepStatus> AuthManager::twoStepStatus(std::string_view username) const {
    std::shared_lock lock(accountMutex_);
    const std::string name(username);
    if (!users_.contains(name)) return std::nullopt;
    TwoStepStatus status;
    if (auto it = twoStep_.find(name); it != twoStep_.end()) {
        status.enrolled = true;
        status.enrolledAtMs = it->second.enrolledAtMs;
        status.recoveryCodesLeft = it->second.recoveryHashes.size();
    }
    // The requirement is one setting for local accounts, not a per-user value, so it is reported
    // even for a user without a two-step record.
    status.required = requireForLocalAccounts_.load();
    return status;
}

// ---- Permission checks ----

bool AuthManager::canGrantLocked(const std::string& callerRole, const CapabilitySet& capabilities) const {
    auto it = roles_.find(callerRole);
    if (it == roles_.end()) return capabilities.empty();
    return std::ranges::all_of(capabilities, [&](Capability c) { return it->second.contains(c); });
}

// Assigning a role counts as granting all its capabilities, so the subset test of canGrantLocked
// decides. An unknown target role is refused.
bool AuthManager::canAssignLocked(const std::string& callerRole, std::string_view role) const {
    auto target = roles_.find(std::string(role));
    if (target == roles_.end()) return false;
    // Admin is protected by name as well as by content: a custom role with the very same
    // capabilities would pass the subset test, yet it still can't hand out Admin.
    if (role == kAdmin && callerRole != kAdmin) return false;
    return canGrantLocked(callerRole, target->second);
}

// A caller may manage an account if they could assign the role it holds, which keeps lower roles
// from touching higher ones. An unknown user passes, so existence has to be checked separately, as
// removeUser and updateUser do first. An account whose role is missing from the map also passes,
// since there are no capabilities to compare.
bool AuthManager::canManageLocked(const std::string& callerRole, std::string_view username) const {
    auto user = users_.find(std::string(username));
    if (user == users_.end()) return true;
    if (!roles_.contains(user->second.role)) return true;
    return canAssignLocked(callerRole, user->second.role);
}

bool AuthManager::canGrantCapabilities(const TokenClaims& caller, const CapabilitySet& capabilities) const {
    std::shared_lock lock(accountMutex_);
    return canGrantLocked(caller.role, capabilities);
}

bool AuthManager::canAssignRole(const TokenClaims& caller, std::string_view role) const {
    std::shared_lock lock(accountMutex_);
    return canAssignLocked(caller.role, role);
}

bool AuthManager::canManageUser(const TokenClaims& caller, std::string_view username) const {
    std::shared_lock lock(accountMutex_);
    return canManageLocked(caller.role, username);
}

// ---- Name and password rules ----

bool AuthManager::accountNameTaken(std::string_view username) const {
    const std::string folded = lowerCaseName(username);
    return std::ranges::any_of(users_, [&](const auto& entry) { return lowerCaseName(entry.first) == folded; });
}

// Returns a message for the user, or nothing when the name is free. The answer can go stale once
// the lock is released, so addUserLocked repeats both name checks under the exclusive lock.
std::optional<std::string> AuthManager::validateNewAccountName(std::string_view username) const {
    std::shared_lock lock(accountMutex_);
    if (accountNameTaken(username))
        return "An account with that name already exists (account names are not case-sensitive).";
    if (federatedNames_.contains(lowerCaseName(username)))
        return "That name belongs to a single sign-on (SSO) user. Choose a different name.";
    return std::nullopt;
}

// Returns the reason for refusal, or nothing when the length suffices. The minimum is read once,
// so the test and the message show the same number even if the setting changes meanwhile.
std::optional<std::string> AuthManager::validatePassword(std::string_view password) const {
    const unsigned min = minPasswordLength_.load();
    if (password.size() >= min) return std::nullopt;
    return "The password must be at least " + std::to_string(min) + " characters.";
}

// Keeps the minimum between 1 and 128: a setting of 0 becomes 1, so an empty password never meets
// it, and 500 becomes 128.
void AuthManager::setMinPasswordLength(unsigned length) { minPasswordLength_.store(std::clamp(length, 1u, 128u)); }

// ---- Role changes ----

bool AuthManager::addRole(const TokenClaims& caller, const std::string& role, const CapabilitySet& capabilities) {
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt("adding a role")) return false;
    if (role.empty() || roles_.contains(role)) {
        spdlog::warn("[AuthManager] addRole rejected — empty or duplicate name '{}'", platform::sanitizedForLog(role));
        return false;
    }
    // Checked under the same exclusive lock as the insertion, so the caller's role can't be edited
    // between the test and the change.
    if (!canGrantLocked(caller.role, capabilities)) {
        spdlog::warn("[AuthManager] addRole('{}') refused: '{}' may not grant rights their own role lacks",
                     platform::sanitizedForLog(role), platform::sanitizedForLog(caller.username));
        return false;
    }
    roles_[role] = capabilities;
    // The map must match what is stored, so a role that could not be saved is taken out again and
    // the epoch stays put.
    if (!saveUsers()) {
        roles_.erase(role);
        return false;
    }
    roleEpoch_.fetch_add(1);
    spdlog::info("[AuthManager] added role '{}' ({} capabilities)", platform::sanitizedForLog(role),
                 capabilities.size());
    return true;
}

// Replaces the whole capability set; capabilities left out of the argument are lost. Users holding
// the role are not touched, as they refer to it by name.
bool AuthManager::updateRole(const TokenClaims& caller, const std::string& role, const CapabilitySet& capabilities) {
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt("updating a role")) return false;
    auto it = roles_.find(role);
    if (it == roles_.end()) return false;
    // Comes before the grant check because it holds for every caller, Admin included: otherwise an
    // administrator could remove the rights needed to manage accounts and settings.
    if (role == kAdmin && !keepsCoreFlags(capabilities)) {
        spdlog::warn("[AuthManager] refused to strip core flags from protected '{}' role",
                     platform::sanitizedForLog(role));
        return false;
    }
    if (!canGrantLocked(caller.role, capabilities)) {
        spdlog::warn("[AuthManager] updateRole('{}') refused: '{}' may not grant rights their own role lacks",
                     platform::sanitizedForLog(role), platform::sanitizedForLog(caller.username));
        return false;
    }
    // Puts the new set in place and keeps the old one in a single step, so a failed save can
    // restore it.
    CapabilitySet previous = std::exchange(it->second, capabilities);
    if (!saveUsers()) {
        roles_[role] = std::move(previous);
        return false;
    }
    roleEpoch_.fetch_add(1);
    spdlog::info("[AuthManager] updated role '{}' ({} capabilities)", platform::sanitizedForLog(role),
                 capabilities.size());
    return true;
}

// Refuses Admin, unknown roles and roles still in use. The caller's claims are not consulted here,
// so the decision rests on the role's own state.
bool AuthManager::deleteRole(const TokenClaims& /*caller*/, const std::string& role) {
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt("deleting a role")) return false;
    if (role == kAdmin) {
        spdlog::warn("[AuthManager] refused to delete the protected Admin role");
        return false;
    }
    auto it = roles_.find(role);
    if (it == roles_.end()) return false;
    // Accounts store the role by name, so deleting one in use would leave them pointing at nothing
    // and roleHasCapability would answer false for them.
    if (std::ranges::any_of(users_, [&](const auto& entry) { return entry.second.role == role; })) {
        spdlog::warn("[AuthManager] refused to delete role '{}' — users still assigned",
                     platform::sanitizedForLog(role));
        return false;
    }
    // Must be moved out before the erase, which destroys the entry; the rollback below needs the
    // set.
    CapabilitySet previous = std::move(it->second);
    roles_.erase(it);
    if (!saveUsers()) {
        roles_[role] = std::move(previous);
        return false;
    }
    roleEpoch_.fetch_add(1);
    spdlog::info("[AuthManager] deleted role '{}'", platform::sanitizedForLog(role));
    return true;
}

// ---- Account changes ----

bool AuthManager::addUser(const TokenClaims& caller, const std::string& username, std::string_view password,
                          const std::string& role) {
    // Computed before taking the lock, as in updateUser, so the slow hashing doesn't hold up other
    // users of the lock. The work is spent even when the request is then refused.
    const std::string hash = hashPassword(password);
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt("adding a user")) return false;
    // An unknown role skips this test on purpose of order: addUserLocked rejects it later with a
    // message naming the real cause instead of a missing permission.
    if (roles_.contains(role) && !canAssignLocked(caller.role, role)) {
        spdlog::warn("[AuthManager] addUser('{}') refused: '{}' may not assign role '{}'",
                     platform::sanitizedForLog(username), platform::sanitizedForLog(caller.username),
                     platform::sanitizedForLog(role));
        return false;
    }
    return addUserLocked(username, hash, role);
}

// Creates an account without a caller to check, which is why it works only while there are no
// accounts at all.
bool AuthManager::addFirstUser(const std::string& username, std::string_view password, const std::string& role) {
    const std::string hash = hashPassword(password);
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt("adding a user")) return false;
    // The emptiness test and the insertion share one exclusive lock, so of two simultaneous calls
    // at most one can create the first account.
    if (!users_.empty()) {
        spdlog::warn("[AuthManager] first-user creation refused: accounts already exist");
        return false;
    }
    return addUserLocked(username, hash, role);
}

// Shared last step of addUser and addFirstUser. Expects the exclusive lock, a finished hash and
// permission already settled; it checks names and role, inserts, and saves.
bool AuthManager::addUserLocked(const std::string& username, const std::string& hash, const std::string& role) {
    if (users_.contains(username) || accountNameTaken(username)) {
        spdlog::warn("[AuthManager] user '{}' already exists", platform::sanitizedForLog(username));
        return false;
    }
    if (federatedNames_.contains(lowerCaseName(username))) {
        spdlog::warn("[AuthManager] addUser('{}') refused: an SSO user signs in under that name",
                     platform::sanitizedForLog(username));
        return false;
    }
    if (!roles_.contains(role)) {
        spdlog::warn("[AuthManager] addUser('{}') refers to unknown role '{}'", platform::sanitizedForLog(username),
                     platform::sanitizedForLog(role));
        return false;
    }
    users_[username] = UserRecord{username, hash, role, 0, CryptoUtils::randomBytes(16)};
    if (!saveUsers()) {
        users_.erase(username);
        return false;
    }
    spdlog::info("[AuthManager] added user '{}' with role '{}'", platform::sanitizedForLog(username),
                 platform::sanitizedForLog(role));
    return true;
}

// Takes a ready hash, not a password, and changes memory only: nothing is written until a later
// saveUsers. The role is stored without checking that it exists, and no caller permission is
// tested.
bool AuthManager::importUser(const std::string& username, const std::string& passwordHash, const std::string& role) {
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt("importing a user")) return false;
    if (users_.contains(username)) return false;
    if (isReservedUserName(username) || accountNameTaken(username) ||
        federatedNames_.contains(lowerCaseName(username))) {
        spdlog::warn(
            "[AuthManager] import of user '{}' skipped: reserved name or a name already in use (names are not "
            "case-sensitive)",
            platform::sanitizedForLog(username));
        return false;
    }
    users_[username] = UserRecord{username, passwordHash, role, 0, CryptoUtils::randomBytes(16)};
    return true;
}

// Works in stages: the account and its refresh records go under accountMutex_, pending two-step
// state under twoStepMutex_, then the stored secret and the refresh file with neither lock held by
// this method. The two locks are never held together here.
bool AuthManager::removeUser(const TokenClaims& caller, const std::string& username) {
    std::optional<std::string> secretName;
    {
        std::unique_lock lock(accountMutex_);
        if (refuseWhileCorrupt("removing a user")) return false;
        auto it = users_.find(username);
        if (it == users_.end()) {
            spdlog::warn("[AuthManager] removeUser called for unknown user '{}'", platform::sanitizedForLog(username));
            return false;
        }
        if (!canManageLocked(caller.role, username)) {
            spdlog::warn("[AuthManager] removeUser('{}') refused: '{}' may not manage that account",
                         platform::sanitizedForLog(username), platform::sanitizedForLog(caller.username));
            return false;
        }
        // The count includes the account being removed, so 1 means it is the last administrator
        // and is refused, while 2 leaves one behind.
        const auto admins = std::ranges::count_if(users_, [](const auto& e) { return e.second.role == kAdmin; });
        if (it->second.role == kAdmin && admins < 2) {
            spdlog::warn("[AuthManager] refused to delete last Admin user '{}'", platform::sanitizedForLog(username));
            return false;
        }
        // Taken out before saving so that account and enrolment disappear in the same write, and
        // kept here so both can be put back if that write fails.
        std::optional<TwoStepRecord> twoStep;
        if (auto t = twoStep_.find(username); t != twoStep_.end()) {
            twoStep = std::move(t->second);
            twoStep_.erase(t);
        }
        UserRecord removed = std::move(it->second);
        users_.erase(it);
        if (!saveUsers()) {
            users_[username] = std::move(removed);
            if (twoStep) twoStep_[username] = std::move(*twoStep);
            return false;
        }
        // Only the name is carried out of the locked block. Erasing the secret before the save
        // succeeded could leave a restored account whose two-step secret is gone.
        if (twoStep && !twoStep->secretName.empty()) secretName = twoStep->secretName;
        // Records from "oidc" sign-ins are kept even under the same username, because they don't
        // belong to the local account being removed.
        std::erase_if(refreshRecords_, [&](const auto& e) {
            return e.second.username == username && e.second.authSource != "oidc";
        });
        revocationEpoch_.fetch_add(1);
        spdlog::info("[AuthManager] removed user '{}'", platform::sanitizedForLog(username));
    }
    {
        // Drops half-finished enrolments and open challenges, so a sign-in begun before the
        // removal can't continue with them.
        std::lock_guard lock(twoStepMutex_);
        pendingEnrollments_.erase(username);
        std::erase_if(challenges_, [&](const auto& e) { return e.second.username == username; });
    }
    // The store may be absent, and a standard exception from it is only logged: the account is
    // already gone from the saved file, so the removal still counts as successful.
    if (ISecretStore* store = secretStore_.load(); store && secretName) {
        try {
            store->remove(*secretName);
        } catch (const std::exception& e) {
            spdlog::warn("[AuthManager] the two-step secret of removed user '{}' could not be erased: {}",
                         platform::sanitizedForLog(username), platform::sanitizedForLog(e.what()));
        }
    }
    saveRefreshStore();
    return true;
}

bool AuthManager::updateUserRole(const TokenClaims& caller, const std::string& username, const std::string& role) {
    return updateUser(caller, username, role, std::nullopt);
}

bool AuthManager::changePassword(const TokenClaims& caller, const std::string& username,
                                 std::string_view newPassword) {
    return updateUser(caller, username, std::nullopt, newPassword);
}

// Common path for role and password changes; an empty optional leaves that part alone. Both parts
// are checked before either is applied and are saved together, so a refusal or failed save changes
// nothing.
bool AuthManager::updateUser(const TokenClaims& caller, const std::string& username,
                             const std::optional<std::string>& role, std::optional<std::string_view> newPassword) {
    // Hashed before the lock: it takes long, and every sign-in waits for the lock.
    const std::optional<std::string> hash =
        newPassword ? std::optional<std::string>(hashPassword(*newPassword)) : std::nullopt;
    std::unique_lock lock(accountMutex_);
    if (refuseWhileCorrupt(newPassword ? "changing a password" : "changing a user's role")) return false;
    auto it = users_.find(username);
    if (it == users_.end()) return false;
    if (role && !roles_.contains(*role)) {
        spdlog::warn("[AuthManager] updateUserRole('{}') to unknown role '{}'", platform::sanitizedForLog(username),
                     platform::sanitizedForLog(*role));
        return false;
    }
    const bool roleMoves = role && it->second.role != *role;
    // Setting the role the user already has, without a new password, succeeds without a write and
    // without revoking tokens.
    if (!roleMoves && !hash) return true;
    // A role move needs rights over both ends: the caller must be able to manage the account as it
    // is now and to assign the new role. Testing only the new role would let a lower role demote a
    // higher one.
    if (roleMoves && (!canManageLocked(caller.role, username) || !canAssignLocked(caller.role, *role))) {
        spdlog::warn("[AuthManager] updateUserRole('{}') refused: '{}' may not manage that account or assign '{}'",
                     platform::sanitizedForLog(username), platform::sanitizedForLog(caller.username),
                     platform::sanitizedForLog(*role));
        return false;
    }
    if (hash && !canManageLocked(caller.role, username)) {
        spdlog::warn("[AuthManager] changePassword('{}') refused: '{}' may not manage that account",
                     platform::sanitizedForLog(username), platform::sanitizedForLog(caller.username));
        return false;
    }
    // Applies only when the role really leaves Admin. The count is taken before the change, so
    // with one administrator the move is refused and with two it goes ahead.
    if (roleMoves && it->second.role == kAdmin && *role != kAdmin &&
        std::ranges::count_if(users_, [](const auto& e) { return e.second.role == kAdmin; }) < 2) {
        spdlog::warn("[AuthManager] refused to demote last Admin user '{}'", platform::sanitizedForLog(username));
        return false;
    }
    // A full copy, since role, hash and token cutoff may all change and have to return together if
    // saving fails.
    const UserRecord previous = it->second;
    if (roleMoves) it->second.role = *role;
    if (hash) it->second.passwordHash = *hash;
    // Set for a password change as well as a role move, so tokens issued under the old password or
    // role stop being accepted. It is part of the saved record and thus outlives a restart.
    it->second.tokensInvalidBefore = wallNow();
    if (!saveUsers()) {
        it->second = previous;
        return false;
    }
    revocationEpoch_.fetch_add(1);
    if (roleMoves)
        spdlog::info("[AuthManager] role updated for user '{}' -> '{}' (existing tokens revoked)",
                     platform::sanitizedForLog(username), platform::sanitizedForLog(*role));
    if (hash)
        spdlog::info("[AuthManager] password changed for user '{}' (existing tokens revoked)",
                     platform::sanitizedForLog(username));
    return true;
}

// Reserves a single sign-on name so no local account can take it, and succeeds again for a name
// already recorded. An empty name, or one matching a local account in any case, gives nameTaken; a
// full list or failed write gives notRecorded.
std::expected<void, AuthManager::FederatedNameRefusal> AuthManager::registerFederatedUser(const std::string& name) {
    if (name.empty()) return std::unexpected(FederatedNameRefusal::nameTaken);
    const std::string folded = lowerCaseName(name);
    {
        // Returning users are answered under the shared lock, so repeated sign-ins neither block
        // readers nor write the file.
        std::shared_lock lock(accountMutex_);
        if (accountNameTaken(name)) return std::unexpected(FederatedNameRefusal::nameTaken);
        if (federatedNames_.contains(folded)) return {};
    }
    std::unique_lock lock(accountMutex_);
    // Both tests run again because the shared lock was released before the exclusive one was
    // taken; in between, another thread may have added a local account or recorded this same name.
    if (accountNameTaken(name)) return std::unexpected(FederatedNameRefusal::nameTaken);
    if (federatedNames_.contains(folded)) return {};
    if (federatedNames_.size() >= kMaxFederatedNames) {
        spdlog::error("[AuthManager] SSO user '{}' refused: {} single sign-on names are recorded already.",
                      platform::sanitizedForLog(name), kMaxFederatedNames);
        return std::unexpected(FederatedNameRefusal::notRecorded);
    }
    federatedNames_.insert(folded);
    // A corrupt users file refuses every local account change as well, so the
    // name held in memory keeps it from local accounts until the restart.
    if (!saveUsers() && !usersFileCorrupt_) {
        federatedNames_.erase(folded);
        spdlog::error("[AuthManager] SSO user '{}' refused: the name could not be recorded in the users file.",
                      platform::sanitizedForLog(name));
        return std::unexpected(FederatedNameRefusal::notRecorded);
    }
    return {};
}

}  // namespace ostrel::security
