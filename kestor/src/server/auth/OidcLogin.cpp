// The sign-in operations of OidcService: beginning a login, the callback's
// code exchange with its checks, and the one-time handoff codes.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "security/PasswordHash.h"
#include "server/auth/OidcCrypto.h"
#include "server/auth/OidcService.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

// Used for the authorization URL and again for the code exchange, where the provider expects the
// same value. The path brings its own leading slash, so publicBaseUrl should end without one.
std::string callbackUrl(const SsoSection& settings) {
    return settings.publicBaseUrl + "/api/auth/oidc/callback";
}

// The separating space later becomes %20 in urlEncode: "openid" and "email" end up as
// openid%20email.
std::string joinScopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

// The oldest entry of a map whose values carry a `created` time; the first
// met among equals.
template <class Map>
typename Map::iterator oldest(Map& map) {
    // Needs a map with at least one entry: for an empty one this returns end(), which must not be
    // erased. Both callers ask only once the map has reached kMaxEntries.
    auto best = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second.created < best->second.created) best = it;
    }
    return best;
}

}  // namespace

// The caller must hold mutex_. The operations on either map call this first, so old entries go
// without a timer and an expired one can no longer be found. An entry exactly as old as its
// lifetime is still kept.
void OidcService::purgeExpired(std::chrono::steady_clock::time_point now) {
    std::erase_if(pendingLogins_, [&](const auto& e) { return now - e.second.created > kPendingLoginLifetime; });
    std::erase_if(handoffs_, [&](const auto& e) { return now - e.second.created > kHandoffLifetime; });
}

// The browser gets to see only the challenge, a hash; the verifier behind it stays in the
// PendingLogin until completeLogin posts it to the token endpoint. Parameter values are
// percent-encoded, so a clientId of "a&b" goes out as a%26b and cannot begin another parameter.
std::string OidcService::buildAuthorizeUrl(const std::string& endpoint, const SsoSection& settings,
                                           const std::string& state, const std::string& nonce,
                                           const std::string& challenge) {
    return endpoint + "?response_type=code" + "&client_id=" + urlEncode(settings.clientId) +
           "&redirect_uri=" + urlEncode(callbackUrl(settings)) + "&scope=" + urlEncode(joinScopes(settings.scopes)) +
           "&state=" + urlEncode(state) + "&nonce=" + urlEncode(nonce) + "&code_challenge=" + urlEncode(challenge) +
           "&code_challenge_method=S256";
}

// The empty string passes, which beginLogin relies on: it is the one value a Web login may bring.
bool OidcService::isValidTessanState(const std::string& state) {
    if (state.size() > 128) return false;
    return std::ranges::all_of(state, [](char c) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can hold for bytes above 127.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Checks the request and copies the settings under the lock, releases it for discovery, then locks
// again to store the pending login. The copy keeps this call on one configuration even if
// applyConfig runs in between. The result carries the URL for the browser and the binding that
// completeLogin can later ask to see again.
std::expected<BeginResult, OidcError> OidcService::beginLogin(OidcClientKind kind, std::int32_t tessanPort,
                                                              std::string tessanState) {
    const bool tessan = kind == OidcClientKind::Tessan;
    SsoSection settings;
    {
        std::lock_guard lock(mutex_);
        if (!usableLocked()) {
            spdlog::warn("[OidcService] beginLogin called while not usable/configured");
            return std::unexpected(OidcError{OidcErrorCode::NotConfigured, "SSO not enabled or misconfigured"});
        }
        // Both ends are allowed: 1024 and 65535 pass, 1023 does not. A Web login has to send 0
        // instead, which the next test enforces.
        if (tessan && (tessanPort < 1024 || tessanPort > 65535)) {
            spdlog::warn("[OidcService] beginLogin rejected invalid tessanPort={}", tessanPort);
            return std::unexpected(OidcError{OidcErrorCode::InvalidRequest, "tessanPort out of range 1024-65535"});
        }
        if (!tessan && tessanPort != 0) {
            spdlog::warn("[OidcService] beginLogin rejected nonzero tessanPort={} for Web client", tessanPort);
            return std::unexpected(OidcError{OidcErrorCode::InvalidRequest, "tessanPort must be 0 for Web client"});
        }
        if (!isValidTessanState(tessanState) || (!tessan && !tessanState.empty())) {
            spdlog::warn("[OidcService] beginLogin rejected a malformed tessanState");
            return std::unexpected(OidcError{OidcErrorCode::InvalidRequest, "invalid tessanState"});
        }
        settings = settings_;
    }
    // mutex_ must be free here: ensureDiscovery takes it itself and may wait for the provider,
    // which would hold up other logins.
    const auto discovery = ensureDiscovery(settings);
    if (!discovery) {
        spdlog::error("[OidcService] beginLogin: discovery document unavailable for issuer '{}'",
                      platform::sanitizedForLog(settings.issuer));
        return std::unexpected(OidcError{OidcErrorCode::DiscoveryFailed, "discovery document not available"});
    }
    PendingLogin pending;
    // Each random value has its own job: state finds the pending login at the callback, the nonce
    // returns inside the ID token, the verifier backs the code exchange, and the binding ties the
    // callback to the browser that began.
    const std::string state = randomToken();
    pending.nonce = randomToken();
    pending.verifier = randomToken();
    const std::string challenge = pkceChallenge(pending.verifier);
    pending.binding = randomToken();
    pending.clientKind = tessan ? 1 : 0;
    pending.tessanPort = tessanPort;
    pending.tessanState = std::move(tessanState);
    // Has to be built before pending is moved into the map, since it reads the nonce and binding
    // from it.
    BeginResult result{buildAuthorizeUrl(discovery->authorizationEndpoint, settings, state, pending.nonce, challenge),
                       pending.binding};
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_();
        // Purging before the size test keeps expired entries from counting against the cap, so a
        // live login is evicted only when live ones fill the map. Removing one before adding one
        // holds the size at kMaxEntries.
        purgeExpired(now);
        if (pendingLogins_.size() >= kMaxEntries) {
            pendingLogins_.erase(oldest(pendingLogins_));
            spdlog::warn("[OidcService] pending-auth cap ({}) reached — evicting oldest entry", kMaxEntries);
        }
        // Stamped after discovery, so a slow provider does not use up the time the user has to
        // sign in.
        pending.created = now;
        pendingLogins_[state] = std::move(pending);
    }
    spdlog::info("[OidcService] beginLogin issued authorization URL (clientKind={})", tessan ? "Tessan" : "Web");
    return result;
}

// Spends the state, checks the browser binding, trades the code for an ID token, verifies it and
// maps the groups to a role. The state is used up before anything else is checked, so after any
// later failure the user has to begin a new login. The returned client kind, port and state are
// those given to beginLogin, not values from the callback.
std::expected<CompleteResult, OidcError> OidcService::completeLogin(const std::string& state, const std::string& code,
                                                                    const std::string* binding) {
    PendingLogin pending;
    SsoSection settings;
    {
        std::lock_guard lock(mutex_);
        purgeExpired(clock_());
        const auto it = pendingLogins_.find(state);
        if (it == pendingLogins_.end()) {
            spdlog::warn("[OidcService] completeLogin: unknown or expired state");
            return std::unexpected(OidcError{OidcErrorCode::InvalidRequest, "unknown or expired state"});
        }
        // Found and removed under one lock, so two callbacks with the same state cannot both go
        // on.
        pending = std::move(it->second);
        pendingLogins_.erase(it);
        settings = settings_;
    }
    // A null pointer skips the check, while a pointer to an empty string is a mismatch. The length
    // test comes before the constant-time comparison and gives nothing away, as a binding has a
    // fixed length of 64 characters.
    if (binding) {
        const bool matches = !pending.binding.empty() && pending.binding.size() == binding->size() &&
                             security::constantTimeEquals(pending.binding, *binding);
        if (!matches) {
            spdlog::warn(
                "[OidcService] completeLogin: the callback did not carry this login's browser binding (login CSRF, or "
                "a browser that blocks cookies)");
            return std::unexpected(OidcError{OidcErrorCode::InvalidRequest, "browser binding mismatch"});
        }
    }
    const auto discovery = ensureDiscovery(settings);
    if (!discovery) {
        spdlog::error("[OidcService] completeLogin: discovery document unavailable");
        return std::unexpected(OidcError{OidcErrorCode::DiscoveryFailed, "discovery document not available"});
    }
    // The hook is copied out so that the request runs without mutex_, and setHttpHooks may replace
    // it meanwhile.
    OidcPostHook post;
    {
        std::lock_guard lock(mutex_);
        post = post_;
    }
    if (!post) {
        spdlog::error("[OidcService] completeLogin: no HTTP POST hook installed");
        return std::unexpected(OidcError{OidcErrorCode::TokenExchangeFailed, "no HTTP hooks installed"});
    }
    std::string form = "grant_type=authorization_code&code=" + urlEncode(code) +
                       "&redirect_uri=" + urlEncode(callbackUrl(settings)) + "&client_id=" + urlEncode(settings.clientId) +
                       "&code_verifier=" + urlEncode(pending.verifier);
    // Without a configured secret the parameter is left out rather than sent empty, and the
    // exchange rests on the PKCE verifier.
    if (!settings.clientSecret.empty()) form += "&client_secret=" + urlEncode(settings.clientSecret);
    const auto answer = post(discovery->tokenEndpoint, form, settings.idpCaCertPath);
    if (!answer) {
        spdlog::error("[OidcService] completeLogin: token exchange request failed");
        return std::unexpected(OidcError{OidcErrorCode::TokenExchangeFailed, "token endpoint request failed"});
    }
    std::string idToken;
    try {
        // Tested on the raw text, before the parser builds a tree from it. The exceptions thrown
        // here share the catch below with the parser's own, so each ends as TokenExchangeFailed.
        if (platform::nestsDeeperThan(*answer, kMaxAnswerDepth))
            throw std::runtime_error("the token response nests too deeply");
        const auto parsed = nlohmann::json::parse(*answer);
        if (!parsed.is_object()) throw std::runtime_error("the token response is not a JSON object");
        const auto it = parsed.find("id_token");
        if (it == parsed.end() || !it->is_string()) throw std::runtime_error("no string member 'id_token'");
        idToken = it->get<std::string>();
    } catch (const std::exception& e) {
        spdlog::error("[OidcService] completeLogin: token response missing/unparseable id_token — {}",
                      platform::sanitizedForLog(e.what()));
        return std::unexpected(OidcError{OidcErrorCode::TokenExchangeFailed, "token response missing id_token"});
    }
    // Capturing settings by reference is fine because verifyIdToken calls the resolver only while
    // it runs and does not keep it.
    auto claims = verifyIdToken(idToken, settings, pending.nonce,
                                [this, &settings](const std::string& kid) { return keyForKid(settings, kid); });
    if (!claims) {
        spdlog::warn("[OidcService] completeLogin: ID token validation failed — {}",
                     platform::sanitizedForLog(claims.error().message));
        return std::unexpected(claims.error());
    }
    // The order of the configured mappings decides, not that of the token's groups. With staff to
    // viewer listed before admins to admin, a user in both groups becomes viewer, so stronger
    // roles belong higher up.
    std::string role;
    for (const auto& mapping : settings.roleMappings) {
        if (std::ranges::find(claims->groups, mapping.group) != claims->groups.end()) {
            role = mapping.role;
            break;
        }
    }
    if (role.empty() && !settings.defaultRole.empty()) role = settings.defaultRole;
    // A valid account at the provider is not enough: without a matching group or a defaultRole the
    // login is denied.
    if (role.empty()) {
        spdlog::warn("[OidcService] completeLogin: no role mapping matched for user '{}' — denying",
                     platform::sanitizedForLog(claims->username));
        return std::unexpected(
            OidcError{OidcErrorCode::AccessDenied, "no role mapping matched and no defaultRole set"});
    }
    spdlog::info("[OidcService] completeLogin succeeded for user '{}' → role '{}'",
                 platform::sanitizedForLog(claims->username), platform::sanitizedForLog(role));
    return CompleteResult{claims->username, role, pending.clientKind, pending.tessanPort, pending.tessanState};
}

// Keeps the handoff under a fresh random code, to be redeemed once within kHandoffLifetime. At the
// cap the oldest handoff is dropped, and its code then reads as unknown.
std::string OidcService::storeHandoff(OidcHandoff handoff) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    purgeExpired(now);
    if (handoffs_.size() >= kMaxEntries) {
        handoffs_.erase(oldest(handoffs_));
        spdlog::warn("[OidcService] handoff cap ({}) reached — evicting oldest entry", kMaxEntries);
    }
    std::string code = randomToken();
    handoffs_[code] = StoredHandoff{std::move(handoff), now};
    return code;
}

// Lookup, move and erase happen under one lock, so a code works once and a second call with it
// gets nothing. Expired and unknown codes look the same to the caller.
std::optional<OidcHandoff> OidcService::redeemHandoff(const std::string& code) {
    std::lock_guard lock(mutex_);
    purgeExpired(clock_());
    const auto it = handoffs_.find(code);
    if (it == handoffs_.end()) return std::nullopt;
    OidcHandoff handoff = std::move(it->second.handoff);
    handoffs_.erase(it);
    return handoff;
}

}  // namespace ostrel::api
