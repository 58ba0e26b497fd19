#pragma once
// The one object of the gateway that knows who may sign in and what each
// person may do: local accounts, roles and their capabilities, two-step
// records, single sign-on names, the sign-in throttle, access-token
// revocation and refresh-token chains.
//
// Lock order: refresh file lock, then the account lock (shared); the account
// lock, the throttle mutex and the two-step state mutex are never held two
// at a time; no password is hashed under any of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/AtomicFile.h"
#include "security/AuthClocks.h"
#include "security/Capability.h"
#include "security/LockoutPolicy.h"
#include "security/RefreshTokens.h"
#include "security/SignInResult.h"
#include "security/UsersFile.h"
#include "security/VerifiedTokenCache.h"

namespace ostrel::security {

class ISecretStore;

struct UserSummary {
    std::string username;
    std::string role;
    bool twoStepEnrolled = false;
};

// A local account as stored, password form included (for sealed backups only).
struct AccountRecord {
    std::string username;
    std::string role;
    std::string passwordHash;
};

struct TwoStepStatus {
    bool enrolled = false;
    std::int64_t enrolledAtMs = 0;
    std::size_t recoveryCodesLeft = 0;
    bool required = false;
};

// Test seams: clocks and the atomic-write hooks of every file the manager writes.
struct AuthSeams {
    AuthClocks clocks;
    platform::AtomicWriteHooks writeHooks;
};

class AuthManager : public api::ITokenVerifier {
public:
    // Loads the users file (empty path = memory only) and the refresh store
    // (empty path = none). Throws std::invalid_argument for an empty secret.
    AuthManager(std::string jwtSecret, std::chrono::seconds accessTokenLifetime, std::string usersPath,
                std::chrono::seconds refreshChainCap, std::string refreshStorePath, AuthSeams seams = {});
    ~AuthManager() override;
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    // ---- Account store lifecycle ----
    bool usersFileCorrupt() const;
    std::string corruptCopyPath() const;
    std::size_t userCount() const;
    bool flushUsers();
    std::string authStatePath() const;
    const std::string& usersPath() const { return usersPath_; }
    std::uint64_t revocationEpoch() const { return revocationEpoch_.load(); }
    // Live WebSocket connections watch this to re-check their tokens.
    std::uint64_t revocationGeneration() const override { return revocationEpoch_.load(); }
    // Revocations and role edits: a role's capabilities are asked afresh on each check, so
    // only holders of live connections, which keep what they were let see, need telling.
    std::uint64_t accessGeneration() const override { return revocationEpoch_.load() + roleEpoch_.load(); }

    // ---- Queries ----
    bool hasCapability(const TokenClaims& claims, Capability capability) const override;
    bool roleHasCapability(std::string_view role, Capability capability) const;
    bool roleExists(std::string_view role) const;
    std::optional<CapabilitySet> roleCapabilities(std::string_view role) const;
    std::vector<std::pair<std::string, CapabilitySet>> listRoles() const;
    std::vector<UserSummary> listUsers() const;
    std::optional<TwoStepStatus> twoStepStatus(std::string_view username) const;
    // The role of the local account `username`; nothing when there is none.
    std::optional<std::string> accountRole(std::string_view username) const;
    // Whether `username` signs in through single sign-on (its role is known only at sign-in).
    bool isFederatedUser(std::string_view username) const;

    // ---- Permission checks for administrators ----
    bool canGrantCapabilities(const TokenClaims& caller, const CapabilitySet& capabilities) const;
    bool canAssignRole(const TokenClaims& caller, std::string_view role) const;
    bool canManageUser(const TokenClaims& caller, std::string_view username) const;

    // ---- Name and password rules ----
    std::optional<std::string> validateNewAccountName(std::string_view username) const;
    std::optional<std::string> validatePassword(std::string_view password) const;
    void setMinPasswordLength(unsigned length);
    unsigned minPasswordLength() const { return minPasswordLength_.load(); }

    // ---- Role and account changes ----
    // Each answers false when refused (damaged users file, its own rule, or
    // the caller's own rights) or when the users file could not be written;
    // a failed write leaves memory as it was before the call. Operations
    // taking `caller` act for that signed-in administrator and never hand out
    // more than the caller's own role holds.
    bool addRole(const TokenClaims& caller, const std::string& role, const CapabilitySet& capabilities);
    bool updateRole(const TokenClaims& caller, const std::string& role, const CapabilitySet& capabilities);
    bool deleteRole(const TokenClaims& caller, const std::string& role);
    bool addUser(const TokenClaims& caller, const std::string& username, std::string_view password,
                 const std::string& role);
    // Commissioning of the first administrator: only while no account exists.
    bool addFirstUser(const std::string& username, std::string_view password, const std::string& role);
    // Start-up's import of legacy accounts; not saved until flushUsers.
    bool importUser(const std::string& username, const std::string& passwordHash, const std::string& role);
    bool removeUser(const TokenClaims& caller, const std::string& username);
    bool updateUserRole(const TokenClaims& caller, const std::string& username, const std::string& role);
    bool changePassword(const TokenClaims& caller, const std::string& username, std::string_view newPassword);
    // A new role and a new password (either may be absent) in one write of the users file: both
    // or neither. Refused as each of the two alone would be.
    bool updateUser(const TokenClaims& caller, const std::string& username, const std::optional<std::string>& role,
                    std::optional<std::string_view> newPassword);
    // A restore: creates the account with this stored password form, or gives
    // an existing one the form and role (revoking its tokens when either
    // changes). Bound by the caller's rights like the other changes; false
    // also for a form that is not a stored password form.
    bool restoreAccount(const TokenClaims& caller, const std::string& username, const std::string& passwordHash,
                        const std::string& role);
    // Every local account with its stored password form, sorted by name.
    std::vector<AccountRecord> exportAccounts() const;
    // Single sign-on: may this identity-provider name sign in? Records it, so no
    // local account can take the name later; a name that cannot be recorded
    // (the users file cannot be written, or the list is full) may not sign in.
    enum class FederatedNameRefusal { nameTaken, notRecorded };
    std::expected<void, FederatedNameRefusal> registerFederatedUser(const std::string& name);

    // ---- Password sign-in and the failure throttle ----
    // Counts and checks the keys of the lockout mode; `retryAfter` receives
    // the wait when the answer is throttled.
    std::expected<VerifiedAccount, SignInFailure> verifyPassword(const std::string& username,
                                                                 const std::string& password,
                                                                 const std::string& address,
                                                                 std::int32_t* retryAfter = nullptr);
    // A wrong second factor: counts the "mfa|" keys and the password keys.
    void recordSignInFailure(const std::string& username, const std::string& address);
    void recordThrottleFailure(const std::string& key);
    bool isThrottled(const std::string& key, std::int32_t limit) const;
    // Seconds until the key's lock ends (at least 1).
    std::int32_t throttleRetryAfterSeconds(const std::string& key) const;
    void clearThrottleKey(const std::string& key);
    void rememberKnownAddress(const std::string& username, const std::string& address);
    LockoutPolicy lockoutPolicy() const;
    void setLockoutPolicy(const LockoutPolicy& policy);
    // Salted PBKDF2 of a normalised recovery code, as 64 hex digits.
    static std::string hashRecoveryCode(std::string_view code, std::string_view saltHex);

    // Password sign-in: the password check, the second step when the account
    // needs one, then an access token.
    SignInResult signIn(const std::string& username, const std::string& password, const std::string& address);

    // ---- Access tokens ----
    // A token for `username`; for local sources the account's current role
    // replaces `role`, and nothing is minted when the account is gone or its
    // password form is no longer `expectedHash`.
    std::optional<std::string> mintAccessToken(const std::string& username, const std::string& role,
                                               const std::string& authSource,
                                               const std::string* expectedHash = nullptr,
                                               std::string* roleOut = nullptr);
    // A single sign-on token ("oidc") for a role that must exist.
    std::optional<std::string> issueTokenFor(const std::string& username, const std::string& role);
    std::optional<TokenClaims> verifyToken(const std::string& token) const override;
    bool isTokenRevoked(const TokenClaims& claims) const override;
    // Each answers false when nothing was revoked, also when the file that
    // keeps the revocation could not be written (memory is then unchanged).
    // notStored (when given) tells the second apart: a token already revoked,
    // or no good, leaves it false.
    bool revokeAccessToken(const std::string& token, bool* notStored = nullptr);
    bool revokeAllTokens(const std::string& username);
    // `revoked` (when given) tells whether the revocation was stored; a new token is
    // made only then.
    std::optional<std::string> revokeAllTokensAndReissue(const std::string& username, bool* revoked = nullptr);
    bool revokeFederatedTokens();
    std::chrono::seconds accessTokenLifetime() const { return accessTokenLifetime_; }

    // ---- Refresh tokens ----
    // A new chain for a signed-in user (64 hex digits); does not check that
    // the account exists. Nothing when the chain could not be stored: a token
    // handed out unstored would end at the next start.
    std::optional<std::string> issueRefreshChain(const std::string& username, const std::string& role,
                                                 const std::string& authSource);
    std::expected<RefreshGrant, RefreshFailure> rotateRefreshToken(const std::string& token);
    // Ends the whole chain of a known token. A chain whose end cannot be stored
    // is kept, and notStored (when given) says so.
    bool logoutRefreshChain(const std::string& token, bool* notStored = nullptr);
    // Writes the refresh records and the logged-out list; true also without a
    // store path. Never called with the account lock held.
    bool saveRefreshStore();
    std::chrono::seconds refreshChainCap() const { return refreshChainCap_; }

    // ---- Two-step sign-in ----
    // Every failure is a TwoStepError; `address` is the client's, may be empty.
    std::expected<EnrollmentStart, TwoStepError> beginTwoStepEnrollment(const std::string& username);
    std::expected<std::vector<std::string>, TwoStepError> confirmTwoStepEnrollment(const std::string& username,
                                                                                 const std::string& code,
                                                                                 const std::string& address);
    std::expected<TwoStepSignIn, TwoStepError> completeTwoStepSignIn(const std::string& challengeId,
                                                                    const std::string& code,
                                                                    const std::string& address);
    // `expectedId` empty: any account of that name.
    std::expected<SecondFactorResult, TwoStepError> checkSecondFactor(const std::string& username,
                                                                     const std::string& code, bool acceptRecovery,
                                                                     const std::string& expectedId);
    std::expected<SecondFactorResult, TwoStepError> disableTwoStep(const std::string& username,
                                                                  const std::string& code,
                                                                  const std::string& address);
    std::expected<std::vector<std::string>, TwoStepError> regenerateRecoveryCodes(const std::string& username,
                                                                                const std::string& code,
                                                                                const std::string& address);
    // The administrator's reset; false when nothing was removed.
    bool clearTwoStep(const std::string& username);
    // Takes back an enrolment made at a sign-in that then failed, whose recovery codes nobody saw;
    // false when it stands (the users file could not be written).
    bool withdrawTwoStepEnrollment(const std::string& username);
    std::optional<TwoStepError> checkTwoStepThrottle(const std::string& username, const std::string& address);
    void clearTwoStepThrottle(const std::string& username);

    // ---- Two-step plumbing ----
    void setSecretStore(ISecretStore* store) { secretStore_.store(store); }
    void setRequireTwoStepForLocalAccounts(bool required) { requireForLocalAccounts_.store(required); }
    bool requireTwoStepForLocalAccounts() const { return requireForLocalAccounts_.load(); }

private:
    struct ThrottleEntry {
        std::int32_t failures = 0;
        std::int64_t firstFailureAt = 0;  // monotonic ns
        std::int64_t lastFailureAt = 0;
    };
    // Callers hold the account lock (exclusive for changes, shared for flushUsers).
    bool saveUsers();
    bool refuseWhileCorrupt(std::string_view operation) const;
    bool accountNameTaken(std::string_view username) const;
    bool addUserLocked(const std::string& username, const std::string& hash, const std::string& role);
    std::int64_t wallNow() const { return clocks_.wallTicks(); }
    std::int64_t monotonicNow() const { return clocks_.monotonicNs(); }

    // Permission checks for a caller role, with the account lock held.
    bool canGrantLocked(const std::string& callerRole, const CapabilitySet& capabilities) const;
    bool canAssignLocked(const std::string& callerRole, std::string_view role) const;
    bool canManageLocked(const std::string& callerRole, std::string_view username) const;

    // Guarded by accountMutex_.
    mutable std::shared_mutex accountMutex_;
    UserMap users_;
    RoleMap roles_;
    TwoStepMap twoStep_;
    std::int64_t federatedTokensInvalidBefore_ = 0;
    std::unordered_set<std::string> federatedNames_;
    bool usersFileCorrupt_ = false;
    std::string corruptCopyPath_;

    std::atomic<std::uint64_t> revocationEpoch_{0};
    std::atomic<std::uint64_t> roleEpoch_{0};  // raised by each role added, changed or deleted
    std::atomic<unsigned> minPasswordLength_{8};
    std::atomic<bool> requireForLocalAccounts_{false};
    std::atomic<ISecretStore*> secretStore_{nullptr};

    // Guarded by throttleMutex_.
    mutable std::mutex throttleMutex_;
    LockoutPolicy policy_;
    std::unordered_map<std::string, ThrottleEntry> throttleEntries_;
    std::unordered_map<std::string, std::int64_t> knownAddresses_;  // monotonic ns of the last success
    std::optional<std::int64_t> lastSweep_;

    // Access-token revocation, guarded by accountMutex_.
    std::unordered_map<std::string, std::int64_t> revokedAccessTokens_;  // jti -> expiry ticks
    std::int64_t accessTokensNotBefore_ = 0;
    std::unordered_map<std::string, RefreshTokenRecord> refreshRecords_;  // by token hash
    bool refreshStoreNeedsWrite_ = false;
    std::mutex refreshFileMutex_;  // serialises writes of the refresh store
    // One sign-out of an access token at a time, so one whose write fails takes back only its own entry.
    std::mutex accessRevokeMutex_;
    // One sign-out of a refresh chain at a time: another one of the same chain waits for a
    // failed write to be taken back, instead of finding the chain gone and answering done.
    std::mutex refreshSignOutMutex_;

    // Throttle helpers; the throttle mutex is held.
    bool throttleTripped(const std::string& key, std::int32_t limit, std::int64_t now) const;
    std::int32_t throttleRetryAfter(const std::string& key, std::int64_t now) const;
    void countThrottleFailure(const std::string& key, std::int64_t now);
    void countPasswordFailure(const std::string& folded, const std::string& address, std::int64_t now);
    void sweepThrottle(std::int64_t now);
    void rememberAddressLocked(const std::string& key, std::int64_t now);

    // The revocation test, with the account lock held.
    bool isRevokedLocked(const std::string& username, const std::string& authSource, std::int64_t issuedAt,
                         const std::string& jti, const std::string& binding) const;
    // The second step after a correct password; none when it is not needed.
    std::expected<std::optional<ChallengeStart>, TwoStepError> startTwoStepChallenge(const VerifiedAccount& account);
    std::expected<std::vector<std::string>, TwoStepError> activateTwoStep(const std::string& username,
                                                                        const std::string& expectedId,
                                                                        const std::string& secret,
                                                                        std::uint64_t confirmedStep);

    // Two-step state, guarded by twoStepMutex_ (never held with the account
    // lock or the throttle mutex). Times are monotonic ns.
    struct PendingEnrollment {
        std::string secret;  // raw bytes
        std::string userId;
        std::int64_t expiresAt = 0;
    };
    struct SignInChallenge {
        std::string username;
        std::string userId;
        std::string passwordHash;
        ChallengeKind kind = ChallengeKind::code;
        std::string pendingSecret;  // raw bytes, enrolment only
        std::int64_t expiresAt = 0;
        std::int32_t wrongAttempts = 0;
    };
    void pruneTwoStepState(std::int64_t now);
    std::mutex twoStepMutex_;
    std::unordered_map<std::string, PendingEnrollment> pendingEnrollments_;  // by user name
    std::unordered_map<std::string, SignInChallenge> challenges_;            // by SHA-256 of the challenge id
    // Refresh store helpers; the account lock is held (exclusive, except
    // shared for serializeRefreshStore).
    bool loadRefreshStore();
    std::string serializeRefreshStore() const;
    void revokeRefreshChainLocked(const std::string& chainId);
    void pruneRefreshRecords(std::int64_t now);
    void markRefreshStoreUnreliable(const std::string& reason);

    void installDefaultRoles();
    bool loadUsers();
    void quarantineUsersFile(const std::string& reason);
    void writeAuthStateMarker();

    const std::string jwtSecret_;
    const std::chrono::seconds accessTokenLifetime_;
    const std::string usersPath_;
    const std::chrono::seconds refreshChainCap_;
    const std::string refreshStorePath_;
    AuthClocks clocks_;
    platform::AtomicWriteHooks writeHooks_;
    // Tokens signed with jwtSecret_ (which never changes) already checked.
    mutable VerifiedTokenCache verifiedTokens_;
};

}  // namespace ostrel::security
