// Signing out through the route, against an account store whose writes can fail.
#include <gtest/gtest.h>
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "security/AuthFixture.h"
#include "server/auth/AuthController.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

struct Reply {
    int status = 0;
    std::string body;
};

Reply logout(const std::string& bearer, const std::string& refreshToken = {}) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    if (!bearer.empty()) req->addHeader("Authorization", "Bearer " + bearer);
    if (!refreshToken.empty()) {
        req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
        req->setBody(json({{"refreshToken", refreshToken}}).dump());
    }
    std::optional<Reply> reply;
    AuthController().logout(req, [&reply](const drogon::HttpResponsePtr& resp) {
        reply = Reply{resp->statusCode(), std::string(resp->body())};
    });
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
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
        const std::string refresh = c.refresh ? auth->issueRefreshChain("op", "Operator", "local") : std::string();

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
// store the chain's end and puts the chain back: the second may not answer done
// meanwhile, as the chain is still good. It waits for the first and ends the chain itself.
TEST(SignOut, ASecondSignOutOfAChainIsNotDoneWhileTheFirstTakesItsEndBack) {
    test::AuthFixture f;
    writeOneOperator(f);
    std::mutex m;
    std::condition_variable changed;
    std::optional<std::thread::id> failing;  // the thread whose writes fail
    bool writing = false;
    std::atomic<pid_t> second{0};
    std::atomic<bool> secondAnswered{false};
    bool outwaited = false;
    auto seams = f.seams();
    seams.writeHooks.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::unique_lock l(m);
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
    const std::string refresh = auth.issueRefreshChain("op", "Operator", "local");

    Reply firstReply, secondReply;
    std::thread first([&] {
        {
            std::lock_guard l(m);
            failing = std::this_thread::get_id();
        }
        firstReply = logout("", refresh);
    });
    {
        std::unique_lock l(m);
        EXPECT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return writing; }));
    }
    std::thread secondThread([&] {
        second = gettid();
        secondReply = logout("", refresh);
        secondAnswered = true;
    });
    first.join();
    secondThread.join();
    EXPECT_FALSE(outwaited);
    EXPECT_EQ(firstReply.status, 500) << firstReply.body;
    EXPECT_EQ(secondReply.status, 204) << secondReply.body;
    EXPECT_FALSE(auth.rotateRefreshToken(refresh));
    EXPECT_TRUE(json::parse(test::slurp(f.refreshPath()))["refreshTokens"].empty());
    AuthController::setServices(nullptr, nullptr);
}

}  // namespace
}  // namespace ostrel::api
