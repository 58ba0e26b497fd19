// Access tokens: minting, verification and revocation.
#include <cmath>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "security/Jwt.h"
#include "platform/LogText.h"

namespace ostrel::security {

using json = nlohmann::json;

namespace {

constexpr const char* kIssuer = "ostrel-kestor";
constexpr const char* kAudience = "ostrel-api";
// Once this many unexpired tokens are listed, revokeAccessToken moves a cut-off instead of adding
// another entry.
constexpr std::size_t kMaxRevokedTokens = 20'000;

// Seconds of a numeric claim, a fractional number rounded.
std::int64_t secondsOf(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return static_cast<std::int64_t>(std::llround(v.get<double>()));
}

// A time claim's fault at `now` (ticks), or null.
const char* timeProblem(const VerifiedTokenCache::Entry& times, std::int64_t now) {
    // The limits themselves are accepted: a token still passes at the exact tick of its expiry,
    // and already at that of `iat` or `nbf`. A time that is not set is not checked.
    if (times.expires && now > *times.expires) return "token expired";
    if (times.issued && now < *times.issued) return "token used before it was issued";
    if (times.notBefore && now < *times.notBefore) return "token not yet valid";
    return nullptr;
}

// The library checks: algorithm and signature, the time claims against
// `now` (ticks) without leeway, issuer and audience. The time claims are
// kept in `times` (only of use when it returns).
void checkToken(const jwt::DecodedToken& token, std::string_view secret, std::int64_t now,
                VerifiedTokenCache::Entry& times) {
    // Runs before any claim is read, so the payload counts only after its signature has held.
    jwt::verifyHs256(token, secret);
    const json& p = token.payload;
    const auto timeClaim = [&](const char* name) -> std::optional<std::int64_t> {
        auto it = p.find(name);
        if (it == p.end()) return std::nullopt;
        // A missing time claim stays unset and passes; verifyToken insists on `exp` itself. A
        // claim that is present with another type is an error.
        if (!it->is_number()) throw jwt::JwtError(std::string("claim '") + name + "' is not a number");
        return secondsOf(*it) * kTicksPerSecond;
    };
    // Each claim is read and then checked in turn, so a token's first fault is the one named.
    times.expires = timeClaim("exp");
    if (auto why = timeProblem(times, now)) throw jwt::JwtError(why);
    times.issued = timeClaim("iat");
    if (auto why = timeProblem(times, now)) throw jwt::JwtError(why);
    times.notBefore = timeClaim("nbf");
    if (auto why = timeProblem(times, now)) throw jwt::JwtError(why);
    auto iss = p.find("iss");
    if (iss == p.end() || !iss->is_string() || *iss != kIssuer) throw jwt::JwtError("wrong or missing issuer");
    auto aud = p.find("aud");
    bool audienceOk = false;
    if (aud != p.end() && aud->is_string()) audienceOk = *aud == kAudience;
    // The audience may be a single string or an array. One matching element is enough, other types
    // are ignored, and an empty array leaves audienceOk false.
    if (aud != p.end() && aud->is_array())
        for (const auto& a : *aud) audienceOk = audienceOk || (a.is_string() && a == kAudience);
    if (!audienceOk) throw jwt::JwtError("wrong or missing audience");
}

}  // namespace

// For kOidc the caller's role is taken as given and users_ is not consulted. For other sources the
// stored role replaces `role`, and `expectedHash`, if given, must still equal the stored password
// hash. A refusal leaves `roleOut` untouched.
std::optional<std::string> AuthManager::mintAccessToken(const std::string& username, const std::string& role,
                                                        const std::string& authSource,
                                                        const std::string* expectedHash, std::string* roleOut) {
    std::string tokenRole = role;
    std::string accountId;
    std::int64_t now = 0;
    if (authSource == kOidc) {
        now = wallNow();
    } else {
        std::shared_lock lock(accountMutex_);
        auto it = users_.find(username);
        if (it == users_.end()) {
            spdlog::warn("[AuthManager] no token for '{}': the account was removed while signing in",
                         platform::sanitizedForLog(username));
            return std::nullopt;
        }
        if (expectedHash && *expectedHash != it->second.passwordHash) {
            spdlog::warn("[AuthManager] no token for '{}': the password changed while signing in",
                         platform::sanitizedForLog(username));
            return std::nullopt;
        }
        tokenRole = it->second.role;
        accountId = it->second.id;
        // Read while the lock is held: revokeAllTokens sets its cut-off under the exclusive lock,
        // so a revocation that follows this block gets a later time and covers this token, even if
        // it is signed afterwards.
        now = wallNow();
    }
    if (roleOut) *roleOut = tokenRole;

    CapabilitySet capabilities;
    {
        std::shared_lock lock(accountMutex_);
        // A role missing from roles_ leaves the set empty, so the token gets an empty `caps` array
        // and is not refused.
        if (auto it = roles_.find(tokenRole); it != roles_.end()) capabilities = it->second;
    }
    json caps = json::array();
    for (Capability c : allCapabilities())
        if (capabilities.contains(c)) caps.push_back(capabilityToString(c));

    // Cut down, not rounded, so `iat` and `nbf` do not lie ahead of `now`. Issued at 100.7 s with
    // a lifetime of 60 s, the token carries iat 100 and exp 160.
    const std::int64_t seconds = now / kTicksPerSecond;
    json claims = {
        {"iss", kIssuer},
        {"aud", kAudience},
        {"sub", username},
        {"role", tokenRole},
        {"authSource", authSource},
        {"caps", std::move(caps)},
        {"ims", now / kTicksPerMs},
        {"jti", CryptoUtils::randomBytes(16)},
        {"iat", seconds},
        {"nbf", seconds},
        {"exp", (now + accessTokenLifetime_.count() * kTicksPerSecond) / kTicksPerSecond},
    };
    // Ties the token to the account's id, not just its name: isRevokedLocked refuses it once the
    // name belongs to an account with another id. Federated tokens carry no `uid`.
    if (!accountId.empty()) claims["uid"] = accountId;
    std::string token = jwt::signHs256(claims, jwtSecret_);
    spdlog::info("[AuthManager] issued {} token for user '{}'", authSource, platform::sanitizedForLog(username));
    return token;
}

// Makes a federated token, which needs no entry in users_. The role is checked here because
// mintAccessToken would accept an unknown one.
std::optional<std::string> AuthManager::issueTokenFor(const std::string& username, const std::string& role) {
    bool exists = false;
    {
        std::shared_lock lock(accountMutex_);
        exists = roles_.contains(role);
    }
    if (!exists) {
        spdlog::warn("[AuthManager] issueTokenFor('{}') refers to unknown role '{}'",
                     platform::sanitizedForLog(username), platform::sanitizedForLog(role));
        return std::nullopt;
    }
    return mintAccessToken(username, role, kOidc);
}

// Signature and fixed claims are worked out once per token text and cached, while times and
// revocation are checked on every call. It locks accountMutex_ itself, so the caller must not hold
// it.
std::optional<TokenClaims> AuthManager::verifyToken(const std::string& token) const {
    TokenClaims claims;
    const std::int64_t now = wallNow();
    if (auto known = verifiedTokens_.find(token)) {
        // Signature and fixed claims were checked when it was first seen; its
        // times are not fixed.
        if (auto why = timeProblem(*known, now)) {
            // Only an expired token leaves the cache; one whose `iat` or `nbf` lies ahead can
            // still become valid.
            if (known->expires && now > *known->expires) verifiedTokens_.erase(token);
            spdlog::warn("[AuthManager] token validation failed — {}", why);
            return std::nullopt;
        }
        claims = std::move(known->claims);
    } else {
        VerifiedTokenCache::Entry entry;
        try {
            const jwt::DecodedToken decoded = jwt::decode(token);
            checkToken(decoded, jwtSecret_, now, entry);
            const json& p = decoded.payload;
            auto sub = p.find("sub");
            if (sub == p.end() || !sub->is_string()) throw jwt::JwtError("claim 'sub' is missing or not a string");
            claims.username = sub->get<std::string>();
            if (auto it = p.find("authSource"); it != p.end() && it->is_string()) claims.authSource = it->get<std::string>();
            if (auto it = p.find("iat"); it != p.end() && it->is_number()) claims.issuedAt = secondsOf(*it) * kTicksPerSecond;
            // Comes after `iat` to override it. With a cut-off at 100.2 s, a token minted at 100.7
            // s would count as issued at 100 s and be revoked by `iat` alone; `ims` keeps it
            // valid.
            if (auto it = p.find("ims"); it != p.end() && it->is_number_integer())
                claims.issuedAt = it->get<std::int64_t>() * kTicksPerMs;
            if (auto it = p.find("jti"); it != p.end() && it->is_string()) claims.tokenId = it->get<std::string>();
            if (auto it = p.find("uid"); it != p.end() && it->is_string()) claims.credentialStamp = it->get<std::string>();
            auto role = p.find("role");
            if (role == p.end() || !role->is_string()) throw jwt::JwtError("claim 'role' is missing or not a string");
            claims.role = role->get<std::string>();
            auto exp = p.find("exp");
            if (exp == p.end()) throw jwt::JwtError("claim 'exp' is missing");
            claims.expiresAt = secondsOf(*exp) * kTicksPerSecond;
        } catch (const std::exception& e) {
            spdlog::warn("[AuthManager] token validation failed — {}", platform::sanitizedForLog(e.what()));
            return std::nullopt;
        }
        entry.claims = claims;
        // Tokens that failed above never get here, so they are not cached. A revoked one may be,
        // since the check below also runs for cached tokens.
        verifiedTokens_.insert(token, std::move(entry));
    }
    bool revoked = false;
    {
        std::shared_lock lock(accountMutex_);
        revoked = isRevokedLocked(claims.username, claims.authSource, claims.issuedAt, claims.tokenId,
                                  claims.credentialStamp);
    }
    if (revoked) {
        spdlog::debug("[AuthManager] token rejected - revoked, or unknown user '{}' ({})",
                      platform::sanitizedForLog(claims.username), platform::sanitizedForLog(claims.authSource));
        return std::nullopt;
    }
    return claims;
}

// The caller holds accountMutex_, shared or exclusive. A cut-off of 0 means none is set. Issue
// times are cut to the millisecond, so with a cut-off at 1000.4 ms a token minted at 1000.9 ms
// reads as 1000 and is revoked too.
bool AuthManager::isRevokedLocked(const std::string& username, const std::string& authSource, std::int64_t issuedAt,
                                  const std::string& jti, const std::string& binding) const {
    if (!jti.empty() && revokedAccessTokens_.contains(jti)) return true;
    if (accessTokensNotBefore_ != 0 && issuedAt <= accessTokensNotBefore_) return true;
    std::int64_t cutoff = 0;
    if (authSource == kOidc) {
        cutoff = federatedTokensInvalidBefore_;
    } else {
        auto it = users_.find(username);
        // Every source other than kOidc needs a live account whose id equals the token's `uid`,
        // whatever the cut-offs say.
        if (it == users_.end() || it->second.id != binding) return true;
        cutoff = it->second.tokensInvalidBefore;
    }
    return cutoff != 0 && issuedAt <= cutoff;
}

bool AuthManager::isTokenRevoked(const TokenClaims& claims) const {
    std::shared_lock lock(accountMutex_);
    return isRevokedLocked(claims.username, claims.authSource, claims.issuedAt, claims.tokenId,
                           claims.credentialStamp);
}

// False with `*notStored` unset means the token did not verify, has no `jti`, or lost its account.
// False with it set means the revocation could not be written and was undone, so the token still
// works.
bool AuthManager::revokeAccessToken(const std::string& token, bool* notStored) {
    if (notStored) *notStored = false;
    // Held to the end so that revocations run one at a time. Otherwise two calls could list the
    // same token, and the one whose save failed would erase the entry the other had stored.
    std::lock_guard revoking(accessRevokeMutex_);
    const auto claims = verifyToken(token);
    if (!claims || claims->tokenId.empty()) return false;
    bool listed = false;
    {
        std::unique_lock lock(accountMutex_);
        const std::int64_t now = wallNow();
        std::erase_if(revokedAccessTokens_, [&](const auto& e) { return e.second <= now; });
        if (revokedAccessTokens_.size() < kMaxRevokedTokens || revokedAccessTokens_.contains(claims->tokenId)) {
            revokedAccessTokens_[claims->tokenId] = claims->expiresAt;
            listed = true;
        } else {
            // The list is full: dropping an entry would make a logged-out
            // token valid again, so end this account's tokens by its cut-off.
            std::int64_t* cutoff = nullptr;
            if (claims->authSource == kOidc) {
                // One cut-off serves all federated tokens, so this branch ends those of every
                // kOidc user.
                cutoff = &federatedTokensInvalidBefore_;
            } else if (auto it = users_.find(claims->username); it != users_.end()) {
                cutoff = &it->second.tokensInvalidBefore;
            }
            if (!cutoff) return false;
            const std::int64_t previous = std::exchange(*cutoff, now);
            if (!saveUsers()) {
                *cutoff = previous;
                if (notStored) *notStored = true;
                return false;
            }
            spdlog::warn(
                "[AuthManager] the list of logged-out tokens is full; every token of '{}' issued until now is "
                "revoked instead",
                platform::sanitizedForLog(claims->username));
        }
    }
    // The cut-off path was already saved by saveUsers. For a listed token the account lock is free
    // during the write and is taken again only to remove the entry after a failure.
    if (listed && !saveRefreshStore()) {
        std::unique_lock lock(accountMutex_);
        revokedAccessTokens_.erase(claims->tokenId);
        if (notStored) *notStored = true;
        return false;
    }
    revocationEpoch_.fetch_add(1);
    spdlog::info("[AuthManager] access token revoked (logout) for user '{}'",
                 platform::sanitizedForLog(claims->username));
    return true;
}

// Moves the account's cut-off to now, so tokens need not be known one by one. If the save fails,
// the old cut-off returns and earlier tokens go on working.
bool AuthManager::revokeAllTokens(const std::string& username) {
    std::unique_lock lock(accountMutex_);
    auto it = users_.find(username);
    if (it == users_.end()) return false;
    const std::int64_t previous = std::exchange(it->second.tokensInvalidBefore, wallNow());
    if (!saveUsers()) {
        it->second.tokensInvalidBefore = previous;
        return false;
    }
    revocationEpoch_.fetch_add(1);
    spdlog::warn("[AuthManager] revoked all tokens for user '{}'", platform::sanitizedForLog(username));
    return true;
}

// A null result with `*revoked` true means the old tokens are gone but no new one was made,
// because the account disappeared in between.
std::optional<std::string> AuthManager::revokeAllTokensAndReissue(const std::string& username, bool* revoked) {
    const bool stored = revokeAllTokens(username);
    if (revoked) *revoked = stored;
    if (!stored) return std::nullopt;
    // The new token's millisecond issue time must lie after the cut-off.
    clocks_.sleep(std::chrono::milliseconds(2));
    // The role can stay empty because mintAccessToken reads the stored one for a local account.
    return mintAccessToken(username, "", "local");
}

// Works like revokeAllTokens, but on the single cut-off shared by all kOidc tokens; tokens of
// local accounts are not affected.
bool AuthManager::revokeFederatedTokens() {
    std::unique_lock lock(accountMutex_);
    const std::int64_t previous = std::exchange(federatedTokensInvalidBefore_, wallNow());
    if (!saveUsers()) {
        federatedTokensInvalidBefore_ = previous;
        return false;
    }
    revocationEpoch_.fetch_add(1);
    spdlog::warn("[AuthManager] revoked all federated (SSO) tokens");
    return true;
}

}  // namespace ostrel::security
