// Signing in, signing out and refreshing through the routes, against an account store whose writes can fail.
#include <gtest/gtest.h>
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "security/AuditLogger.h"
#include "security/AuthFixture.h"
#include "security/SecretStore.h"
#include "security/Totp.h"
#include "server/auth/AuthController.h"
#include "server/auth/OidcController.h"
#include "support/TestFiles.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

struct Reply {
    int status = 0;
    std::string body;
};

// The route's answer, given off the calling thread.
Reply answerOf(const std::function<void(AuthController::Callback)>& route) {
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto reply = std::make_shared<std::optional<Reply>>();
    route([state, reply](const drogon::HttpResponsePtr& resp) {
        std::lock_guard l(state->first);
        *reply = Reply{resp->statusCode(), std::string(resp->body())};
        state->second.notify_all();
    });
    std::unique_lock l(state->first);
    EXPECT_TRUE(state->second.wait_for(l, std::chrono::seconds(60), [&] { return reply->has_value(); }));
    return reply->value_or(Reply{});
}

Reply logout(const std::string& bearer, const std::string& refreshToken = {}) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    if (!bearer.empty()) req->addHeader("Authorization", "Bearer " + bearer);
    if (!refreshToken.empty()) {
        req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
        req->setBody(json({{"refreshToken", refreshToken}}).dump());
    }
    return answerOf([&](AuthController::Callback done) { AuthController().logout(req, std::move(done)); });
}

Reply refresh(const std::string& refreshToken) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    req->setBody(json({{"refreshToken", refreshToken}}).dump());
    return answerOf([&](AuthController::Callback done) { AuthController().refresh(req, std::move(done)); });
}

Reply login(const std::string& username, const std::string& password) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    req->setBody(json({{"username", username}, {"password", password}}).dump());
    return answerOf([&](AuthController::Callback done) { AuthController().login(req, std::move(done)); });
}

Reply revokeSingleSignOns(const std::string& bearer) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->addHeader("Authorization", "Bearer " + bearer);
    return answerOf([&](AuthController::Callback done) { OidcController().revokeAll(req, std::move(done)); });
}

// A two-step request with a JSON body and, when given, a bearer token.
Reply twoStep(void (AuthController::*route)(const drogon::HttpRequestPtr&, AuthController::Callback&&),
              const json& body, const std::string& bearer = {}) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    req->setBody(body.dump());
    if (!bearer.empty()) req->addHeader("Authorization", "Bearer " + bearer);
    return answerOf([&](AuthController::Callback done) { (AuthController().*route)(req, std::move(done)); });
}

// The authenticator code of the window `offset` steps from the fixture's wall time.
std::string totpCode(const test::AuthFixture& f, const std::string& base32, int offset) {
    const auto step = static_cast<std::uint64_t>(f.wall->load() / security::kTicksPerSecond / 30 + offset);
    const auto key = security::Totp::base32Decode(base32);
    return security::Totp::formatCode(security::Totp::hotp(key.value(), step, 6, security::TotpAlgorithm::sha1), 6);
}

std::string errorOf(const Reply& reply) {
    const json answer = json::parse(reply.body, nullptr, false);
    return answer.is_object() ? answer.value("error", "") : reply.body;
}

// The fixture's seams, but only the refresh store's write fails, and only while `fail` is set.
security::AuthSeams seamsFailingRefreshStore(const test::AuthFixture& f, std::shared_ptr<std::atomic<bool>> fail) {
    auto seams = f.seams();
    seams.writeHooks.rename = [fail = std::move(fail), store = std::filesystem::path(f.refreshPath())](
                                  const std::filesystem::path& from, const std::filesystem::path& to) {
        if (fail->load() && to == store) return std::make_error_code(std::errc::io_error);
        return platform::replacingRename(from, to);
    };
    return seams;
}

// One operator "op" and no refresh chains or revocations yet.
void writeOneOperator(test::AuthFixture& f) {
    test::spit(f.usersPath(), json({{"users", {{{"username", "op"}, {"passwordHash", "00:11"}, {"role", "Operator"},
                                               {"id", "id-op"}}}}})
                                  .dump());
    test::spit(f.refreshPath(), R"({"refreshTokens": [], "revokedAccessTokens": []})");
}

// A sign-out whose revocation could not be stored leaves the token working (or,
// for a refresh chain, working again after a restart): it must not be answered as done.
TEST(SignOut, ARevocationThatCouldNotBeStoredIsNotReportedAsDone) {
    test::AuthFixture f;
    writeOneOperator(f);
    auto auth = f.make();
    AuthController::setServices(auth.get(), nullptr);

    struct Case {
        const char* name;
        bool access;
        bool refresh;
    };
    for (const Case& c : {Case{"access token", true, false}, Case{"refresh chain", false, true},
                          Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string access = c.access ? *auth->mintAccessToken("op", "", "local") : std::string();
        const std::string refresh =
            c.refresh ? auth->issueRefreshChain("op", "Operator", "local").value() : std::string();

        *f.failWrites = true;
        const Reply refused = logout(access, refresh);
        *f.failWrites = false;
        EXPECT_EQ(refused.status, 500);
        const json answer = json::parse(refused.body, nullptr, false);
        EXPECT_EQ(answer.is_object() ? answer.value("error", "") : refused.body,
                  "The sign-out could not be stored; the session is still valid. Try again.");
        if (c.access) EXPECT_TRUE(auth->verifyToken(access));
        // The chain was kept whole, not ended only until the next start.
        if (c.refresh) EXPECT_EQ(json::parse(test::slurp(f.refreshPath()))["refreshTokens"].size(), 1u);

        EXPECT_EQ(logout(access, refresh).status, 204);
        if (c.access) EXPECT_FALSE(auth->verifyToken(access));
        if (c.refresh) EXPECT_FALSE(auth->rotateRefreshToken(refresh));
        // Signing out again, or with tokens that are no good, is still done.
        EXPECT_EQ(logout(access, refresh).status, 204);
    }
    EXPECT_EQ(logout("not-a-token", "nor-this").status, 204);
    AuthController::setServices(nullptr, nullptr);
}

// A refresh whose new token could not be stored is not handed out: the client is told to
// try again, and its token still holds (a retry is no reuse). A reuse whose end could not
// be stored says so in its audit row.
TEST(SignOut, ARefreshThatCouldNotBeStoredIsRefusedAndTheTokenStillHolds) {
    test::AuthFixture f;
    writeOneOperator(f);
    auto auth = f.make();
    security::AuditLogger audit(f.dir / "audit.db");
    AuthController::setServices(auth.get(), &audit);
    const std::string token = auth->issueRefreshChain("op", "Operator", "local").value();
    *f.failWrites = true;
    const Reply refused = refresh(token);
    *f.failWrites = false;
    EXPECT_EQ(refused.status, 503) << refused.body;
    const json answer = json::parse(refused.body, nullptr, false);
    EXPECT_EQ(answer.is_object() ? answer.value("error", "") : refused.body, "The refresh could not be stored; try again.");
    const Reply renewed = refresh(token);
    EXPECT_EQ(renewed.status, 200) << renewed.body;
    const json grant = json::parse(renewed.body, nullptr, false);
    ASSERT_TRUE(grant.is_object());
    const std::string next = grant.value("refreshToken", "");
    EXPECT_TRUE(f.make()->rotateRefreshToken(next));

    ASSERT_EQ(refresh(next).status, 200);  // spends `next`, so `token` is reuse
    *f.failWrites = true;
    EXPECT_EQ(refresh(token).status, 401);
    *f.failWrites = false;
    const auto rows = audit.query("", "", "", 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, "REFRESH_TOKEN_REUSE_DETECTED");
    EXPECT_EQ(rows[0].target, "session (revocation not stored)");
    AuthController::setServices(nullptr, nullptr);
}

// A sign-in whose refresh chain could not be stored hands out no tokens: the chain would
// end at the next start while the client counts on it. The file stays as it was, and no
// LOGIN row says the sign-in was done.
TEST(SignOut, ASignInWhoseRefreshChainCouldNotBeStoredIsRefused) {
    test::AuthFixture f;
    const auto failRefresh = std::make_shared<std::atomic<bool>>(false);
    security::AuthManager auth(test::kSecret, std::chrono::seconds(1800), f.usersPath(), std::chrono::hours(12),
                               f.refreshPath(), seamsFailingRefreshStore(f, failRefresh));
    ASSERT_TRUE(auth.addFirstUser("admin", "correct horse", "Admin"));
    security::AuditLogger audit(f.dir / "audit.db");
    AuthController::setServices(&auth, &audit);

    const std::string before = test::slurp(f.refreshPath());
    *failRefresh = true;
    const Reply refused = login("admin", "correct horse");
    *failRefresh = false;
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(errorOf(refused), "The sign-in could not be completed. Try again.");
    EXPECT_EQ(test::slurp(f.refreshPath()), before);
    EXPECT_TRUE(audit.query("", "", "", 10).empty());

    const Reply signedIn = login("admin", "correct horse");
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    const auto rows = audit.query("", "", "", 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, "LOGIN");
    EXPECT_EQ(refresh(json::parse(signedIn.body).value("refreshToken", "")).status, 200);
    AuthController::setServices(nullptr, nullptr);
}

// Ending every single sign-on session at once is a change of the users file: one that could
// not be stored is not answered as done, and the sessions still work.
TEST(SignOut, AnEndOfEverySingleSignOnThatCouldNotBeStoredIsNotReportedAsDone) {
    test::AuthFixture f;
    auto auth = f.make();
    ASSERT_TRUE(auth->addFirstUser("admin", "correct horse", "Admin"));
    OidcController::setServices(nullptr, auth.get(), nullptr);
    const std::string admin = auth->mintAccessToken("admin", "", "local").value();
    const std::string sso = auth->issueTokenFor("maria", "Operator").value();
    f.advanceWall(std::chrono::seconds(2));

    *f.failWrites = true;
    const Reply refused = revokeSingleSignOns(admin);
    *f.failWrites = false;
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(errorOf(refused),
              "The revocation could not be stored; single sign-on sessions are still valid. Try again.");
    EXPECT_TRUE(auth->verifyToken(sso));

    EXPECT_EQ(revokeSingleSignOns(admin).status, 200);
    EXPECT_FALSE(auth->verifyToken(sso));
    EXPECT_TRUE(auth->verifyToken(admin));
    OidcController::setServices(nullptr, nullptr, nullptr);
}

// The two-step ends of a sign-in, with a refresh chain that cannot be stored: confirming an
// enrolment keeps its recovery codes but carries no tokens (the ones the client held are
// revoked, so it signs in again), and a two-step sign-in is refused without a LOGIN row.
TEST(SignOut, TwoStepEndsWhoseRefreshChainCouldNotBeStoredHandOutNoTokens) {
    test::AuthFixture f;
    const auto failRefresh = std::make_shared<std::atomic<bool>>(false);
    security::AuthManager auth(test::kSecret, std::chrono::seconds(1800), f.usersPath(), std::chrono::hours(12),
                               f.refreshPath(), seamsFailingRefreshStore(f, failRefresh));
    security::SecretsManager secrets(f.dir / "secrets.json");
    auth.setSecretStore(&secrets);
    ASSERT_TRUE(auth.addFirstUser("admin", "correct horse", "Admin"));
    security::AuditLogger audit(f.dir / "audit.db");
    AuthController::setServices(&auth, &audit);
    const auto code = [&](const std::string& base32, int offset) { return totpCode(f, base32, offset); };
    const auto rows = [&](const std::string& action) {
        return std::ranges::count_if(audit.query("", "", "", 100), [&](const auto& r) { return r.action == action; });
    };

    const auto enrolment = auth.beginTwoStepEnrollment("admin");
    ASSERT_TRUE(enrolment);
    const std::string before = test::slurp(f.refreshPath());
    *failRefresh = true;
    const Reply confirmed = twoStep(&AuthController::mfaEnrollConfirm, {{"code", code(enrolment->secret, 0)}},
                                    auth.mintAccessToken("admin", "", "local").value());
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    const json answer = json::parse(confirmed.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << confirmed.body;
    EXPECT_EQ(answer.value("enrolled", false), true);
    EXPECT_EQ(answer["recoveryCodes"].size(), 10u);
    EXPECT_FALSE(answer.contains("token"));
    EXPECT_FALSE(answer.contains("refreshToken"));
    EXPECT_EQ(test::slurp(f.refreshPath()), before);

    f.advanceMono(std::chrono::seconds(31));
    const auto started = auth.signIn("admin", "correct horse", "10.0.0.1");
    ASSERT_TRUE(started.challenge);
    const Reply refused = twoStep(&AuthController::mfaVerify,
                                  {{"challenge", started.challenge->challengeId}, {"code", code(enrolment->secret, 1)}});
    *failRefresh = false;
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(errorOf(refused), "The sign-in could not be completed. Try again.");
    EXPECT_EQ(test::slurp(f.refreshPath()), before);
    EXPECT_EQ(rows("LOGIN"), 0);
    EXPECT_EQ(rows("MFA_ENROLL"), 1);
    AuthController::setServices(nullptr, nullptr);
}

// An enrolment ends the account's earlier tokens. One whose end could not be stored leaves
// them working, and its REVOKE_TOKENS row says it failed: on the account page and at a
// sign-in that enrols the account.
TEST(SignOut, AnEnrolmentWhoseRevocationCouldNotBeStoredSaysSo) {
    test::AuthFixture f;
    const auto failRevocation = std::make_shared<std::atomic<bool>>(false);
    auto seams = f.seams();
    seams.writeHooks.rename = [failRevocation, users = std::filesystem::path(f.usersPath())](
                                  const std::filesystem::path& from, const std::filesystem::path& to) {
        // Only the write that ends earlier tokens carries a cut-off: no account had one before.
        if (failRevocation->load() && to == users && test::slurp(from).find("tokensInvalidBefore") != std::string::npos)
            return std::make_error_code(std::errc::io_error);
        return platform::replacingRename(from, to);
    };
    security::AuthManager auth(test::kSecret, std::chrono::seconds(1800), f.usersPath(), std::chrono::hours(12),
                               f.refreshPath(), seams);
    security::SecretsManager secrets(f.dir / "secrets.json");
    auth.setSecretStore(&secrets);
    ASSERT_TRUE(auth.addFirstUser("admin", "correct horse", "Admin"));
    ASSERT_TRUE(auth.addUser(test::caller("Admin", "admin"), "op", "correct horse", "Operator"));
    security::AuditLogger audit(f.dir / "audit.db");
    AuthController::setServices(&auth, &audit);
    const auto failedRevocations = [&] {
        return std::ranges::count_if(audit.query("", "", "", 100), [](const auto& r) {
            return r.action == "REVOKE_TOKENS" && r.result == "failure";
        });
    };

    const std::string adminEarlier = auth.mintAccessToken("admin", "", "local").value();
    const auto enrolment = auth.beginTwoStepEnrollment("admin");
    ASSERT_TRUE(enrolment);
    *failRevocation = true;
    const Reply confirmed =
        twoStep(&AuthController::mfaEnrollConfirm, {{"code", totpCode(f, enrolment->secret, 0)}}, adminEarlier);
    *failRevocation = false;
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_FALSE(json::parse(confirmed.body, nullptr, false).contains("token")) << confirmed.body;
    EXPECT_TRUE(auth.verifyToken(adminEarlier));
    EXPECT_EQ(failedRevocations(), 1);

    auth.setRequireTwoStepForLocalAccounts(true);
    const std::string opEarlier = auth.mintAccessToken("op", "", "local").value();
    const auto started = auth.signIn("op", "correct horse", "10.0.0.2");
    ASSERT_TRUE(started.challenge);
    ASSERT_EQ(started.challenge->kind, security::ChallengeKind::enrollment);
    *failRevocation = true;
    const Reply enrolled = twoStep(&AuthController::mfaVerify, {{"challenge", started.challenge->challengeId},
                                                                {"code", totpCode(f, started.challenge->secret, 0)}});
    *failRevocation = false;
    EXPECT_EQ(enrolled.status, 200) << enrolled.body;
    EXPECT_TRUE(auth.verifyToken(opEarlier));
    EXPECT_EQ(failedRevocations(), 2);
    AuthController::setServices(nullptr, nullptr);
}

// A page that signs out from two places at once (two tabs, a button and the
// page's unload) sends the same token twice: the first revokes it, and the second
// finds it revoked, which is done too, not a revocation that failed to be stored.
TEST(SignOut, TwoSignOutsOfOneTokenAtOnceAreBothDone) {
    test::AuthFixture f;
    writeOneOperator(f);
    auto auth = f.make();
    AuthController::setServices(auth.get(), nullptr);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const std::string access = *auth->mintAccessToken("op", "", "local");
        std::atomic<int> ready{0};
        Reply replies[2];
        auto signOut = [&](Reply& out) {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            out = logout(access);
        };
        std::thread first(signOut, std::ref(replies[0]));
        std::thread second(signOut, std::ref(replies[1]));
        first.join();
        second.join();
        EXPECT_EQ(replies[0].status, 204) << replies[0].body;
        EXPECT_EQ(replies[1].status, 204) << replies[1].body;
        EXPECT_FALSE(auth->verifyToken(access));
        if (HasFailure()) break;
    }
    AuthController::setServices(nullptr, nullptr);
}

// Whether the thread is asleep in the kernel, as one waiting for a lock is.
bool threadSleeps(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Two sign-outs of one refresh chain at once (two tabs), the first of which cannot
// store the chain's end and puts the chain back: the second may not find the chain
// gone meanwhile, as it is still good. It waits for the first and ends the chain
// itself. The first goes through the route (on a worker of its own); the second
// runs on a thread of the test, which can tell when it waits.
TEST(SignOut, ASecondSignOutOfAChainIsNotDoneWhileTheFirstTakesItsEndBack) {
    test::AuthFixture f;
    writeOneOperator(f);
    std::mutex m;
    std::condition_variable changed;
    bool armed = false;
    std::optional<std::thread::id> failing;  // the thread whose writes fail: the first that writes once armed
    bool writing = false;
    std::atomic<pid_t> second{0};
    std::atomic<bool> secondAnswered{false};
    bool outwaited = false;
    auto seams = f.seams();
    seams.writeHooks.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::unique_lock l(m);
        if (armed && !failing) failing = std::this_thread::get_id();
        if (failing != std::this_thread::get_id()) return platform::replacingRename(from, to);
        if (!writing) {
            writing = true;
            changed.notify_all();
            // Held until the second sign-out has answered or waits for this one.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!secondAnswered.load() && !(second.load() != 0 && threadSleeps(second.load()))) {
                if (std::chrono::steady_clock::now() > deadline) {
                    outwaited = true;
                    break;
                }
                l.unlock();
                std::this_thread::yield();
                l.lock();
            }
        }
        return std::make_error_code(std::errc::io_error);
    };
    security::AuthManager auth(test::kSecret, std::chrono::seconds(1800), f.usersPath(), std::chrono::hours(12),
                               f.refreshPath(), seams);
    AuthController::setServices(&auth, nullptr);
    const std::string refresh = auth.issueRefreshChain("op", "Operator", "local").value();
    {
        std::lock_guard l(m);
        armed = true;
    }

    Reply firstReply;
    std::thread first([&] { firstReply = logout("", refresh); });
    {
        std::unique_lock l(m);
        EXPECT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return writing; }));
    }
    bool secondEnded = false;
    bool secondNotStored = true;
    std::thread secondThread([&] {
        second = gettid();
        secondEnded = auth.logoutRefreshChain(refresh, &secondNotStored);
        secondAnswered = true;
    });
    first.join();
    secondThread.join();
    EXPECT_FALSE(outwaited);
    EXPECT_EQ(firstReply.status, 500) << firstReply.body;
    EXPECT_TRUE(secondEnded);
    EXPECT_FALSE(secondNotStored);
    EXPECT_FALSE(auth.rotateRefreshToken(refresh));
    EXPECT_TRUE(json::parse(test::slurp(f.refreshPath()))["refreshTokens"].empty());
    AuthController::setServices(nullptr, nullptr);
}

}  // namespace
}  // namespace ostrel::api
