/*
 * Exercises the whole life of an access token: minting, verification, revocation, expiry and the
 * choice of the signing secret. Most tests write a users file through storeWith, mint tokens
 * without a password and move the fixture's clock by hand, so time passes only where a test says
 * so. forge changes a token and signs it again with the fixture's secret, which leaves the changed
 * claim or header as the only ground for refusal. Restarts are played by building another manager
 * over the same files, so what it refuses must have been saved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "security/AuthFixture.h"
#include "security/AuthManager.h"
#include "security/Jwt.h"
#include "security/JwtSecret.h"
#include "security/PasswordHash.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel;
using namespace ostrel::security;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Accounts get the id "id-" plus their name, which the tests expect again in the "uid" claim. The
// password hash is a dummy, so these accounts are for minted tokens and not for password sign-ins.
std::unique_ptr<AuthManager> storeWith(const test::AuthFixture& f,
                                       std::vector<std::pair<std::string, std::string>> users) {
    json list = json::array();
    for (const auto& [name, role] : users)
        list.push_back({{"username", name}, {"passwordHash", "00:11"}, {"role", role}, {"id", "id-" + name}});
    test::spit(f.usersPath(), json({{"users", list}}).dump());
    // A refresh file that is already there is kept, so a test can prepare its own list of
    // logged-out tokens before calling this.
    if (!std::filesystem::exists(f.refreshPath()))
        test::spit(f.refreshPath(), R"({"refreshTokens": [], "revokedAccessTokens": []})");
    return f.make();
}

// Decoding takes no secret and checks nothing, so it also reads the claims of tokens that would be
// refused.
json payloadOf(const std::string& token) { return jwt::decode(token).payload; }

// The token re-signed with HS256 after `edit` changed its header or claims.
std::string forge(const std::string& token, const std::function<void(json& header, json& payload)>& edit) {
    auto d = jwt::decode(token);
    edit(d.header, d.payload);
    // The signature has to cover the newly encoded text, so both parts are encoded after the edit
    // and joined just as they are sent.
    const std::string input = jwt::base64UrlEncode(d.header.dump()) + "." + jwt::base64UrlEncode(d.payload.dump());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The key length is passed as a fixed 64, so the fixture's secret must be at least that long
    // and match what the manager signs with.
    HMAC(EVP_sha256(), test::kSecret, 64, reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac,
         &len);
    // The length is given explicitly because the raw digest can contain zero bytes.
    return input + "." + jwt::base64UrlEncode(std::string(reinterpret_cast<const char*>(mac), len));
}

}  // namespace

TEST(AccessToken, MintedTokenCarriesItsClaimsAndVerifies) {
    test::AuthFixture f;
    auto auth = storeWith(f, {{"op", "Operator"}});
    std::string role;
    // The fourth argument is a password hash the account must still have; null skips that
    // comparison. The last one receives the role that was really granted.
    const auto token = auth->mintAccessToken("op", "Admin", "local", nullptr, &role);
    ASSERT_TRUE(token);
    EXPECT_EQ(role, "Operator");  // the account's role, not the one asked for
    const json p = payloadOf(*token);
    EXPECT_EQ(jwt::decode(*token).header, json({{"alg", "HS256"}, {"typ", "JWT"}}));
    EXPECT_EQ(p["iss"], "ostrel-kestor");
    EXPECT_EQ(p["aud"], "ostrel-api");
    EXPECT_EQ(p["sub"], "op");
    EXPECT_EQ(p["role"], "Operator");
    EXPECT_EQ(p["authSource"], "local");
    // Arrays compare element by element, so the order of the capabilities is fixed here too.
    EXPECT_EQ(p["caps"], json({"TagWrite", "HistoryRead", "RuntimeAccess", "ReportView"}));
    EXPECT_EQ(p["uid"], "id-op");
    EXPECT_EQ(p["jti"].get<std::string>().size(), 32u);
    // The wall clock counts in ticks, and "ims" is that time cut down to whole milliseconds; "iat"
    // and "exp" are in seconds.
    EXPECT_EQ(p["ims"].get<std::int64_t>(), *f.wall / kTicksPerMs);
    EXPECT_EQ(p["iat"], p["nbf"]);
    EXPECT_EQ(p["exp"].get<std::int64_t>() - p["iat"].get<std::int64_t>(), 1800);

    const auto claims = auth->verifyToken(*token);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->username, "op");
    EXPECT_EQ(claims->role, "Operator");
    EXPECT_EQ(claims->authSource, "local");
    // The claims come back in ticks. The issue time is taken from "ims" and so keeps its
    // milliseconds, while the expiry is exact to the second.
    EXPECT_EQ(claims->issuedAt, p["ims"].get<std::int64_t>() * kTicksPerMs);
    EXPECT_EQ(claims->expiresAt, p["exp"].get<std::int64_t>() * kTicksPerSecond);
    EXPECT_EQ(claims->tokenId, p["jti"].get<std::string>());
    // For a local account the stamp is the account's id, which ties the token to this very account
    // and not just to its name.
    EXPECT_EQ(claims->credentialStamp, "id-op");
    EXPECT_TRUE(auth->hasCapability(*claims, Capability::TagWrite));
}

TEST(AccessToken, ExpiryAndForeignTokensAreRefusedWithTheValidationWarning) {
    test::AuthFixture f;
    auto auth = storeWith(f, {{"op", "Operator"}});
    const std::string token = *auth->mintAccessToken("op", "", "local");
    // This manager has another secret but is otherwise set up with valid values, so its token is
    // well formed and fails on its signature.
    const std::string other = *AuthManager("another-secret-another-secret-xx", 1800s, "", 12h, "")
                                   .issueTokenFor("op", "Viewer");
    // The two "alg" entries still carry a correct HS256 signature, so it is the algorithm named in
    // the header that gets them refused. In the last entry the replacement depends on the final
    // character, so the text is sure to differ: an A becomes B, anything else becomes A.
    const std::pair<std::string, std::string> bad[] = {
        {"garbage", "not three parts"},
        {other, "other secret"},
        {forge(token, [](json& h, json&) { h["alg"] = "none"; }), "alg none"},
        {forge(token, [](json& h, json&) { h["alg"] = "RS256"; }), "alg RS256"},
        {forge(token, [](json&, json& p) { p["iss"] = "someone"; }), "iss"},
        {forge(token, [](json&, json& p) { p["aud"] = "other-api"; }), "aud"},
        {forge(token, [](json&, json& p) { p.erase("role"); }), "no role"},
        {forge(token, [](json&, json& p) { p["sub"] = 5; }), "sub not a string"},
        {forge(token, [](json&, json& p) { p.erase("exp"); }), "no exp"},
        {forge(token, [&](json&, json& p) { p["nbf"] = p["iat"].get<std::int64_t>() + 60; }), "nbf in the future"},
        {token.substr(0, token.size() - 2) + (token.back() == 'A' ? "BB" : "AA"), "signature changed"},
    };
    for (const auto& [t, what] : bad) {
        SCOPED_TRACE(what);
        LogCapture log;
        EXPECT_FALSE(auth->verifyToken(t));
        // One warning per refusal, neither none nor two; the capture is made anew for each token,
        // so the count starts from zero.
        EXPECT_EQ(log.countContaining("warning [AuthManager] token validation failed — "), 1);
    }
    // An audience list that holds ours is accepted.
    EXPECT_TRUE(auth->verifyToken(forge(token, [](json&, json& p) { p["aud"] = {"x", "ostrel-api"}; })));

    // The clock has not moved since the token was minted. After 1800 s it stands exactly at "exp",
    // which is still accepted; at 1801 s it is refused.
    f.advanceWall(1800s);
    EXPECT_TRUE(auth->verifyToken(token));  // valid through its last second
    f.advanceWall(1s);
    LogCapture log;
    EXPECT_FALSE(auth->verifyToken(token));
    EXPECT_TRUE(log.has("warning [AuthManager] token validation failed — token expired"));
}

TEST(AccessToken, RevocationOneByOnePerAccountAndFederated) {
    test::AuthFixture f;
    auto auth = storeWith(f, {{"op", "Operator"}, {"dev", "Developer"}});
    const std::string first = *auth->mintAccessToken("op", "", "local");
    const std::string second = *auth->mintAccessToken("op", "", "local");
    // Carol has no account in the users file; her token stands for a single sign-on, and only its
    // role has to exist.
    const std::string sso = *auth->issueTokenFor("Carol", "Viewer");
    const std::string dev = *auth->mintAccessToken("dev", "", "local");
    EXPECT_FALSE(auth->issueTokenFor("Carol", "Nope"));
    EXPECT_TRUE(auth->verifyToken(sso));  // no local account needed

    // One by one: logout twice, the second fails verification.
    auto epoch = auth->revocationEpoch();
    EXPECT_TRUE(auth->revokeAccessToken(first));
    // A successful revocation moves the epoch by exactly one.
    EXPECT_EQ(auth->revocationEpoch(), epoch + 1);
    EXPECT_FALSE(auth->verifyToken(first));
    EXPECT_TRUE(auth->verifyToken(second));
    EXPECT_FALSE(auth->revokeAccessToken(first));
    const json store = json::parse(test::slurp(f.refreshPath()));
    ASSERT_EQ(store["revokedAccessTokens"].size(), 1u);
    EXPECT_EQ(store["revokedAccessTokens"][0]["jti"], payloadOf(first)["jti"]);
    EXPECT_EQ(store["revokedAccessTokens"][0]["exp"], payloadOf(first)["exp"]);
    // ...and it survives a restart.
    EXPECT_FALSE(f.make()->verifyToken(first));

    // Per account, then a fresh token 2 ms later.
    f.advanceWall(5s);
    // The new token needs an issue time later than the cut-off, since one from the same
    // millisecond is refused, as the case of "dev" below shows.
    const auto reissued = auth->revokeAllTokensAndReissue("op");
    ASSERT_TRUE(reissued);
    EXPECT_FALSE(auth->verifyToken(second));
    EXPECT_TRUE(auth->verifyToken(*reissued));
    EXPECT_TRUE(auth->verifyToken(dev));
    // An account that does not exist has nothing to cut off, and the call says so.
    EXPECT_FALSE(auth->revokeAllTokens("ghost"));
    // A token issued in the very millisecond of the cut-off is refused too.
    EXPECT_TRUE(auth->revokeAllTokens("dev"));
    EXPECT_FALSE(auth->verifyToken(*auth->mintAccessToken("dev", "", "local")));

    // Federated: every single sign-on token until now, local ones untouched.
    f.advanceWall(1s);
    EXPECT_TRUE(auth->revokeFederatedTokens());
    EXPECT_FALSE(auth->verifyToken(sso));
    // This token is older than the federated cut-off as well, and survives because that cut-off
    // does not apply to local tokens.
    EXPECT_TRUE(auth->verifyToken(*reissued));
    f.advanceWall(1s);
    EXPECT_TRUE(auth->verifyToken(*auth->issueTokenFor("Carol", "Viewer")));
}

TEST(AccessToken, AccountsAreBoundByIdAndIssueTime) {
    test::AuthFixture f;
    auto auth = storeWith(f, {{"root", "Admin"}, {"op", "Operator"}});
    const auto admin = test::caller("Admin");
    const std::string old = *auth->mintAccessToken("op", "", "local");
    // A token of a deleted and re-created account is refused (new id).
    ASSERT_TRUE(auth->removeUser(admin, "op"));
    // Removing the account is enough by itself; the token does not have to be logged out.
    EXPECT_FALSE(auth->verifyToken(old));
    // The name is the same again but the id is new, so the "uid" in the old token no longer
    // matches.
    ASSERT_TRUE(auth->addUser(admin, "op", "password1", "Operator"));
    EXPECT_FALSE(auth->verifyToken(old));
    EXPECT_FALSE(auth->isTokenRevoked(*auth->verifyToken(*auth->mintAccessToken("op", "", "local"))));

    // Without "ims" the whole second of "iat" counts: at or before the cut-off is refused.
    f.advanceWall(3s);
    const std::string t = *auth->mintAccessToken("root", "", "local");
    ASSERT_TRUE(auth->revokeAllTokens("root"));  // same second as t
    // More than a full second, so "later" falls into a later whole second wherever the cut-off
    // lay: a cut-off at 10.9 s gives 12.4 s, and an "iat" of 12 is after 10.
    f.advanceWall(1500ms);
    const std::string later = *auth->mintAccessToken("root", "", "local");
    EXPECT_FALSE(auth->verifyToken(forge(t, [](json&, json& p) { p.erase("ims"); })));
    EXPECT_TRUE(auth->verifyToken(forge(later, [](json&, json& p) { p.erase("ims"); })));
    // No issue time at all: refused once any cut-off applies.
    EXPECT_FALSE(auth->verifyToken(forge(later, [](json&, json& p) {
        p.erase("ims");
        p.erase("iat");
    })));
    // No "authSource" verifies as local and needs an account named by "sub".
    EXPECT_FALSE(auth->verifyToken(forge(later, [](json&, json& p) {
        p.erase("authSource");
        p["sub"] = "nobody";
    })));
    // A role that does not exist gives "caps" [] and the token is still minted.
    ASSERT_TRUE(auth->importUser("ghostly", "00:11", "Gone"));
    EXPECT_EQ(payloadOf(*auth->mintAccessToken("ghostly", "", "local"))["caps"], json::array());
}

TEST(AccessToken, ATokenAcceptedBeforeIsCheckedAgainOnEveryUse) {
    test::AuthFixture f;
    auto auth = storeWith(f, {{"op", "Operator"}, {"gone", "Operator"}});
    const auto admin = test::caller("Admin");
    const std::string a = *auth->mintAccessToken("op", "", "local");
    const std::string b = *auth->mintAccessToken("op", "", "local");
    const std::string c = *auth->mintAccessToken("gone", "", "local");
    // All three are accepted once first, so the refusals below concern tokens the manager has
    // already seen as valid.
    for (const auto* t : {&a, &b, &c}) ASSERT_TRUE(auth->verifyToken(*t));
    const auto first = *auth->verifyToken(a);
    EXPECT_EQ(first.username, "op");
    EXPECT_EQ(first.role, "Operator");
    EXPECT_EQ(first.tokenId, payloadOf(a)["jti"].get<std::string>());
    EXPECT_TRUE(auth->hasCapability(first, Capability::TagWrite));

    // Rights of the role are read when asked, not when the token was seen.
    ASSERT_TRUE(auth->updateRole(admin, "Operator", {Capability::RuntimeAccess}));
    EXPECT_FALSE(auth->hasCapability(*auth->verifyToken(a), Capability::TagWrite));
    // Logout of one token, removal of an account.
    ASSERT_TRUE(auth->revokeAccessToken(a));
    EXPECT_FALSE(auth->verifyToken(a));
    EXPECT_TRUE(auth->verifyToken(b));
    ASSERT_TRUE(auth->removeUser(admin, "gone"));
    EXPECT_FALSE(auth->verifyToken(c));
    // A token of the same text from another signer is not taken for it.
    EXPECT_FALSE(AuthManager("another-secret-another-secret-xx", 1800s, "", 12h, "").verifyToken(b));
    // Expiry, with the same warning as a first check.
    f.advanceWall(1801s);
    // The second round shows that a repeated refusal is logged again and not passed over in
    // silence.
    for (int i = 0; i < 2; ++i) {
        LogCapture log;
        EXPECT_FALSE(auth->verifyToken(b));
        EXPECT_EQ(log.countContaining("warning [AuthManager] token validation failed — token expired"), 1);
    }
}

TEST(AccessToken, FullLogoutListCutsOffTheAccountInsteadOfForgettingAnEntry) {
    test::AuthFixture f;
    // A store holding 20,000 live logged-out tokens.
    json revoked = json::array();
    // Entry i expires 600 + i seconds from now, so all 20,000 are still live when the next logout
    // comes and none can be dropped to make room.
    const std::int64_t exp = *f.wall / kTicksPerSecond + 600;
    for (int i = 0; i < 20'000; ++i) revoked.push_back({{"jti", "j" + std::to_string(i)}, {"exp", exp + i}});
    // Written before storeWith, which leaves an existing refresh file alone.
    test::spit(f.refreshPath(), json({{"revokedAccessTokens", revoked}}).dump());
    auto auth = storeWith(f, {{"op", "Operator"}, {"dev", "Developer"}});
    f.advanceWall(1s);
    const std::string a = *auth->mintAccessToken("op", "", "local");
    const std::string b = *auth->mintAccessToken("op", "", "local");
    const std::string other = *auth->mintAccessToken("dev", "", "local");
    LogCapture log;
    // The logout still counts as done although the token gets no entry of its own.
    EXPECT_TRUE(auth->revokeAccessToken(a));
    EXPECT_EQ(log.countContaining("list of logged-out tokens is full"), 1);
    EXPECT_FALSE(auth->verifyToken(a));
    EXPECT_FALSE(auth->verifyToken(b));  // the whole account, not a forgotten entry
    EXPECT_TRUE(auth->verifyToken(other));
    // The list has not grown, so the cut-off is what refuses the token, and the restart below
    // shows that it was saved too.
    EXPECT_EQ(json::parse(test::slurp(f.refreshPath()))["revokedAccessTokens"].size(), 20'000u);
    // The earliest-expiring logged-out token stays refused.
    auto restarted = f.make();
    EXPECT_FALSE(restarted->verifyToken(a));
}

TEST(AccessToken, FailedSaveUndoesTheRevocation) {
    test::AuthFixture f;
    auto auth = storeWith(f, {{"op", "Operator"}});
    const std::string token = *auth->mintAccessToken("op", "", "local");
    const std::string sso = *auth->issueTokenFor("carol", "Viewer");
    *f.failWrites = true;
    // Each of the three kinds of revocation has to report the failed write and leave the epoch
    // where it was.
    const auto epoch = auth->revocationEpoch();
    EXPECT_FALSE(auth->revokeAccessToken(token));
    EXPECT_FALSE(auth->revokeAllTokens("op"));
    EXPECT_FALSE(auth->revokeFederatedTokens());
    EXPECT_EQ(auth->revocationEpoch(), epoch);
    // Memory must agree with the file: a token refused now but missing from the file would be
    // accepted again after a restart.
    EXPECT_TRUE(auth->verifyToken(token));
    EXPECT_TRUE(auth->verifyToken(sso));
    *f.failWrites = false;
    // A token that is already revoked would give false here, so the success also shows that the
    // failed attempt left no trace.
    EXPECT_TRUE(auth->revokeAccessToken(token));
}

TEST(AccessToken, SigningSecretRules) {
    // The result is the complaint itself, or nothing if the secret will do; the limit lies between
    // 31 and 32 bytes.
    EXPECT_EQ(validateJwtSecret(std::string(31, 'x')), "the JWT signing secret is 31 bytes; at least 32 are required");
    EXPECT_EQ(validateJwtSecret(std::string(32, 'x')), std::nullopt);
    std::string reason;
    // An override that is too short gives way to the stored secret, with the reason handed back.
    // The stored one is returned as it is, here with only six bytes, so the length rule concerns
    // the override.
    EXPECT_EQ(chooseJwtSecret(std::string(16, 'o'), "stored", &reason), "stored");
    EXPECT_EQ(reason, "the JWT signing secret is 16 bytes; at least 32 are required");
    EXPECT_EQ(chooseJwtSecret(std::nullopt, "stored"), "stored");
    EXPECT_EQ(chooseJwtSecret(std::string(32, 'o'), "stored"), std::string(32, 'o'));

    LogCapture log;
    // Makes the same choice from the environment's value and also logs it, as an error when the
    // override is ignored and as information when it is used.
    EXPECT_EQ(selectSigningSecret(std::string(31, 'o').c_str(), "stored"), "stored");
    EXPECT_TRUE(log.has(
        "error [Kestor] OSTREL_JWT_SECRET is being IGNORED: the JWT signing secret is 31 bytes; at least 32 are "
        "required. Using the generated secret stored in the data directory; sessions signed with the override are "
        "not accepted. Use at least 32 random bytes (`openssl rand -hex 32`) or unset it."));
    EXPECT_EQ(selectSigningSecret(std::string(32, 'o').c_str(), "stored"), std::string(32, 'o'));
    EXPECT_TRUE(log.has("info [AuthManager] Using JWT secret from OSTREL_JWT_SECRET environment variable."));
    // Counted here so that the two calls below can be shown to add no line: without an override
    // there is nothing to report.
    const auto lines = log.lines().size();
    EXPECT_EQ(selectSigningSecret("", "stored"), "stored");
    EXPECT_EQ(selectSigningSecret(nullptr, "stored"), "stored");
    EXPECT_EQ(log.lines().size(), lines);
}

TEST(AccessToken, PasswordSignInMintsForTheVerifiedAccount) {
    test::AuthFixture f;
    auto auth = f.make();
    // Made through the manager and not with storeWith, because a sign-in needs a real password
    // hash.
    ASSERT_TRUE(auth->addFirstUser("root", "password1", "Admin"));
    const SignInResult ok = auth->signIn("root", "password1", "10.0.0.1");
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.role, "Admin");
    EXPECT_FALSE(ok.failure);
    EXPECT_TRUE(auth->verifyToken(ok.accessToken));

    const SignInResult bad = auth->signIn("root", "wrong", "10.0.0.1");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.failure, SignInFailure::invalidCredentials);
    // The password is right and the address is a different one, yet the sign-in is held back:
    // after one failure the wait of 1 s applies to the account. The wait runs on the monotonic
    // clock, so the 2 s added to it below end it.
    const SignInResult held = auth->signIn("root", "password1", "10.0.0.2");
    EXPECT_EQ(held.failure, SignInFailure::throttled);
    EXPECT_EQ(held.retryAfterSeconds, 1);

    // The policy asks for a second factor, but without a secret store an
    // unenrolled account signs in with its password alone.
    f.advanceMono(2s);
    auth->setRequireTwoStepForLocalAccounts(true);
    const SignInResult twoStep = auth->signIn("root", "password1", "10.0.0.1");
    EXPECT_TRUE(twoStep.ok);
    EXPECT_FALSE(twoStep.failure);

    // A password changed between the check and the mint gives no token.
    const std::string stale = "00:11";
    // The account's hash is no longer the one that was checked, as the dummy value stands in for
    // an older password, so nothing is minted.
    EXPECT_FALSE(auth->mintAccessToken("root", "", "local", &stale));
}
