/*
 * Drives the OpenID Connect sign-in without a network: encodings, discovery, signing keys, the
 * login round trip, ID token checks and the one-time handoff. FakeProvider answers the service's
 * HTTP hooks and signs tokens with a test key; ManualClock steps back-offs and expiries by hand. A
 * login runs beginLogin, then the nonce from its URL is copied into the provider, then
 * completeLogin; without the copy the token's nonce check fails. Times inside ID tokens follow the
 * system clock, which ManualClock does not move.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "server/auth/OidcCrypto.h"
#include "server/auth/OidcHttpClient.h"
#include "server/auth/OidcService.h"
#include "support/LogCapture.h"
#include "support/RsaTestKey.h"

using namespace ostrel;
using namespace ostrel::api;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The settings, the discovery URL and the iss claim all use this one value; if they differed,
// tokens would be refused for their issuer.
constexpr const char* kIssuer = "https://idp.test/realm";

// Query parameters of a URL, percent-decoded.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> out;
    const auto q = url.find('?');
    if (q == std::string::npos) return out;
    std::string rest = url.substr(q + 1);
    std::size_t pos = 0;
    // The last pair sets pos to size + 1, which ends the loop. An empty query still runs once and
    // gives one entry with an empty key.
    while (pos <= rest.size()) {
        auto amp = rest.find('&', pos);
        if (amp == std::string::npos) amp = rest.size();
        const std::string pair = rest.substr(pos, amp - pos);
        const auto eq = pair.find('=');
        // A pair without '=' gets an empty value, and the substr below then takes the whole pair
        // as its key.
        std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        std::string decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size() + 1) {
                decoded.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
                // Skips the two hex digits just read, and the loop's own step skips the '%': "%2F"
                // becomes one '/'.
                i += 2;
            } else {
                // A '+' stays a plus sign, which fits urlEncode writing a space as %20.
                decoded.push_back(value[i]);
            }
        }
        // Keys are stored undecoded, and a repeated key keeps its last value.
        out[pair.substr(0, eq)] = decoded;
        pos = amp + 1;
    }
    return out;
}

SsoSection settings() {
    SsoSection s;
    s.enabled = true;
    s.issuer = kIssuer;
    s.clientId = "ostrel";
    s.clientSecret = "s3cret";
    s.publicBaseUrl = "https://gw.test";
    // The order matters: the first mapping that matches decides the role, whatever order the token
    // lists its groups in. No default role is set here, so a user without a match is denied.
    s.roleMappings = {{"ops", "Operator"}, {"admins", "Admin"}};
    return s;
}

// Plays the identity provider behind the service's HTTP hooks.
struct FakeProvider {
    // The tests change these fields between calls, and the hooks read them at each request, so a
    // change takes effect at the next fetch.
    test::RsaTestKey key;
    std::string kid = "k1";
    json discovery = {{"authorization_endpoint", "https://idp.test/auth"},
                      {"token_endpoint", "https://idp.test/token"},
                      {"jwks_uri", "https://idp.test/jwks"}};
    // Unset, the provider serves its own key under kid. Set, it replaces the whole answer, which
    // need not even be a key set.
    std::optional<json> jwks;
    json claims = {{"preferred_username", "maria"}, {"groups", {"ops"}}};
    std::string lastForm;
    // A real provider would see the nonce in the browser's request. Here the test copies it from
    // the authorization URL before completing the login.
    std::string lastNonce;
    int discoveryFetches = 0;
    int jwksFetches = 0;
    bool tokenFails = false;

    json keySet() const { return jwks ? *jwks : json{{"keys", {key.jwk(kid)}}}; }

    std::string idToken(const std::string& nonce) const {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The standard claims below are written over the copy, so setting iss, aud, sub, nonce,
        // iat or exp in claims has no effect on the token.
        json payload = claims;
        payload["iss"] = kIssuer;
        payload["aud"] = "ostrel";
        payload["sub"] = "sub-1";
        payload["nonce"] = nonce;
        payload["iat"] = now;
        payload["exp"] = now + 300;
        return key.token({{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}}, payload);
    }

    // The hooks keep a pointer to this provider, so it must outlive the service's use of them; the
    // tests declare it before the service. A URL that is not known gives nullopt, which stands for
    // a failed request.
    void install(OidcService& svc) {
        svc.setHttpHooks(
            [this](const std::string& url, const std::string&) -> std::optional<std::string> {
                if (url == std::string(kIssuer) + "/.well-known/openid-configuration") {
                    ++discoveryFetches;
                    return discovery.dump();
                }
                if (url == "https://idp.test/jwks") {
                    ++jwksFetches;
                    return keySet().dump();
                }
                return std::nullopt;
            },
            [this](const std::string& url, const std::string& body, const std::string&) -> std::optional<std::string> {
                // Returns before lastForm is set, so a refused request leaves the previous form in
                // place.
                if (url != "https://idp.test/token" || tokenFails) return std::nullopt;
                lastForm = body;
                return json{{"id_token", idToken(lastNonce)}, {"access_token", "x"}}.dump();
            });
    }
};

struct ManualClock {
    Clock::time_point now = Clock::time_point(std::chrono::hours(1));
    // The function reads now through this object at every call, so the clock must stay in place
    // for as long as the service uses it.
    OidcClock fn() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(OidcEncoding, UrlAndBase64AndPkce) {
    EXPECT_EQ(urlEncode("a b/c~d.e_f-g"), "a%20b%2Fc~d.e_f-g");
    // Encoding works byte by byte: the two UTF-8 bytes of one letter become two escapes.
    EXPECT_EQ(urlEncode("\xc3\xa9"), "%C3%A9");
    // The 16 bits split into 62, 63 and, with two zero bits added, 60, which are '-', '_' and '8'.
    // No padding is written, though the decoder accepts it, as "aGk=" shows.
    EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");
    EXPECT_EQ(base64UrlDecode("-_8"), std::string("\xfb\xff"));
    EXPECT_EQ(base64UrlDecode("aGk="), std::string("hi"));
    // '+' and '/' belong to the ordinary base64 alphabet and are refused here.
    EXPECT_FALSE(base64UrlDecode("a+b/"));
    // Five characters leave one over after a group of four, and its six bits cannot make a byte.
    EXPECT_FALSE(base64UrlDecode("abcde"));
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(randomToken().size(), 64u);

    EXPECT_FALSE(splitUrl("HTTPS://idp.test/x"));
    EXPECT_FALSE(splitUrl("ftp://idp.test/x"));
    // A URL without a path gets "/". The server part keeps scheme and port, and the path part
    // keeps the query, as the next two checks show.
    EXPECT_EQ(splitUrl("https://idp.test:8443")->path, "/");
    EXPECT_EQ(splitUrl("https://idp.test:8443/a/b?c=d")->server, "https://idp.test:8443");
    EXPECT_EQ(splitUrl("https://idp.test:8443/a/b?c=d")->path, "/a/b?c=d");
}

TEST(OidcDiscovery, UrlFromIssuerAndAShortBackOffAfterFailures) {
    // One trailing slash is taken off the issuer and no more: "realm//" keeps one, and the added
    // "/.well-known" brings the second.
    for (auto [issuer, expected] : std::vector<std::pair<std::string, std::string>>{
             {"https://idp/realm/", "https://idp/realm/.well-known/openid-configuration"},
             {"https://idp/realm//", "https://idp/realm//.well-known/openid-configuration"},
             {"https://idp/realm", "https://idp/realm/.well-known/openid-configuration"}}) {
        auto s = settings();
        s.issuer = issuer;
        // A new service each time, since the failure of the previous round would hold back the
        // next fetch.
        OidcService svc(s);
        std::string asked;
        svc.setHttpHooks(
            [&](const std::string& url, const std::string&) -> std::optional<std::string> {
                asked = url;
                return std::nullopt;
            },
            {});
        EXPECT_FALSE(svc.ensureDiscovery(s));
        EXPECT_EQ(asked, expected);
    }

    ManualClock clock;
    FakeProvider idp;
    // The document still arrives, but without jwks_uri it counts as a failed discovery.
    idp.discovery.erase("jwks_uri");
    OidcService svc(settings(), clock.fn());
    idp.install(svc);
    EXPECT_FALSE(svc.ensureDiscovery(settings()));
    // Within the back-off a failed discovery is not tried again, and no sign-in starts.
    clock.now += OidcService::kDiscoveryRetryAfter - std::chrono::seconds(1);
    EXPECT_FALSE(svc.ensureDiscovery(settings()));
    // The document is whole again for a moment, so a fetch would now succeed: that beginLogin
    // still fails, with the count at 1, shows that the back-off alone stopped it.
    idp.discovery["jwks_uri"] = "https://idp.test/jwks";
    const auto backedOff = svc.beginLogin(OidcClientKind::Web, 0);
    ASSERT_FALSE(backedOff);
    EXPECT_EQ(backedOff.error().code, OidcErrorCode::DiscoveryFailed);
    EXPECT_EQ(idp.discoveryFetches, 1);
    idp.discovery.erase("jwks_uri");
    // This second completes kDiscoveryRetryAfter exactly, and at that point the retry is allowed.
    clock.now += std::chrono::seconds(1);
    EXPECT_FALSE(svc.ensureDiscovery(settings()));
    EXPECT_EQ(idp.discoveryFetches, 2);
    // A new configuration is tried at once.
    svc.applyConfig(settings());
    idp.discovery["jwks_uri"] = "https://idp.test/jwks";
    // No time has passed since the failure above, so it is applyConfig that lifted the back-off.
    // The second call is answered from what was found, hence 3 fetches and not 4.
    EXPECT_TRUE(svc.ensureDiscovery(settings()));
    EXPECT_TRUE(svc.ensureDiscovery(settings()));
    EXPECT_EQ(idp.discoveryFetches, 3);

    // With no hooks installed, discovery fails as an ordinary error.
    OidcService noHooks(settings());
    EXPECT_FALSE(noHooks.ensureDiscovery(settings()));
    const auto begin = noHooks.beginLogin(OidcClientKind::Web, 0);
    ASSERT_FALSE(begin);
    EXPECT_EQ(begin.error().code, OidcErrorCode::DiscoveryFailed);
}

TEST(OidcKeys, KeySetsAndTheRefetchCooldown) {
    ManualClock clock;
    FakeProvider idp;
    OidcService svc(settings(), clock.fn());
    idp.install(svc);

    // Only EC keys: loads, but no key is known.
    idp.jwks = json{{"keys", {{{"kty", "EC"}, {"kid", "e1"}, {"crv", "P-256"}}}}};
    EXPECT_TRUE(svc.loadJwks(settings()));
    // A key of another kind is not kept, so its own kid counts as unknown and triggers refetching.
    EXPECT_FALSE(svc.keyForKid(settings(), "e1"));
    EXPECT_EQ(idp.jwksFetches, 3);  // the load above and two refetches

    // Within the cooldown an unknown kid downloads nothing.
    clock.now += std::chrono::seconds(30);
    EXPECT_FALSE(svc.keyForKid(settings(), "other"));
    EXPECT_EQ(idp.jwksFetches, 3);

    // After it, one download finds the key; the later of two equal kids wins.
    test::RsaTestKey second;
    idp.jwks = json{{"keys", {idp.key.jwk("k1"), second.jwk("k1")}}};
    // 30 + 31 = 61 s since the refetches, which is past the cooldown; 30 s was still inside it.
    clock.now += std::chrono::seconds(31);
    const auto pem = svc.keyForKid(settings(), "k1");
    ASSERT_TRUE(pem);
    // Keys are handed out as PEM text, and comparing it with the second key's proves which of the
    // two k1 entries was kept.
    EXPECT_EQ(*pem, *rsaPublicKeyPemFromJwk(second.modulus(), second.exponent()));
    EXPECT_EQ(idp.jwksFetches, 4);

    // A new configuration clears the cooldown and the keys.
    clock.now += std::chrono::seconds(1);
    EXPECT_FALSE(svc.keyForKid(settings(), "nope"));
    const int before = idp.jwksFetches;
    clock.now += std::chrono::seconds(1);
    svc.applyConfig(settings());
    EXPECT_FALSE(svc.keyForKid(settings(), "nope2"));
    // Two new downloads one second after the last lookup: the same pair as for the first unknown
    // kid, so no cooldown is left.
    EXPECT_EQ(idp.jwksFetches, before + 2);

    // A bad element ends the load.
    idp.jwks = json{{"keys", {1}}};
    EXPECT_FALSE(svc.loadJwks(settings()));
    idp.jwks = json{{"keys", {{{"kty", "RSA"}, {"kid", 5}}}}};
    // A kid that is a number instead of a string fails the whole load.
    EXPECT_FALSE(svc.loadJwks(settings()));
}

// A bad, partial or empty key-set answer keeps the keys that work.
TEST(OidcKeys, ABadKeySetAnswerKeepsTheWorkingKeys) {
    FakeProvider idp;
    test::RsaTestKey second;
    const auto firstPem = *rsaPublicKeyPemFromJwk(idp.key.modulus(), idp.key.exponent());
    const auto secondPem = *rsaPublicKeyPemFromJwk(second.modulus(), second.exponent());
    struct Case {
        const char* name;
        json answer;
        // What loadJwks must return. A set without a usable key still loads, yet it does not push
        // out the keys already held, so k1 must work in every row.
        bool loads;
    };
    json nested = json::array();
    // Wraps the array a hundred times, so that the answer is very deeply nested beside a perfectly
    // good key.
    for (int i = 0; i < 100; ++i) nested = json::array({nested});
    for (const Case& c : {Case{"empty object", json::object(), false},
                          Case{"good key beside a deep member", json{{"keys", {second.jwk("k2")}}, {"x", nested}}, false},
                          Case{"error object", json{{"error", "maintenance"}}, false},
                          Case{"not an object", json::array(), false},
                          Case{"odd entry after a good one", json{{"keys", {second.jwk("k2"), 1}}}, false},
                          Case{"no keys", json{{"keys", json::array()}}, true},
                          Case{"only other kinds", json{{"keys", {{{"kty", "EC"}, {"kid", "e1"}}}}}, true}}) {
        SCOPED_TRACE(c.name);
        OidcService svc(settings());
        idp.install(svc);
        // Back to the provider's own key, so that k1 is loaded before the odd answer comes.
        idp.jwks.reset();
        ASSERT_TRUE(svc.loadJwks(settings()));
        idp.jwks = c.answer;
        EXPECT_EQ(svc.loadJwks(settings()), c.loads);
        // The provider is still serving the odd answer, which has no k1, so the key can only come
        // from the set held before.
        EXPECT_EQ(svc.keyForKid(settings(), "k1"), firstPem);
        // Nothing of a refused answer was taken.
        idp.jwks = json{{"keys", {idp.key.jwk("k1")}}};
        // The provider now offers only k1, so a refetch cannot bring k2. It would be found only if
        // it had been taken from the refused answer.
        EXPECT_FALSE(svc.keyForKid(settings(), "k2"));
    }
    // A good answer still replaces the set.
    OidcService svc(settings());
    idp.install(svc);
    idp.jwks.reset();
    ASSERT_TRUE(svc.loadJwks(settings()));
    idp.jwks = json{{"keys", {second.jwk("k2")}}};
    ASSERT_TRUE(svc.loadJwks(settings()));
    EXPECT_EQ(svc.keyForKid(settings(), "k2"), secondPem);
}

// Key ids and algorithms come from the identity provider: each reaches the log escaped, on its one line.
TEST(OidcKeys, TextsFromTheProviderReachTheLogEscaped) {
    // Created first, so that it captures everything logged below.
    LogCapture log;
    ManualClock clock;
    FakeProvider idp;
    OidcService svc(settings(), clock.fn());
    idp.install(svc);
    idp.jwks = json{{"keys", {{{"kty", "RSA"}, {"kid", "a\n[error] forged"}, {"n", "!"}, {"e", "!"}}}}};
    // "!" is not base64url, so the key cannot be converted; it is logged and left out, and the
    // load still succeeds.
    EXPECT_TRUE(svc.loadJwks(settings()));
    EXPECT_FALSE(svc.keyForKid(settings(), "b\n[error] forged"));
    // The clock has not moved since the lookup above, so this one falls into the cooldown and
    // takes the other log message. That is why two unknown kids are needed.
    EXPECT_FALSE(svc.keyForKid(settings(), "c\n[error] forged"));
    const json payload = {{"iss", kIssuer}, {"aud", "ostrel"}, {"nonce", "n1"}};
    // The key resolver is left empty, because the algorithm is refused before any key is asked
    // for.
    EXPECT_FALSE(OidcService::verifyIdToken(idp.key.token({{"alg", "d\n[error] forged"}, {"kid", "k1"}}, payload),
                                            settings(), "n1", {}, std::chrono::system_clock::now()));

    // At least once and not exactly once, since each refetch meets the same key again. The doubled
    // backslash is the escaped form the log must show, not a line break.
    EXPECT_GE(log.countContaining("JWKS key 'a\\n[error] forged' could not be converted"), 1);
    EXPECT_EQ(log.countContaining("kid='b\\n[error] forged' still unknown"), 1);
    EXPECT_EQ(log.countContaining("kid='c\\n[error] forged' — cooldown active"), 1);
    EXPECT_EQ(log.countContaining("disallowed alg 'd\\n[error] forged'"), 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(OidcLogin, BeginChecksAndTheAuthorizationUrl) {
    FakeProvider idp;
    auto disabled = settings();
    disabled.enabled = false;
    OidcService off(disabled);
    idp.install(off);
    // The hooks are in place and the port is in range, so the refusal comes from enabled alone.
    EXPECT_EQ(off.beginLogin(OidcClientKind::Tessan, 5000).error().code, OidcErrorCode::NotConfigured);

    auto s = settings();
    s.scopes = {"openid", "profile"};
    OidcService svc(s);
    idp.install(svc);
    struct PortCase {
        OidcClientKind kind;
        int port;
        // Null where the port must be accepted. Both ends of 1024-65535 are allowed, and the Web
        // client must pass 0.
        const char* error;
    };
    for (const auto& c : std::vector<PortCase>{{OidcClientKind::Tessan, 1023, "tessanPort out of range 1024-65535"},
                                               {OidcClientKind::Tessan, 65536, "tessanPort out of range 1024-65535"},
                                               {OidcClientKind::Tessan, 1024, nullptr},
                                               {OidcClientKind::Tessan, 65535, nullptr},
                                               {OidcClientKind::Web, 8080, "tessanPort must be 0 for Web client"},
                                               {OidcClientKind::Web, 0, nullptr}}) {
        const auto r = svc.beginLogin(c.kind, c.port);
        if (c.error) {
            ASSERT_FALSE(r) << c.port;
            EXPECT_EQ(r.error().message, c.error);
            EXPECT_EQ(r.error().code, OidcErrorCode::InvalidRequest);
        } else {
            EXPECT_TRUE(r) << c.port;
        }
    }

    const auto r = svc.beginLogin(OidcClientKind::Web, 0);
    ASSERT_TRUE(r);
    // Fixes the order of the parameters as well as their encoding: the redirect URI is
    // publicBaseUrl plus the callback path, and the scopes are joined by a space, sent as %20.
    EXPECT_TRUE(r->authorizationUrl.starts_with("https://idp.test/auth?response_type=code&client_id=ostrel&"
                                                "redirect_uri=https%3A%2F%2Fgw.test%2Fapi%2Fauth%2Foidc%2Fcallback&"
                                                "scope=openid%20profile&state="));
    EXPECT_TRUE(r->authorizationUrl.ends_with("&code_challenge_method=S256"));
    EXPECT_EQ(r->browserBinding.size(), 64u);
    const auto q = queryOf(r->authorizationUrl);
    EXPECT_EQ(q.at("state").size(), 64u);
    EXPECT_EQ(q.at("nonce").size(), 64u);
    // A SHA-256 hash has 256 bits; at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(q.at("code_challenge").size(), 43u);

    auto none = settings();
    none.scopes.clear();
    EXPECT_NE(OidcService::buildAuthorizeUrl("https://a/auth?x=1", none, "s", "n", "c").find("?x=1?response_type"),
              std::string::npos);
    EXPECT_NE(OidcService::buildAuthorizeUrl("e", none, "s", "n", "c").find("&scope=&state=s"), std::string::npos);
}

TEST(OidcLogin, CallbackExchangesTheCodeWithTheVerifier) {
    ManualClock clock;
    FakeProvider idp;
    OidcService svc(settings(), clock.fn());
    idp.install(svc);

    // Starts a login and gives its nonce to the provider. Only the latest nonce is held, so each
    // login must be completed before the next one starts if it is to succeed.
    auto start = [&](OidcClientKind kind = OidcClientKind::Tessan, int port = 4711) {
        auto r = svc.beginLogin(kind, port);
        EXPECT_TRUE(r);
        auto q = queryOf(r->authorizationUrl);
        idp.lastNonce = q.at("nonce");
        return std::make_pair(*r, q);
    };

    auto [begin, q] = start();
    const auto done = svc.completeLogin(q.at("state"), "the code", &begin.browserBinding);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->username, "maria");
    EXPECT_EQ(done->role, "Operator");
    // The result carries the client kind as a number, here 1 for Tessan.
    EXPECT_EQ(done->clientKind, 1);
    EXPECT_EQ(done->tessanPort, 4711);
    // queryOf reads only what follows a '?', so the form body is given one.
    const auto form = queryOf("?" + idp.lastForm);
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    EXPECT_EQ(form.at("code"), "the code");
    EXPECT_EQ(form.at("client_secret"), "s3cret");
    EXPECT_EQ(form.at("redirect_uri"), "https://gw.test/api/auth/oidc/callback");
    // The verifier sent with the code must hash to the challenge that went out in the
    // authorization URL; this ties the two halves of the login together.
    EXPECT_EQ(pkceChallenge(form.at("code_verifier")), q.at("code_challenge"));

    // The designer's own state value comes back with the result; a malformed one is refused.
    EXPECT_EQ(done->tessanState, "");
    // The start helper takes no state value, so this login is begun by hand and its nonce copied
    // here.
    const auto withState = svc.beginLogin(OidcClientKind::Tessan, 4711, "abc_-9");
    ASSERT_TRUE(withState);
    idp.lastNonce = queryOf(withState->authorizationUrl).at("nonce");
    EXPECT_EQ(svc.completeLogin(queryOf(withState->authorizationUrl).at("state"), "c", nullptr)->tessanState, "abc_-9");
    EXPECT_FALSE(svc.beginLogin(OidcClientKind::Tessan, 4711, "no spaces"));
    EXPECT_FALSE(svc.beginLogin(OidcClientKind::Web, 0, "web-gets-none"));

    // The state is used up, even by a failure.
    EXPECT_EQ(svc.completeLogin(q.at("state"), "c", nullptr).error().message, "unknown or expired state");
    std::tie(begin, q) = start();
    const std::string empty;
    // A null binding skips the check, as the calls with nullptr show, while an empty one is
    // compared and fails. The mismatch also uses up the state, so the right binding comes too late
    // on the next line.
    EXPECT_EQ(svc.completeLogin(q.at("state"), "c", &empty).error().message, "browser binding mismatch");
    EXPECT_EQ(svc.completeLogin(q.at("state"), "c", &begin.browserBinding).error().message, "unknown or expired state");

    // 300 s after the start it still works; 301 s is too late.
    std::tie(begin, q) = start();
    clock.now += std::chrono::seconds(300);
    EXPECT_TRUE(svc.completeLogin(q.at("state"), "c", &begin.browserBinding));
    std::tie(begin, q) = start();
    clock.now += std::chrono::seconds(301);
    EXPECT_EQ(svc.completeLogin(q.at("state"), "c", &begin.browserBinding).error().message, "unknown or expired state");

    // The first matching mapping wins; without one the default role; else denied.
    idp.claims["groups"] = {"admins", "ops"};
    std::tie(begin, q) = start();
    // The token lists admins first, but ops is first in the settings, so the role is Operator.
    EXPECT_EQ(svc.completeLogin(q.at("state"), "c", nullptr)->role, "Operator");
    // Groups that are neither a list nor a text count as none, and without a default role that
    // ends in AccessDenied.
    idp.claims["groups"] = 7;
    std::tie(begin, q) = start();
    const auto denied = svc.completeLogin(q.at("state"), "c", nullptr);
    EXPECT_EQ(denied.error().code, OidcErrorCode::AccessDenied);
    auto withDefault = settings();
    withDefault.defaultRole = "Viewer";
    svc.applyConfig(withDefault);
    std::tie(begin, q) = start();
    // The groups are still the number 7, so the role can only be the default one.
    EXPECT_EQ(svc.completeLogin(q.at("state"), "c", nullptr)->role, "Viewer");

    idp.tokenFails = true;
    std::tie(begin, q) = start();
    const auto failed = svc.completeLogin(q.at("state"), "c", nullptr);
    EXPECT_EQ(failed.error().code, OidcErrorCode::TokenExchangeFailed);
    EXPECT_EQ(failed.error().message, "token endpoint request failed");
}

TEST(OidcLogin, PendingLoginCapEvictsTheOldest) {
    ManualClock clock;
    FakeProvider idp;
    OidcService svc(settings(), clock.fn());
    idp.install(svc);
    const auto first = svc.beginLogin(OidcClientKind::Web, 0);
    // Makes the first login strictly older than the rest. The clock then stands still, so its
    // state cannot be gone through expiry, which would give the same message.
    clock.now += std::chrono::milliseconds(1);
    // Starts at 1 because the first login already takes a place: the table is exactly full after
    // the loop, and the next login pushes the oldest out.
    for (std::size_t i = 1; i < OidcService::kMaxEntries; ++i) ASSERT_TRUE(svc.beginLogin(OidcClientKind::Web, 0));
    ASSERT_TRUE(svc.beginLogin(OidcClientKind::Web, 0));
    EXPECT_EQ(svc.completeLogin(queryOf(first->authorizationUrl).at("state"), "c", nullptr).error().message,
              "unknown or expired state");
}

TEST(OidcIdToken, ChecksInOrder) {
    FakeProvider idp;
    const auto s = settings();
    const auto pem = *rsaPublicKeyPemFromJwk(idp.key.modulus(), idp.key.exponent());
    int lookups = 0;
    const OidcKeyResolver keys = [&](const std::string& kid) -> std::optional<std::string> {
        ++lookups;
        if (kid == "k1") return pem;
        return std::nullopt;
    };
    // One instant serves both the claims and the check, so limits can be tested to the second
    // however slowly the test runs.
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const json header = {{"alg", "RS256"}, {"kid", "k1"}};
    // The 3 among the groups is not a text and is passed over, so only ops comes back.
    const json payload = {{"iss", kIssuer}, {"aud", "ostrel"}, {"sub", "sub-1"}, {"nonce", "n1"},
                          {"exp", secs + 60}, {"preferred_username", "maria"}, {"groups", {"ops", 3}}};
    // Works on a copy: a null value removes the key, and any other value sets it.
    auto with = [](json j, const std::string& key, json value) {
        if (value.is_null()) j.erase(key);
        else j[key] = value;
        return j;
    };
    auto check = [&](const std::string& token) { return OidcService::verifyIdToken(token, s, "n1", keys, now); };

    const auto ok = check(idp.key.token(header, payload));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->username, "maria");
    EXPECT_EQ(ok->groups, std::vector<std::string>{"ops"});

    struct Case {
        std::string token;
        std::string message;
    };
    const std::string good = idp.key.token(header, payload);
    // The exact messages show which check refused. The time limits allow 60 s of clock difference:
    // an exp 61 s ago is refused and one 59 s ago is accepted further down, and an nbf 61 s ahead
    // is refused. Times too large for the clock's arithmetic must be reported as out of range,
    // even the highest 64-bit integer, which is a valid number in itself.
    const std::vector<Case> refused = {
        {"abc", "token decode failed — invalid token format: expected three parts"},
        {idp.key.token(with(header, "alg", nullptr), payload), "ID token missing 'alg' header"},
        {idp.key.token(with(header, "alg", "HS256"), payload), "disallowed algorithm: HS256"},
        {idp.key.token(with(header, "kid", nullptr), payload), "ID token missing 'kid' header"},
        {idp.key.token(with(header, "kid", "k9"), payload), "unknown signing key id: k9"},
        {good.substr(0, good.size() - 4) + "AAAA", "verification failed: invalid signature"},
        {idp.key.token(header, with(payload, "iss", "https://evil")), "verification failed: issuer mismatch"},
        {idp.key.token(header, with(payload, "exp", secs - 61)), "verification failed: token expired"},
        {idp.key.token(header, with(payload, "nbf", secs + 61)), "verification failed: token not yet valid"},
        {idp.key.token(header, with(payload, "exp", nullptr)), "verification failed: missing expiry claim"},
        {idp.key.token(header, with(payload, "exp", "soon")), "verification failed: claim 'exp' is not a number"},
        {idp.key.token(header, with(payload, "exp", 1e300)), "verification failed: claim 'exp' is out of range"},
        {idp.key.token(header, with(payload, "exp", -1e300)), "verification failed: claim 'exp' is out of range"},
        {idp.key.token(header, with(payload, "exp", std::numeric_limits<std::uint64_t>::max())),
         "verification failed: claim 'exp' is out of range"},
        {idp.key.token(header, with(payload, "exp", std::numeric_limits<std::int64_t>::max())),
         "verification failed: claim 'exp' is out of range"},
        {idp.key.token(header, with(payload, "nbf", -1e300)), "verification failed: claim 'nbf' is out of range"},
        {idp.key.token(header, with(payload, "iat", 1e300)), "verification failed: claim 'iat' is out of range"},
        {idp.key.token(header, with(payload, "aud", nullptr)), "ID token missing 'aud' claim"},
        {idp.key.token(header, with(payload, "aud", json{"a", "b"})), "audience does not contain configured clientId"},
        {idp.key.token(header, with(payload, "nonce", nullptr)), "ID token missing 'nonce' claim"},
        {idp.key.token(header, with(payload, "nonce", "n2")), "nonce mismatch"},
        {idp.key.token(header, with(with(payload, "sub", nullptr), "preferred_username", nullptr)),
         "ID token missing subject"},
    };
    for (const auto& c : refused) {
        const auto r = check(c.token);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().code, OidcErrorCode::InvalidIdToken);
        EXPECT_EQ(r.error().message, c.message);
    }
    // An HS256 token is refused before any key is looked up.
    lookups = 0;
    EXPECT_FALSE(check(idp.key.token(with(header, "alg", "HS256"), payload)));
    EXPECT_EQ(lookups, 0);

    EXPECT_TRUE(check(idp.key.token(header, with(payload, "exp", secs - 59))));
    // A time with a fraction is accepted.
    EXPECT_TRUE(check(idp.key.token(header, with(payload, "exp", static_cast<double>(secs) + 60.5))));
    // One match in the audience list is enough.
    EXPECT_TRUE(check(idp.key.token(header, with(payload, "aud", json{"other", "ostrel"}))));
    auto byEmail = s;
    byEmail.usernameClaim = "email";
    const auto sub = OidcService::verifyIdToken(idp.key.token(header, payload), byEmail, "n1", keys, now);
    // The token has no email claim, so the name falls back to sub and not to preferred_username,
    // although that one is present.
    EXPECT_EQ(sub->username, "sub-1");
    // A single text is taken as a list of one group.
    const auto oneGroup = check(idp.key.token(header, with(payload, "groups", "ops")));
    EXPECT_EQ(oneGroup->groups, std::vector<std::string>{"ops"});
}

TEST(OidcHandoff, RedeemedOnceAndOnlyWithinAMinute) {
    ManualClock clock;
    OidcService svc(settings(), clock.fn());
    const auto code = svc.storeHandoff({"tok", "maria", "Operator", "ref"});
    EXPECT_EQ(code.size(), 64u);
    const auto first = svc.redeemHandoff(code);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->token, "tok");
    EXPECT_EQ(first->refreshToken, "ref");
    // The first redemption used the code up.
    EXPECT_FALSE(svc.redeemHandoff(code));

    const auto late = svc.storeHandoff({"tok", "maria", "Operator", "ref"});
    clock.now += std::chrono::seconds(60);
    // Stored at 60 s. The late code, now exactly 60 s old, is still redeemed, while this one is 61
    // s old at its own turn and is refused.
    const auto edge = svc.storeHandoff({"tok2", "maria", "Operator", "ref"});
    EXPECT_TRUE(svc.redeemHandoff(late));
    clock.now += std::chrono::seconds(61);
    EXPECT_FALSE(svc.redeemHandoff(edge));
}
