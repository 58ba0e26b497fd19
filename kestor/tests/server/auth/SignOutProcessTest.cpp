// Refreshes and sign-outs rewrite the token file and wait for their audit rows off the web
// server's event loops.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/AuditHold.h"
#include "support/HeldRequests.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

std::string refreshTokenOf(const HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false).value("refreshToken", "");
}

std::string post(const SignedInGateway& gw, const std::string& path, const json& body) {
    return refreshTokenOf(httpRequest(gw.url(path), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                     body.dump()}));
}

// With the audit writer held, 32 refreshes of reused tokens (each ends its chain and audits
// it) or 32 sign-outs, from addresses and on connections of their own, are none answered
// while /health still is.
TEST(SignOutProcess, RefreshesAndSignOutsWaitingForTheAuditTrailHoldNoEventLoop) {
    struct Case {
        const char* held;  // the audit actions held
        const char* route;
        bool reuse;  // present a token spent twice over, so the chain ends as reused
    };
    for (const Case& c : {Case{"REFRESH_TOKEN_REUSE", "/api/auth/refresh", true},
                          Case{"LOGOUT", "/api/auth/logout", false}}) {
        SCOPED_TRACE(c.route);
        SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", c.held}});
        std::vector<HeldRequests::Request> requests;
        for (int i = 0; i < 32; ++i) {
            const std::string token =
                post(gw, "/api/auth/login", {{"username", "admin"}, {"password", "correct horse"}});
            ASSERT_FALSE(token.empty());
            if (c.reuse) {
                const std::string next = post(gw, "/api/auth/refresh", {{"refreshToken", token}});
                ASSERT_FALSE(next.empty());
                ASSERT_FALSE(post(gw, "/api/auth/refresh", {{"refreshToken", next}}).empty());
            }
            requests.push_back(
                {"POST", c.route, json({{"refreshToken", token}}).dump(), "127.0.0." + std::to_string(10 + i)});
        }
        HeldRequests held(gw.port, "", requests);
        expectAuditWaitsHoldNoEventLoop(gw, {&held}, "a request", [&] { EXPECT_EQ(held.answered(), 0u); });
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace ostrel::test
