/*
 * Declares a service that holds its settings, the provider's metadata and keys, and two maps of
 * short-lived entries beside one mutex. A sign-in takes two calls: beginLogin gives the
 * authorization URL and a browser binding, and completeLogin takes the returned state and code and
 * gives the user name and role. storeHandoff and redeemHandoff then carry such an outcome to
 * another request under a code. Network access and the steady time come in as replaceable function
 * objects.
 */
#pragma once
// The gateway's client of one OpenID Connect identity provider: settings,
// discovery, signing keys, the authorization-code sign-in with PKCE and the
// one-time handoff codes. Failures come back as values.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/ProjectConfig.h"

namespace ostrel::api {

using SsoSection = config::SsoSettings;

struct DiscoveryDocument {
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string jwksUri;
};

// The numbers are spelled out because the kind also travels as a plain std::int32_t in
// PendingLogin and CompleteResult; renumbering changes what those fields mean.
enum class OidcClientKind : std::int32_t { Web = 0, Tessan = 1 };

enum class OidcErrorCode : std::int32_t {
    NotConfigured = 0,
    DiscoveryFailed = 1,
    InvalidRequest = 2,
    TokenExchangeFailed = 3,
    InvalidIdToken = 4,
    AccessDenied = 5,
};

// No code stands for success: a default-constructed error already reads NotConfigured (0). Success
// is the value side of std::expected.
struct OidcError {
    OidcErrorCode code = OidcErrorCode::NotConfigured;
    std::string message;
};

struct BeginResult {
    std::string authorizationUrl;
    std::string browserBinding;
};

struct CompleteResult {
    std::string username;
    std::string role;
    std::int32_t clientKind = 0;
    std::int32_t tessanPort = 0;
    std::string tessanState;
};

struct IdTokenClaims {
    std::string username;
    std::vector<std::string> groups;
};

struct OidcHandoff {
    std::string token;
    std::string username;
    std::string role;
    std::string refreshToken;
};

using OidcGetHook = std::function<std::optional<std::string>(const std::string& url, const std::string& caFile)>;
using OidcPostHook =
    std::function<std::optional<std::string>(const std::string& url, const std::string& body, const std::string& caFile)>;
using OidcClock = std::function<std::chrono::steady_clock::time_point()>;
using OidcKeyResolver = std::function<std::optional<std::string>(const std::string& kid)>;

class OidcService {
public:
    static constexpr std::size_t kMaxEntries = 10000;
    // Compared with steady_clock stamps, so setting the system time neither stretches nor cuts a
    // lifetime.
    static constexpr std::chrono::seconds kPendingLoginLifetime{300};
    static constexpr std::chrono::seconds kHandoffLifetime{60};
    static constexpr std::chrono::seconds kJwksRefetchCooldown{60};
    // After a failed discovery no new one for this long: an unreachable provider
    // costs one wait per interval, not one per sign-in attempt.
    static constexpr std::chrono::seconds kDiscoveryRetryAfter{15};
    // The provider's documents nest a few levels; deeper ones are refused
    // unread, so a hostile one cannot make the parser build a huge tree.
    static constexpr std::size_t kMaxAnswerDepth = 64;

    explicit OidcService(SsoSection settings, OidcClock clock = {});

    void applyConfig(SsoSection settings);
    // Returns a copy, so the caller keeps one consistent set of settings even when applyConfig
    // replaces the stored ones meanwhile.
    SsoSection getConfig() const;
    bool isUsable() const;

    // A hook reports failure as an empty optional, with no status or reason beside it. The pair
    // takes effect once it is passed to setHttpHooks.
    static std::pair<OidcGetHook, OidcPostHook> makeDrogonHooks();
    void setHttpHooks(OidcGetHook get, OidcPostHook post);

    // Takes the settings as an argument, so one copy can serve discovery and key lookup throughout
    // a sign-in.
    std::optional<DiscoveryDocument> ensureDiscovery(const SsoSection& settings);
    std::optional<DiscoveryDocument> fetchDiscovery(const SsoSection& settings);
    bool loadJwks(const SsoSection& settings);
    std::optional<std::string> keyForKid(const SsoSection& settings, const std::string& kid);

    // `tessanState` is the designer's own random value, handed back on its loopback redirect.
    std::expected<BeginResult, OidcError> beginLogin(OidcClientKind kind, std::int32_t tessanPort,
                                                     std::string tessanState = {});
    static bool isValidTessanState(const std::string& state);
    // A null binding skips the browser-binding check.
    std::expected<CompleteResult, OidcError> completeLogin(const std::string& state, const std::string& code,
                                                           const std::string* binding);
    std::string storeHandoff(OidcHandoff handoff);
    std::optional<OidcHandoff> redeemHandoff(const std::string& code);

    static std::string buildAuthorizeUrl(const std::string& authorizationEndpoint, const SsoSection& settings,
                                         const std::string& state, const std::string& nonce,
                                         const std::string& challenge);
    // Being static, it sees no stored state: the nonce, the keys and the time all come from the
    // caller. The time is system_clock because token times count from the Unix epoch. The default
    // is evaluated at each call.
    static std::expected<IdTokenClaims, OidcError> verifyIdToken(
        const std::string& idToken, const SsoSection& settings, const std::string& expectedNonce,
        const OidcKeyResolver& keys, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

private:
    struct PendingLogin {
        std::string nonce;
        std::string verifier;
        std::string binding;
        std::int32_t clientKind = 0;
        std::int32_t tessanPort = 0;
        std::string tessanState;
        std::chrono::steady_clock::time_point created;
    };
    struct StoredHandoff {
        OidcHandoff handoff;
        std::chrono::steady_clock::time_point created;
    };

    bool usableLocked() const;
    void purgeExpired(std::chrono::steady_clock::time_point now);

    OidcClock clock_;
    // Mutable so that const members can lock it. std::mutex is not recursive: code that holds it
    // must not call a member that locks it again.
    mutable std::mutex mutex_;
    SsoSection settings_;
    OidcGetHook get_;
    OidcPostHook post_;
    std::unordered_map<std::string, PendingLogin> pendingLogins_;
    std::unordered_map<std::string, StoredHandoff> handoffs_;
    std::optional<DiscoveryDocument> discovery_;
    // Empty means that no failure is recorded. A zero time point could not say that, since the
    // epoch of steady_clock is arbitrary.
    std::optional<std::chrono::steady_clock::time_point> lastDiscoveryFailure_;
    std::unordered_map<std::string, std::string> signingKeys_;
    std::optional<std::chrono::steady_clock::time_point> lastJwksRefetch_;
};

}  // namespace ostrel::api
