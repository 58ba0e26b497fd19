/*
 * Holds the sign-on settings and what was learned from the provider: its endpoints and its RSA
 * signing keys, fetched when first needed. An unknown key id leads from keyForKid through loadJwks
 * to ensureDiscovery, which calls fetchDiscovery if no endpoints are cached. Requests go through
 * hooks that must be installed with setHttpHooks before a fetch can succeed. One mutex guards the
 * state; it is released during requests, so methods copy the hook out first and store results
 * afterwards. applyConfig drops what was learned.
 */
#include "server/auth/OidcService.h"

#include <format>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "server/auth/OidcCrypto.h"
#include "server/auth/OidcHttpClient.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// One trailing slash is dropped, so an issuer ending in "/realm" and one ending in "/realm/" lead
// to the same document.
std::string discoveryUrl(const std::string& issuer) {
    std::string base = issuer;
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/.well-known/openid-configuration";
}

// Throws instead of returning an error, for the try block around the parsing to catch. A string
// that is present but empty passes.
std::string requiredString(const json& doc, const char* name) {
    const auto it = doc.find(name);
    if (it == doc.end()) throw std::runtime_error(std::format("missing member '{}'", name));
    if (!it->is_string()) throw std::runtime_error(std::format("member '{}' is not a string", name));
    return it->get<std::string>();
}

// A missing member reads as empty; one of another type is an error.
std::string optionalString(const json& element, const char* name) {
    const auto it = element.find(name);
    if (it == element.end()) return {};
    if (!it->is_string()) throw std::runtime_error(std::format("member '{}' is not a string", name));
    return it->get<std::string>();
}

}  // namespace

// An empty clock is replaced by the steady clock, which changes of the system time do not move.
// Lifetimes, retry waits and cooldowns are measured with clock_.
OidcService::OidcService(SsoSection settings, OidcClock clock)
    : clock_(clock ? std::move(clock) : OidcClock([] { return std::chrono::steady_clock::now(); })),
      settings_(std::move(settings)) {
    std::lock_guard lock(mutex_);
    spdlog::info("[OidcService] initialized (enabled={}, usable={})", settings_.enabled, usableLocked());
}

// The caller must hold mutex_. A missing clientSecret does not count against the settings, since
// completeLogin can do without one.
bool OidcService::usableLocked() const {
    return settings_.enabled && !settings_.issuer.empty() && !settings_.clientId.empty() &&
           !settings_.publicBaseUrl.empty();
}

// Endpoints, keys and both waiting times belong to the former provider and go with its settings,
// so the new one is asked at once instead of sitting out an old failure. Pending logins and
// handoffs stay.
void OidcService::applyConfig(SsoSection settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    discovery_.reset();
    lastDiscoveryFailure_.reset();
    signingKeys_.clear();
    lastJwksRefetch_.reset();
    spdlog::info("[OidcService] config updated (enabled={}, usable={})", settings_.enabled, usableLocked());
}

SsoSection OidcService::getConfig() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

bool OidcService::isUsable() const {
    std::lock_guard lock(mutex_);
    return usableLocked();
}

// Only builds the pair; it takes effect once passed to setHttpHooks.
std::pair<OidcGetHook, OidcPostHook> OidcService::makeDrogonHooks() {
    return {OidcGetHook(&httpGetHook), OidcPostHook(&httpPostHook)};
}

void OidcService::setHttpHooks(OidcGetHook get, OidcPostHook post) {
    std::lock_guard lock(mutex_);
    get_ = std::move(get);
    post_ = std::move(post);
}

// Gives the cached endpoints or fetches them. After a failure, further attempts are turned away
// for kDiscoveryRetryAfter, so logins do not each wait for a provider that is down. The cache is
// tested first, so an old failure time no longer matters after a success. As the lock is released
// for the fetch, two threads may fetch at once; the later result stays.
std::optional<DiscoveryDocument> OidcService::ensureDiscovery(const SsoSection& settings) {
    {
        std::lock_guard lock(mutex_);
        if (discovery_) return discovery_;
        if (lastDiscoveryFailure_ && clock_() - *lastDiscoveryFailure_ < kDiscoveryRetryAfter) {
            spdlog::warn("[OidcService] discovery skipped — the last attempt failed moments ago");
            return std::nullopt;
        }
    }
    auto doc = fetchDiscovery(settings);
    if (!doc) {
        std::lock_guard lock(mutex_);
        lastDiscoveryFailure_ = clock_();
    }
    return doc;
}

std::optional<DiscoveryDocument> OidcService::fetchDiscovery(const SsoSection& settings) {
    OidcGetHook get;
    {
        std::lock_guard lock(mutex_);
        get = get_;
    }
    if (!get) {
        spdlog::error("[OidcService] discovery fetch failed — no HTTP hooks installed");
        return std::nullopt;
    }
    const std::string url = discoveryUrl(settings.issuer);
    const auto body = get(url, settings.idpCaCertPath);
    if (!body) {
        spdlog::error("[OidcService] discovery fetch failed for '{}'", platform::sanitizedForLog(url));
        return std::nullopt;
    }
    // Filled locally and stored only when all three endpoints were read, so an incomplete document
    // leaves discovery_ as it was.
    DiscoveryDocument doc;
    try {
        if (platform::nestsDeeperThan(*body, kMaxAnswerDepth)) throw std::runtime_error("the document nests too deeply");
        const json parsed = json::parse(*body);
        if (!parsed.is_object()) throw std::runtime_error("the document is not a JSON object");
        doc.authorizationEndpoint = requiredString(parsed, "authorization_endpoint");
        doc.tokenEndpoint = requiredString(parsed, "token_endpoint");
        doc.jwksUri = requiredString(parsed, "jwks_uri");
    } catch (const std::exception& e) {
        spdlog::error("[OidcService] discovery document parse failed for '{}' — {}", platform::sanitizedForLog(url),
                      platform::sanitizedForLog(e.what()));
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    discovery_ = doc;
    return doc;
}

// True means that the key set was read, not that a certain key is in it; keyForKid has to look
// again afterwards.
bool OidcService::loadJwks(const SsoSection& settings) {
    const auto discovery = ensureDiscovery(settings);
    if (!discovery) {
        spdlog::error("[OidcService] cannot fetch JWKS — discovery unavailable");
        return false;
    }
    OidcGetHook get;
    {
        std::lock_guard lock(mutex_);
        get = get_;
    }
    if (!get) {
        spdlog::error("[OidcService] JWKS fetch failed — no HTTP hooks installed");
        return false;
    }
    const auto body = get(discovery->jwksUri, settings.idpCaCertPath);
    if (!body) {
        spdlog::error("[OidcService] JWKS fetch failed for '{}'", platform::sanitizedForLog(discovery->jwksUri));
        return false;
    }
    // Read into a set of its own: a bad or partial answer leaves the working keys in place.
    std::unordered_map<std::string, std::string> loaded;
    try {
        if (platform::nestsDeeperThan(*body, kMaxAnswerDepth)) throw std::runtime_error("the key set nests too deeply");
        const json parsed = json::parse(*body);
        if (!parsed.is_object()) throw std::runtime_error("the key set is not a JSON object");
        const auto keys = parsed.find("keys");
        if (keys == parsed.end()) throw std::runtime_error("missing member 'keys'");
        if (!keys->is_array()) throw std::runtime_error("member 'keys' is not an array");
        for (const auto& element : *keys) {
            if (!element.is_object()) throw std::runtime_error("a key is not a JSON object");
            // Keys of other types or with missing parts are passed over, so an EC key in the set
            // does not cost the RSA ones. A member of the wrong JSON type throws and rejects the
            // whole set.
            if (optionalString(element, "kty") != "RSA") continue;
            const std::string kid = optionalString(element, "kid");
            const std::string n = optionalString(element, "n");
            const std::string e = optionalString(element, "e");
            if (kid.empty() || n.empty() || e.empty()) continue;
            auto pem = rsaPublicKeyPemFromJwk(n, e);
            if (!pem) {
                spdlog::warn("[OidcService] JWKS key '{}' could not be converted to PEM — {}",
                             platform::sanitizedForLog(kid), platform::sanitizedForLog(pem.error()));
                continue;
            }
            // If two entries carry the same kid, the later one wins.
            loaded[kid] = std::move(*pem);
        }
    } catch (const std::exception& e) {
        spdlog::error("[OidcService] JWKS parse failed for '{}' — {}", platform::sanitizedForLog(discovery->jwksUri),
                      platform::sanitizedForLog(e.what()));
        return false;
    }
    std::lock_guard lock(mutex_);
    // Still reported as success, since the provider did answer; keyForKid then searches the kept
    // keys.
    if (loaded.empty() && !signingKeys_.empty()) {
        spdlog::warn("[OidcService] JWKS from '{}' has no usable key — the previous keys are kept",
                     platform::sanitizedForLog(discovery->jwksUri));
        return true;
    }
    // The set is replaced, not merged, so a key the provider has withdrawn stops being accepted
    // from this load on.
    signingKeys_ = std::move(loaded);
    return true;
}

// A known kid is answered from memory. An unknown one causes a fetch, which is how a provider's
// new signing key gets picked up. The kid comes from a token not yet verified, so the cooldown
// keeps made-up ids from causing a request each.
std::optional<std::string> OidcService::keyForKid(const SsoSection& settings, const std::string& kid) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = signingKeys_.find(kid); it != signingKeys_.end()) return it->second;
        const auto now = clock_();
        if (lastJwksRefetch_ && now - *lastJwksRefetch_ < kJwksRefetchCooldown) {
            spdlog::warn("[OidcService] JWKS refetch skipped for kid='{}' — cooldown active",
                         platform::sanitizedForLog(kid));
            return std::nullopt;
        }
        // Set before the fetch and under the same lock as the test, so of several threads with an
        // unknown kid one goes on and the others get nothing. A fetch that fails uses up the
        // cooldown too.
        lastJwksRefetch_ = now;
    }
    // Takes the lock itself, so it must be called without holding it, as must loadJwks.
    auto lookup = [&]() -> std::optional<std::string> {
        std::lock_guard lock(mutex_);
        if (auto it = signingKeys_.find(kid); it != signingKeys_.end()) return it->second;
        return std::nullopt;
    };
    if (!loadJwks(settings)) return std::nullopt;
    if (auto key = lookup()) return key;
    // A load that worked but did not bring the kid is followed by one more within the same
    // cooldown; a failed load is not repeated. One call thus reads the key set at most twice.
    if (!loadJwks(settings)) return std::nullopt;
    if (auto key = lookup()) return key;
    spdlog::warn("[OidcService] JWKS refetched but kid='{}' still unknown", platform::sanitizedForLog(kid));
    return std::nullopt;
}

}  // namespace ostrel::api
