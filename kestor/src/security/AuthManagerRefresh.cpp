// Refresh-token chains and the refresh/logout store file.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "platform/LogText.h"

namespace ostrel::security {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A spent refresh token may be presented again for this long after its first use, counted as a
// retry instead of theft. The bound is inclusive: with usedAt at second 1000, a retry at second
// 1060 still passes and one at 1061 ends the chain.
constexpr std::int64_t kGraceTicks = 60 * kTicksPerSecond;

// Reads one "refreshTokens" element; nothing when a member has the wrong type.
std::optional<std::pair<std::string, RefreshTokenRecord>> readRecord(const json& e) {
    if (!e.is_object()) return std::nullopt;
    try {
        // An absent key takes the fallback, but a key holding another type, null included, makes
        // get throw, and the catch below then drops the whole record.
        const auto str = [&](const char* key, const char* fallback) {
            auto it = e.find(key);
            return it == e.end() ? std::string(fallback) : it->get<std::string>();
        };
        // The file holds whole seconds and the records hold ticks, so each time is converted here
        // and back in serializeRefreshStore. An absent time reads as 0; a fraction or a string
        // throws and drops the record.
        const auto seconds = [&](const char* key) -> std::int64_t {
            auto it = e.find(key);
            if (it == e.end()) return 0;
            if (!it->is_number_integer()) throw std::invalid_argument(key);
            return it->get<std::int64_t>() * kTicksPerSecond;
        };
        std::string hash = str("tokenHash", "");
        // The hash is the map key and the only way a presented token is matched, so a record
        // without one could never be used.
        if (hash.empty()) return std::nullopt;
        RefreshTokenRecord r;
        r.username = str("username", "");
        r.role = str("role", "");
        // A record that names no source is treated as local, which means rotateRefreshToken checks
        // it against users_.
        r.authSource = str("authSource", "local");
        r.userBindingId = str("userBindingId", "");
        r.chainId = str("chainId", "");
        r.chainIssuedAt = seconds("chainIssuedAt");
        r.issuedAt = seconds("issuedAt");
        // Without this member the expiry is 0, so the prune at the end of loadRefreshStore removes
        // the record.
        r.chainExpiresAt = seconds("chainExpiresAt");
        if (auto it = e.find("used"); it != e.end()) r.used = it->get<bool>();
        r.successorHash = str("successorHash", "");
        r.usedAt = seconds("usedAt");
        return std::make_pair(std::move(hash), std::move(r));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Moves the lower bound for access tokens to the present and asks for a fresh store file. Refresh
// records already held are left alone.
void AuthManager::markRefreshStoreUnreliable(const std::string& reason) {
    accessTokensNotBefore_ = wallNow();
    refreshStoreNeedsWrite_ = true;
    spdlog::warn(
        "[AuthManager] The refresh/logout store '{}' {}. Access tokens issued before this start are refused (users "
        "sign in once), because logouts recorded in it cannot be honored.",
        refreshStorePath_, reason);
}

// Fills the two maps from the file without locking them, so nothing else may use them during the
// call. The result says only whether a refresh record was read: it is false for a sound store that
// holds none, even when logged-out tokens were loaded from it.
bool AuthManager::loadRefreshStore() {
    std::error_code ec;
    // An error while looking for the file is handled like a missing file.
    if (!fs::exists(refreshStorePath_, ec) || ec) {
        std::error_code markerEc;
        // On a first start a missing store is normal. The marker file or existing accounts show
        // that there was an earlier run, and then logouts may have been lost. users_ must
        // therefore be loaded before this method runs. Using symlink_status lets a marker that is
        // a dangling link count as present.
        if (fs::exists(fs::symlink_status(authStatePath(), markerEc)) || !users_.empty())
            markRefreshStoreUnreliable("is missing");
        refreshStoreNeedsWrite_ = true;
        return false;
    }
    std::ifstream in(refreshStorePath_, std::ios::binary);
    if (!in) {
        markRefreshStoreUnreliable("could not be opened");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    json doc;
    try {
        doc = json::parse(text.str());
    } catch (const json::exception& e) {
        // The parser's message can quote bytes from the file, so it is cleaned before it reaches
        // the log.
        spdlog::error("[AuthManager] Malformed refresh tokens file '{}': {}", refreshStorePath_,
                      platform::sanitizedForLog(e.what()));
        markRefreshStoreUnreliable("is malformed");
        return false;
    }
    if (!doc.is_object()) {
        markRefreshStoreUnreliable("is not a JSON object");
        return false;
    }
    const std::int64_t now = wallNow();
    // A store without this key is taken as having no logged-out tokens; a key that is present but
    // not an array makes the store unreliable.
    if (auto it = doc.find("revokedAccessTokens"); it != doc.end()) {
        if (it->is_array()) {
            // Every live entry is kept, however many there are: dropping one
            // would make a logged-out token valid again.
            for (const auto& e : *it) {
                if (!e.is_object()) continue;
                auto jti = e.find("jti");
                auto exp = e.find("exp");
                if (jti == e.end() || !jti->is_string() || jti->get<std::string>().empty()) continue;
                if (exp != e.end() && !exp->is_number_integer()) continue;
                // An absent exp becomes 0, which is not later than now, so the entry is not kept.
                // An entry whose time has passed needs no place here either, as the token it names
                // has expired by itself.
                const std::int64_t expiry = exp == e.end() ? 0 : exp->get<std::int64_t>() * kTicksPerSecond;
                if (expiry > now) revokedAccessTokens_[jti->get<std::string>()] = expiry;
            }
        } else {
            // Loading goes on after this, so the refresh records in the same file are still read.
            markRefreshStoreUnreliable("has a malformed list of logged-out tokens");
        }
    }
    std::size_t read = 0;
    if (auto it = doc.find("refreshTokens"); it != doc.end() && it->is_array()) {
        for (const auto& e : *it) {
            if (auto record = readRecord(e)) {
                // If a hash appears twice, the later element wins, while the counter below counts
                // both.
                refreshRecords_[record->first] = std::move(record->second);
                ++read;
            }
        }
    }
    // Pruning comes after counting, so the method can return true although each record it read had
    // already expired.
    pruneRefreshRecords(now);
    if (read > 0)
        spdlog::info("[AuthManager] Loaded {} refresh token record(s) from '{}'.", read, refreshStorePath_);
    return read > 0;
}

// Reads both maps, so the caller must hold accountMutex_ at least shared, as saveRefreshStore
// does. Dividing ticks by kTicksPerSecond cuts off the part below a second: an expiry at 1000.7 s
// is written as 1000, so a reloaded chain ends slightly early and not late.
std::string AuthManager::serializeRefreshStore() const {
    const std::int64_t now = wallNow();
    json revoked = json::array();
    // Expired entries are only left out of the text; this const method does not remove them from
    // the map.
    for (const auto& [jti, expiry] : revokedAccessTokens_)
        if (expiry > now) revoked.push_back({{"jti", jti}, {"exp", expiry / kTicksPerSecond}});
    json records = json::array();
    for (const auto& [hash, r] : refreshRecords_)
        records.push_back({{"tokenHash", hash},
                           {"username", r.username},
                           {"role", r.role},
                           {"authSource", r.authSource},
                           {"userBindingId", r.userBindingId},
                           {"chainId", r.chainId},
                           {"chainIssuedAt", r.chainIssuedAt / kTicksPerSecond},
                           {"issuedAt", r.issuedAt / kTicksPerSecond},
                           {"chainExpiresAt", r.chainExpiresAt / kTicksPerSecond},
                           {"used", r.used},
                           {"successorHash", r.successorHash},
                           {"usedAt", r.usedAt / kTicksPerSecond}});
    // The replace handler turns invalid UTF-8, for instance in a user name, into a substitute
    // character. The default handler would throw, and saveRefreshStore calls this method outside
    // its try block.
    return json({{"refreshTokens", std::move(records)}, {"revokedAccessTokens", std::move(revoked)}})
        .dump(2, ' ', false, json::error_handler_t::replace);
}

// Writes the whole current state, not a change. Callers must have released accountMutex_, because
// it is taken again here and std::shared_mutex cannot be locked twice by one thread. An empty path
// means the store lives in memory only, which counts as success.
bool AuthManager::saveRefreshStore() {
    if (refreshStorePath_.empty()) return true;
    // Taken before the snapshot, so that saves reach the disk in the order of their snapshots. If
    // it were taken afterwards, a slow writer could overwrite a newer state with an older one.
    std::lock_guard fileLock(refreshFileMutex_);
    std::string text;
    {
        // Held only while the text is built, so other account work does not wait for the disk.
        std::shared_lock lock(accountMutex_);
        text = serializeRefreshStore();
    }
    try {
        const fs::path target(refreshStorePath_);
        if (target.has_parent_path()) {
            // The error is dropped because a directory that could not be created makes the write
            // below fail, and that failure is reported.
            std::error_code ignored;
            fs::create_directories(target.parent_path(), ignored);
        }
        platform::writeFileAtomic(target, text, true, writeHooks_);
    } catch (const std::exception& e) {
        spdlog::error("[AuthManager] Failed to persist refresh tokens file '{}': {}", refreshStorePath_,
                      platform::sanitizedForLog(e.what()));
        return false;
    }
    platform::restrictToOwner(fs::path(refreshStorePath_));
    return true;
}

// Needs accountMutex_ held exclusively. Pass a chainId that is a copy: a reference into a stored
// record would dangle as soon as that record is erased, while the comparison is still going on.
void AuthManager::revokeRefreshChainLocked(const std::string& chainId) {
    std::erase_if(refreshRecords_, [&](const auto& e) { return e.second.chainId == chainId; });
}

// A chain whose expiry equals now is already over. Needs accountMutex_ held exclusively once other
// threads run, and invalidates iterators to the records it drops.
void AuthManager::pruneRefreshRecords(std::int64_t now) {
    std::erase_if(refreshRecords_, [&](const auto& e) { return e.second.chainExpiresAt <= now; });
}

// Starts a chain with its first token and returns the raw token, of which only the digest is kept.
// The expiry is fixed here and copied by each rotation, so the cap runs from sign-in: with a cap
// of 30 days, a token rotated on day 29 still ends on day 30.
std::optional<std::string> AuthManager::issueRefreshChain(const std::string& username, const std::string& role,
                                                          const std::string& authSource) {
    const std::string token = CryptoUtils::randomBytes(32);
    RefreshTokenRecord record;
    record.chainId = CryptoUtils::randomBytes(32);
    const std::int64_t now = wallNow();
    record.username = username;
    record.role = role;
    record.authSource = authSource;
    record.chainIssuedAt = record.issuedAt = now;
    record.chainExpiresAt = now + refreshChainCap_.count() * kTicksPerSecond;
    const std::string hash = CryptoUtils::sha256Hex(token);
    {
        std::unique_lock lock(accountMutex_);
        // Ties the chain to the account's id and not just its name, so that an account deleted and
        // created again under the same name does not inherit old chains. Federated users are not
        // looked up in users_ and get no binding.
        if (authSource != kOidc)
            if (auto it = users_.find(username); it != users_.end()) record.userBindingId = it->second.id;
        pruneRefreshRecords(now);
        refreshRecords_[hash] = std::move(record);
    }
    // The lock is released before this call because the save takes it shared. On failure the
    // record is removed again, since its token is never handed out.
    if (!saveRefreshStore()) {
        std::unique_lock lock(accountMutex_);
        refreshRecords_.erase(hash);
        spdlog::error("[AuthManager] The refresh chain for user '{}' could not be stored; none was issued",
                      platform::sanitizedForLog(username));
        return std::nullopt;
    }
    spdlog::info("[AuthManager] issued refresh chain for user '{}' (authSource={})",
                 platform::sanitizedForLog(username), authSource);
    return token;
}

// Works in two locked phases with the minting in between. The first phase checks the presented
// token and copies its record; the second checks again that nothing changed, marks the token used
// and adds the successor. The new token is returned only once the store has been written.
std::expected<RefreshGrant, RefreshFailure> AuthManager::rotateRefreshToken(const std::string& token) {
    if (token.empty()) return std::unexpected(RefreshFailure::invalid);
    const std::string hash = CryptoUtils::sha256Hex(token);
    // Ends a rotation that removed something: the store is written after the
    // account lock is released.
    const auto endWithSave = [this](std::unique_lock<std::shared_mutex>& lock, RefreshFailure failure) {
        // Must come before the save, which locks the same mutex and would otherwise deadlock. The
        // result of the save is not needed, because the caller is refused either way.
        lock.unlock();
        saveRefreshStore();
        return std::unexpected(failure);
    };

    RefreshTokenRecord presented;
    // A successor that a retry within the grace window replaces, kept to put back
    // when the rotation cannot be stored.
    std::optional<std::pair<std::string, RefreshTokenRecord>> replaced;
    {
        std::unique_lock lock(accountMutex_);
        const std::int64_t now = wallNow();
        auto it = refreshRecords_.find(hash);
        if (it == refreshRecords_.end()) {
            spdlog::warn("[AuthManager] refresh rotation presented an unrecognized token");
            return std::unexpected(RefreshFailure::invalid);
        }
        // Checked before pruning so that an expired token is answered with revoked; after a prune
        // it would be gone and look like an unknown one.
        if (now >= it->second.chainExpiresAt) {
            refreshRecords_.erase(it);
            return endWithSave(lock, RefreshFailure::revoked);
        }
        pruneRefreshRecords(now);
        // The record is certain to be found again: its expiry was compared with the same now just
        // above, so the prune left it in place.
        it = refreshRecords_.find(hash);
        RefreshTokenRecord& r = it->second;
        if (r.used) {
            // A spent token is accepted again only if its successor is still held, is itself
            // unspent, and the grace window is open. Say token A was exchanged for B at second
            // 100. If A returns at 130 with B unused, the client probably missed the answer, so B
            // is dropped and A gets a new successor. If B was already used, or A returns at 200,
            // the whole chain ends.
            auto successor = r.successorHash.empty() ? refreshRecords_.end() : refreshRecords_.find(r.successorHash);
            if (successor != refreshRecords_.end() && now - r.usedAt <= kGraceTicks && !successor->second.used) {
                // Copied before the erase, which invalidates the successor iterator.
                replaced.emplace(successor->first, successor->second);
                refreshRecords_.erase(successor);  // a retry within the grace window replaces it
                it = refreshRecords_.find(hash);
            } else {
                // Both strings are copied because r refers to a record that the next call erases.
                const std::string chainId = r.chainId;
                const std::string username = r.username;
                revokeRefreshChainLocked(chainId);
                lock.unlock();
                spdlog::warn("[AuthManager] REFRESH TOKEN REUSE DETECTED for user '{}' — chain '{}' revoked",
                             platform::sanitizedForLog(username), chainId);
                // The chain stays ended here either way: every later save writes
                // what is held, so the end reaches the file with the next one.
                if (!saveRefreshStore()) {
                    spdlog::error("[AuthManager] The end of the reused refresh chain '{}' of user '{}' could not be "
                                  "stored: it is ended here and goes to the file with the next stored change",
                                  chainId, platform::sanitizedForLog(username));
                    // A separate code lets the caller tell an end that is only in memory from one
                    // that is also in the file.
                    return std::unexpected(RefreshFailure::reuseNotStored);
                }
                return std::unexpected(RefreshFailure::reuseDetected);
            }
        }
        RefreshTokenRecord& rec = it->second;
        if (rec.authSource == kOidc) {
            // Federated chains have no account to ask, so one cut-off covers all of them; 0 means
            // none is set. The comparison includes equality, so a chain started in the same tick
            // as the cut-off is refused too.
            if (federatedTokensInvalidBefore_ != 0 && rec.chainIssuedAt <= federatedTokensInvalidBefore_) {
                refreshRecords_.erase(it);
                spdlog::debug("[AuthManager] refresh chain rejected — federated revocation");
                return endWithSave(lock, RefreshFailure::revoked);
            }
        } else {
            auto account = users_.find(rec.username);
            // A different id means the name now belongs to another account than the one that
            // signed in.
            if (account == users_.end() || account->second.id != rec.userBindingId) {
                refreshRecords_.erase(it);
                return endWithSave(lock, RefreshFailure::invalid);
            }
            if (account->second.tokensInvalidBefore != 0 && rec.chainIssuedAt <= account->second.tokensInvalidBefore) {
                // rec dies with the erase, so the name is copied for the log line.
                const std::string username = rec.username;
                refreshRecords_.erase(it);
                spdlog::debug("[AuthManager] refresh chain rejected — revoked for user '{}'",
                              platform::sanitizedForLog(username));
                return endWithSave(lock, RefreshFailure::revoked);
            }
        }
        presented = rec;
        // Local accounts take their present role instead of the one stored at sign-in, so a role
        // change takes effect at the next rotation. The lookup cannot fail, because the account
        // was found above under the same lock.
        if (presented.authSource != kOidc) presented.role = users_.at(presented.username).role;
    }

    std::string role = presented.role;
    // Runs without the account lock held here, which is why the state is checked again below. The
    // last argument brings back the role for the token, and the successor and the grant use that
    // value.
    auto access = mintAccessToken(presented.username, presented.role, presented.authSource, nullptr, &role);
    if (!access) {
        spdlog::error("[AuthManager] refresh rotation could not mint a new access token for '{}'",
                      platform::sanitizedForLog(presented.username));
        return std::unexpected(RefreshFailure::invalid);
    }
    const std::string next = CryptoUtils::randomBytes(32);
    const std::string nextHash = CryptoUtils::sha256Hex(next);
    RefreshTokenRecord before;  // the presented token's record as it was
    {
        std::unique_lock lock(accountMutex_);
        auto it = refreshRecords_.find(hash);
        // The successor hash serves as a version mark. If two requests present the same fresh
        // token, both copy an empty hash; the first to arrive writes its own, and the second sees
        // the difference and gives up. A missing record means the chain was ended in the meantime,
        // for example by a logout.
        if (it == refreshRecords_.end() || it->second.successorHash != presented.successorHash) {
            spdlog::warn("[AuthManager] refresh rotation lost a race for the presented token for user '{}' — discarding",
                         platform::sanitizedForLog(presented.username));
            return std::unexpected(RefreshFailure::invalid);
        }
        // Repeats the account checks of the first phase, since the account may have been deleted
        // or its tokens revoked during minting.
        if (presented.authSource != kOidc) {
            auto account = users_.find(presented.username);
            if (account == users_.end() || account->second.id != presented.userBindingId ||
                (account->second.tokensInvalidBefore != 0 &&
                 account->second.tokensInvalidBefore >= presented.chainIssuedAt)) {
                spdlog::warn(
                    "[AuthManager] refresh rotation for '{}' dropped: the account changed while the token was being "
                    "issued",
                    platform::sanitizedForLog(presented.username));
                return std::unexpected(RefreshFailure::revoked);
            }
        }
        const std::int64_t now2 = wallNow();
        before = it->second;
        // A retry keeps the first usedAt, so repeated retries cannot stretch the grace window
        // beyond 60 seconds from the first use.
        if (!it->second.used) {
            it->second.used = true;
            it->second.usedAt = now2;
        }
        it->second.successorHash = nextHash;
        RefreshTokenRecord successor;
        successor.username = presented.username;
        successor.role = role;
        successor.authSource = presented.authSource;
        successor.userBindingId = presented.userBindingId;
        successor.chainId = presented.chainId;
        // Start and expiry stay those of the sign-in, so the revocation cut-offs and the chain's
        // cap still apply to it after many rotations.
        successor.chainIssuedAt = presented.chainIssuedAt;
        successor.chainExpiresAt = presented.chainExpiresAt;
        successor.issuedAt = now2;
        refreshRecords_[nextHash] = std::move(successor);
    }
    // A token handed out but not stored would end at the next start, and the one
    // it replaced would be unspent there: the rotation is undone instead.
    if (!saveRefreshStore()) {
        std::unique_lock lock(accountMutex_);
        // Unless a retry meanwhile took the presented token's turn itself.
        if (auto it = refreshRecords_.find(hash);
            refreshRecords_.erase(nextHash) != 0 && it != refreshRecords_.end() && it->second.successorHash == nextHash) {
            // Restores the used flag and the successor hash as they were. After a first use the
            // token is unspent again; after a retry it points once more to its former successor,
            // which the next line puts back.
            it->second = before;
            if (replaced) refreshRecords_.insert(std::move(*replaced));
        }
        spdlog::error("[AuthManager] The refresh token rotation for user '{}' could not be stored and was undone",
                      platform::sanitizedForLog(presented.username));
        return std::unexpected(RefreshFailure::notStored);
    }
    spdlog::info("[AuthManager] rotated refresh token for user '{}'", platform::sanitizedForLog(presented.username));
    return RefreshGrant{std::move(*access), next, presented.username, role, accessTokenLifetime_.count()};
}

// Ends the whole chain, so any token of it will do, even a spent one. False covers both an unknown
// token and a failed save; notStored tells them apart.
bool AuthManager::logoutRefreshChain(const std::string& token, bool* notStored) {
    if (notStored) *notStored = false;
    if (token.empty()) return false;
    const std::string hash = CryptoUtils::sha256Hex(token);
    std::string username;
    std::vector<std::pair<std::string, RefreshTokenRecord>> ended;
    // Held through the save and a possible undo, so that a second logout of the same chain waits
    // for the outcome instead of finding the chain gone and then seeing it return.
    std::lock_guard signingOut(refreshSignOutMutex_);
    {
        std::unique_lock lock(accountMutex_);
        auto it = refreshRecords_.find(hash);
        if (it == refreshRecords_.end()) return false;
        username = it->second.username;
        const std::string chainId = it->second.chainId;
        // The records are copied before they are erased, as the undo below has no other source for
        // them.
        for (const auto& record : refreshRecords_)
            if (record.second.chainId == chainId) ended.push_back(record);
        revokeRefreshChainLocked(chainId);
    }
    // An end that is not stored would come undone at the next start: the chain
    // stays, and the caller is told, as with an access token.
    if (!saveRefreshStore()) {
        std::unique_lock lock(accountMutex_);
        // insert leaves a record alone if its hash is already present.
        for (auto& record : ended) refreshRecords_.insert(std::move(record));
        if (notStored) *notStored = true;
        return false;
    }
    spdlog::info("[AuthManager] refresh chain revoked (logout) for user '{}'", platform::sanitizedForLog(username));
    return true;
}

}  // namespace ostrel::security
