/*
 * Covers refresh tokens from sign-in to logout, and the file that keeps them across restarts.
 * issueRefreshChain() starts a chain with its first token; a successful rotateRefreshToken()
 * spends the token it is given and returns a successor with a new access token, until the chain
 * expires, is revoked, is logged out or sees a spent token reused. The same file lists logged-out
 * access tokens, so its loss affects those too. Time here is the wall clock, and a second make()
 * on the same fixture stands for a restart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "security/AuthFixture.h"
#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel;
using namespace ostrel::security;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kEmptyStore = R"({"refreshTokens": [], "revokedAccessTokens": []})";

// Writes accounts and token store before building the manager, so both are loaded at start. The
// hash 00:11 has a one-byte key and matches no password, which does not matter because chains are
// issued here without one. Ids follow the pattern id-op, which a later test compares against.
std::unique_ptr<AuthManager> refreshStoreWith(const test::AuthFixture& f,
                                       std::vector<std::pair<std::string, std::string>> users,
                                       const std::string& store = kEmptyStore) {
    json list = json::array();
    for (const auto& [name, role] : users)
        list.push_back({{"username", name}, {"passwordHash", "00:11"}, {"role", role}, {"id", "id-" + name}});
    test::spit(f.usersPath(), json({{"users", list}}).dump());
    test::spit(f.refreshPath(), store);
    return f.make();
}

// Returns nothing for a grant, so a rotation that succeeds by surprise differs from each expected
// failure.
std::optional<RefreshFailure> failureOf(const std::expected<RefreshGrant, RefreshFailure>& r) {
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace

TEST(RefreshToken, RotationSpendsTheTokenAndReuseRevokesTheChain) {
    test::AuthFixture f;
    auto auth = refreshStoreWith(f, {{"op", "Operator"}});
    const std::string first = auth->issueRefreshChain("op", "Operator", "local").value();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}")));
    const std::string sibling = auth->issueRefreshChain("op", "Operator", "local").value();  // another sign-in

    f.advanceWall(10s);
    const auto grant = auth->rotateRefreshToken(first);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->username, "op");
    EXPECT_EQ(grant->role, "Operator");
    EXPECT_EQ(grant->expiresInSeconds, 1800);
    EXPECT_NE(grant->refreshToken, first);
    EXPECT_TRUE(auth->verifyToken(grant->accessToken));

    // The successor rotates; afterwards the spent first token is reuse.
    f.advanceWall(10s);
    const auto second = auth->rotateRefreshToken(grant->refreshToken);
    ASSERT_TRUE(second);
    LogCapture log;
    // Only 10 s have passed since this token was spent, but its successor has been used as well,
    // so this is reuse and not a retry.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(first)), RefreshFailure::reuseDetected);
    EXPECT_EQ(log.countContaining("warning [AuthManager] REFRESH TOKEN REUSE DETECTED for user 'op' — chain '"), 1);
    // The newest token goes down with the chain. It reports invalid, as its record is gone.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(second->refreshToken)), RefreshFailure::invalid);
    EXPECT_TRUE(log.has("warning [AuthManager] refresh rotation presented an unrecognized token"));
    EXPECT_TRUE(auth->rotateRefreshToken(sibling));  // other chains live on
    EXPECT_EQ(failureOf(auth->rotateRefreshToken("")), RefreshFailure::invalid);
}

TEST(RefreshToken, GraceWindowReplacesAnUnusedSuccessor) {
    test::AuthFixture f;
    auto auth = refreshStoreWith(f, {{"op", "Operator"}});
    const std::string a = auth->issueRefreshChain("op", "Operator", "local").value();
    const auto b = auth->rotateRefreshToken(a);
    ASSERT_TRUE(b);
    f.advanceWall(40s);
    const auto c = auth->rotateRefreshToken(a);  // the client retried: a new grant
    ASSERT_TRUE(c);
    // The retry put c in the place of b, so b is unknown now; presenting it does not end the
    // chain.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(b->refreshToken)), RefreshFailure::invalid);
    // The window counts from the first rotation: 61 s after it, a is reuse.
    f.advanceWall(21s);
    // 40 + 21 = 61 s. Had the retry restarted the window, only 21 s would count and a would still
    // be accepted.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(a)), RefreshFailure::reuseDetected);
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(c->refreshToken)), RefreshFailure::invalid);

    // Once the successor was itself rotated, the spent token is reuse even within the window.
    const std::string x = auth->issueRefreshChain("op", "Operator", "local").value();
    const auto y = auth->rotateRefreshToken(x);
    ASSERT_TRUE(y);
    ASSERT_TRUE(auth->rotateRefreshToken(y->refreshToken));
    // No time has passed here; the use of y alone turns x from a retry into reuse.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(x)), RefreshFailure::reuseDetected);
}

// A token change the file does not take: a new chain is not issued (a token handed out
// would end at the next start); a rotation is undone, so the client keeps the token it has
// (and its retry is no reuse); a reuse's end stays in force here and reaches the file with
// the next change that is stored.
TEST(RefreshToken, ChangesThatCannotBeStored) {
    test::AuthFixture f;
    auto auth = refreshStoreWith(f, {{"op", "Operator"}});

    {
        const std::string empty = test::slurp(f.refreshPath());
        *f.failWrites = true;
        // A chain that cannot be saved is dropped from memory too, which the count of 1 below
        // confirms.
        EXPECT_EQ(auth->issueRefreshChain("op", "Operator", "local"), std::nullopt);
        *f.failWrites = false;
        EXPECT_EQ(test::slurp(f.refreshPath()), empty);
        // Nor does the next stored change take it along.
        ASSERT_TRUE(auth->issueRefreshChain("op", "Operator", "local"));
        EXPECT_EQ(json::parse(test::slurp(f.refreshPath()))["refreshTokens"].size(), 1u);
    }

    // A plain rotation, and a retry within the grace window that would replace a successor.
    const std::string a = auth->issueRefreshChain("op", "Operator", "local").value();
    const std::string before = test::slurp(f.refreshPath());
    *f.failWrites = true;
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(a)), RefreshFailure::notStored);
    *f.failWrites = false;
    // Neither the file nor the manager's memory has kept the rotation, so the same token can be
    // tried again once writes work.
    EXPECT_EQ(test::slurp(f.refreshPath()), before);
    const auto b = auth->rotateRefreshToken(a);
    ASSERT_TRUE(b);
    *f.failWrites = true;
    // This retry would have replaced b by a new token. As the write failed, b has to stay valid,
    // or the client would hold nothing that works.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(a)), RefreshFailure::notStored);
    *f.failWrites = false;
    const auto c = auth->rotateRefreshToken(b->refreshToken);  // the successor the client holds still counts
    ASSERT_TRUE(c);
    // A new manager knows only what the file holds, so this proves that the rotation to c was
    // stored.
    EXPECT_TRUE(f.make()->rotateRefreshToken(c->refreshToken));

    // A reuse whose end cannot be stored.
    const std::string x = auth->issueRefreshChain("op", "Operator", "local").value();
    const auto y = auth->rotateRefreshToken(x);
    ASSERT_TRUE(y);
    const auto z = auth->rotateRefreshToken(y->refreshToken);
    ASSERT_TRUE(z);
    {
        LogCapture log;
        *f.failWrites = true;
        EXPECT_EQ(failureOf(auth->rotateRefreshToken(x)), RefreshFailure::reuseNotStored);
        *f.failWrites = false;
        EXPECT_EQ(log.countContaining("error [AuthManager] The end of the reused refresh chain '"), 1);
    }
    // The running manager refuses the chain already, although its removal has not reached the
    // file.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(z->refreshToken)), RefreshFailure::invalid);
    // Called for its write, which carries the removal of the ended chain into the file; the fresh
    // manager on the next line then reads it.
    auth->issueRefreshChain("op", "Operator", "local");  // the next stored change
    EXPECT_EQ(failureOf(f.make()->rotateRefreshToken(z->refreshToken)), RefreshFailure::invalid);
}

TEST(RefreshToken, ChainLifetimeIsNeverExtended) {
    test::AuthFixture f;
    auto auth = refreshStoreWith(f, {{"op", "Operator"}});
    std::string token = auth->issueRefreshChain("op", "Operator", "local").value();
    // Twenty rotations 30 min apart make 10 h. Each gives a new token, but the end stays 12 h
    // after the first issue, the default of make().
    for (int i = 0; i < 20; ++i) {
        f.advanceWall(30min);
        auto g = auth->rotateRefreshToken(token);
        ASSERT_TRUE(g) << i;
        token = g->refreshToken;
    }
    f.advanceWall(2h);  // 12 h after the sign-in
    // Expiry is reported once as revoked and the record is removed with it, so a second try finds
    // nothing and says invalid.
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(token)), RefreshFailure::revoked);
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(token)), RefreshFailure::invalid);  // removed
}

TEST(RefreshToken, CutoffsAndAccountChangesEndChains) {
    test::AuthFixture f;
    auto auth = refreshStoreWith(f, {{"root", "Admin"}, {"op", "Operator"}, {"dev", "Developer"}});
    const auto admin = test::caller("Admin");
    const std::string opChain = auth->issueRefreshChain("op", "Operator", "local").value();
    const std::string devChain = auth->issueRefreshChain("dev", "Developer", "local").value();
    // The user carol has no account in the store; her chain is marked oidc and thus falls under
    // the federated cutoff below.
    const std::string ssoChain = auth->issueRefreshChain("carol", "Viewer", "oidc").value();
    const std::string rootChain = auth->issueRefreshChain("root", "Admin", "local").value();
    // Places the chains clearly before the role change, since a cutoff compares times. The step
    // after the change does the same for the later chain.
    f.advanceWall(1s);

    // A role change revokes; a later chain keeps working and carries the current role.
    ASSERT_TRUE(auth->updateUserRole(admin, "op", "Viewer"));
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(opChain)), RefreshFailure::revoked);
    f.advanceWall(1s);
    // Issued with the old role, but rotation takes the role from the account, so the grant says
    // Viewer.
    const std::string opLater = auth->issueRefreshChain("op", "Operator", "local").value();
    const auto g = auth->rotateRefreshToken(opLater);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->role, "Viewer");

    // All single sign-on tokens revoked.
    ASSERT_TRUE(auth->revokeFederatedTokens());
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(ssoChain)), RefreshFailure::revoked);
    EXPECT_TRUE(auth->rotateRefreshToken(rootChain));

    // Deleted and re-created under the same name: the chain is bound to the old id.
    ASSERT_TRUE(auth->removeUser(admin, "dev"));
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(devChain)), RefreshFailure::invalid);
    // Issued while no account dev exists, so it cannot carry the id that the import gives the new
    // account. A matching name is not enough.
    const std::string devAgain = auth->issueRefreshChain("dev", "Developer", "local").value();
    ASSERT_TRUE(auth->importUser("dev", "00:11", "Developer"));  // new account, new id
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(devAgain)), RefreshFailure::invalid);
}

TEST(RefreshToken, LogoutEndsTheWholeChain) {
    test::AuthFixture f;
    auto auth = refreshStoreWith(f, {{"op", "Operator"}});
    const std::string a = auth->issueRefreshChain("op", "Operator", "local").value();
    const auto b = auth->rotateRefreshToken(a);
    ASSERT_TRUE(b);
    const std::string before = test::slurp(f.refreshPath());
    EXPECT_FALSE(auth->logoutRefreshChain(""));
    EXPECT_FALSE(auth->logoutRefreshChain(std::string(64, 'f')));
    EXPECT_EQ(test::slurp(f.refreshPath()), before);
    EXPECT_TRUE(auth->logoutRefreshChain(a));  // a spent token names the chain too
    EXPECT_EQ(failureOf(auth->rotateRefreshToken(b->refreshToken)), RefreshFailure::invalid);
    // Logout removes the chain's records, the spent one included, instead of marking them.
    EXPECT_EQ(json::parse(test::slurp(f.refreshPath()))["refreshTokens"].size(), 0u);
}

TEST(RefreshToken, StoreKeepsHashesNotTokensAndSurvivesARestart) {
    test::AuthFixture f;
    auto auth = refreshStoreWith(f, {{"op", "Operator"}});
    const std::string token = auth->issueRefreshChain("op", "Operator", "local").value();
    const std::string logout = *auth->mintAccessToken("op", "", "local");
    ASSERT_TRUE(auth->revokeAccessToken(logout));
    const std::string text = test::slurp(f.refreshPath());
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(test::modeOf(f.refreshPath()), 0600u);
    const json doc = json::parse(text);
    ASSERT_EQ(doc["refreshTokens"].size(), 1u);
    const json& r = doc["refreshTokens"][0];
    EXPECT_EQ(r["tokenHash"], CryptoUtils::sha256Hex(token));
    EXPECT_EQ(r["userBindingId"], "id-op");
    // Times are stored in whole seconds: 12 * 3600 = 43200 for a 12 h chain.
    EXPECT_EQ(r["chainExpiresAt"].get<std::int64_t>() - r["chainIssuedAt"].get<std::int64_t>(), 12 * 3600);
    EXPECT_EQ(r.size(), 12u);

    auto restarted = f.make();
    // The logout is read back from the file; without that the token, still within its 1800 s,
    // would be valid again.
    EXPECT_FALSE(restarted->verifyToken(logout));
    EXPECT_TRUE(restarted->rotateRefreshToken(token));
}

TEST(RefreshToken, LostOrDamagedStoreRefusesOlderAccessTokens) {
    struct Case {
        std::optional<std::string> store;  // nothing = missing
        std::string reason;                // empty = no warning
        bool recordsKept = false;
    };
    const std::string record =
        R"({"tokenHash": "h1", "username": "op", "chainId": "c", "chainExpiresAt": 9999999999, "userBindingId": "id-op"})";
    // Each row is put in place between two starts. Only the row with the record keeps one: its
    // list of logged-out tokens is an object instead of an array, but its refreshTokens list is
    // sound. The last row lacks refreshTokens altogether and still counts as intact.
    const Case cases[] = {
        {std::nullopt, "is missing"},
        {"", "is malformed"},
        {"not json", "is malformed"},
        {"[]", "is not a JSON object"},
        {R"({"revokedAccessTokens": {}, "refreshTokens": [)" + record + "]}", "has a malformed list of logged-out tokens",
         true},
        {R"({"revokedAccessTokens": []})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store.value_or("(missing)"));
        test::AuthFixture f;
        json users = {{"users", {{{"username", "op"}, {"passwordHash", "00:11"}, {"role", "Operator"}, {"id", "id-op"}}}}};
        test::spit(f.usersPath(), users.dump());
        std::string old;
        {
            test::spit(f.refreshPath(), kEmptyStore);
            // Minted by a manager that started with an intact store, so a later refusal is due to
            // what happens to the file.
            old = *f.make()->mintAccessToken("op", "", "local");
        }
        if (c.store) test::spit(f.refreshPath(), *c.store);
        else std::filesystem::remove(f.refreshPath());
        // Makes the token clearly older than the coming start, which is the limit for refusing
        // tokens.
        f.advanceWall(1s);
        LogCapture log;
        auto auth = f.make();
        if (c.reason.empty()) {
            EXPECT_EQ(log.countContaining("refresh/logout store"), 0);
            EXPECT_TRUE(auth->verifyToken(old));
        } else {
            EXPECT_TRUE(log.has("warning [AuthManager] The refresh/logout store '" + f.refreshPath() + "' " + c.reason +
                                ". Access tokens issued before this start are refused (users sign in once), because "
                                "logouts recorded in it cannot be honored."));
            EXPECT_FALSE(auth->verifyToken(old));
            // One millisecond after the start is late enough for a new token to be accepted.
            f.advanceWall(1ms);
            EXPECT_TRUE(auth->verifyToken(*auth->mintAccessToken("op", "", "local")));
            // The store is rewritten at start with what could be read.
            const json doc = json::parse(test::slurp(f.refreshPath()));
            EXPECT_EQ(doc.at("refreshTokens").size(), c.recordsKept ? 1u : 0u);
            EXPECT_EQ(doc.at("revokedAccessTokens"), json::array());
        }
    }
}

TEST(RefreshToken, FreshInstallWritesAStoreWithoutAWarning) {
    test::AuthFixture f;
    LogCapture log;
    auto auth = f.make();
    // With no accounts and no marker there is nothing to have lost, so the missing file is created
    // without a warning.
    EXPECT_EQ(log.countContaining("refresh/logout store"), 0);
    EXPECT_EQ(json::parse(test::slurp(f.refreshPath())), json::parse(kEmptyStore));
    // The marker now exists: losing the store is noticed next time, accounts or not.
    std::filesystem::remove(f.refreshPath());
    LogCapture again;
    f.make();
    EXPECT_EQ(again.countContaining("is missing"), 1);
}

TEST(RefreshToken, LoadingSkipsBadEntriesAndExpiredLogouts) {
    test::AuthFixture f;
    // Ticks to whole seconds, the unit of the exp and chainExpiresAt fields.
    const std::int64_t now = *f.wall / kTicksPerSecond;
    json store = {
        {"revokedAccessTokens",
         {{{"jti", "past"}, {"exp", now - 1}}, {{"jti", "live"}, {"exp", now + 100}}, {{"jti", ""}, {"exp", now + 100}}, 5}},
        {"refreshTokens",
         {{{"tokenHash", "a"}, {"username", "op"}, {"chainExpiresAt", now + 100}},
          {{"tokenHash", "b"}, {"username", "op"}, {"chainExpiresAt", now + 100}, {"used", "yes"}},
          {{"tokenHash", "c"}, {"username", "op"}, {"chainExpiresAt", now - 1}},
          {{"username", "op"}, {"chainExpiresAt", now + 100}}}},
    };
    LogCapture log;
    auto auth = refreshStoreWith(f, {{"op", "Operator"}}, store.dump());
    // The two loaded records are a and c. Entry b has text where used needs a boolean, and the
    // fourth has no hash. Entry c has expired and goes when the store is saved, leaving a.
    EXPECT_TRUE(log.has("info [AuthManager] Loaded 2 refresh token record(s) from '" + f.refreshPath() + "'."));
    ASSERT_TRUE(auth->saveRefreshStore());
    const json saved = json::parse(test::slurp(f.refreshPath()));
    ASSERT_EQ(saved["refreshTokens"].size(), 1u);
    EXPECT_EQ(saved["refreshTokens"][0]["tokenHash"], "a");
    // The entry names no authSource, so local is assumed.
    EXPECT_EQ(saved["refreshTokens"][0]["authSource"], "local");
    // Of four logouts one stays: past has expired, one has a blank id and 5 is not an object.
    EXPECT_EQ(saved["revokedAccessTokens"], json({{{"jti", "live"}, {"exp", now + 100}}}));
}

TEST(RefreshToken, WithoutAStorePathNothingIsReadOrWritten) {
    test::AuthFixture f;
    AuthManager auth(test::kSecret, 1800s, f.usersPath(), 12h, "", f.seams());
    EXPECT_TRUE(auth.saveRefreshStore());
    ASSERT_TRUE(auth.addFirstUser("op", "password1", "Operator"));
    const std::string token = auth.issueRefreshChain("op", "Operator", "local").value();
    // Rotation works from memory alone; the chain does not outlast this manager.
    EXPECT_TRUE(auth.rotateRefreshToken(token));
    EXPECT_FALSE(std::filesystem::exists(f.refreshPath()));
}
