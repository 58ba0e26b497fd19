/*
 * Checks who may commission the gateway: the decision for one attempt, the token's age, the
 * failures counted per address, and the refusal of plain HTTP. The decision and the refusal are
 * tested through their arguments alone, while the token and the failure table are shared by the
 * process. Tests that touch those hold a ClockGuard, which swaps in a hand-moved clock and clears
 * what they leave behind.
 */
#include <gtest/gtest.h>

#include "server/auth/CommissioningRules.h"

using namespace ostrel::api;
using D = CommissioningDecision;

namespace {

// Moves forward only and is not reset between tests; each test counts from wherever it stands.
std::chrono::steady_clock::time_point g_now{std::chrono::hours(5)};
std::chrono::steady_clock::time_point fakeNow() { return g_now; }

// The destructor also runs when an ASSERT leaves the test early, so neither the fake clock nor a
// token reaches the next test.
struct ClockGuard {
    ClockGuard() {
        setCommissioningClock(&fakeNow);
        resetCommissioningFailures();
    }
    ~ClockGuard() {
        setCommissioningClock(nullptr);
        resetCommissioningFailures();
        clearCommissioningToken();
    }
};

}  // namespace

TEST(CommissioningRules, DecisionTable) {
    const std::string token(64, 'a');
    struct Case {
        bool closed;
        CommissioningAttempt attempt;
        std::string expected;
        D decision;
    };
    // An attempt holds the token given, the token's age in seconds and the recent failures. The
    // rows fix order and limits: closed beats a correct token, five failures beat it too, age
    // 86400 is expired, and 86399 with four failures is allowed.
    const Case cases[] = {
        {true, {token, 0, 0}, token, D::Closed},
        {false, {token, 0, 5}, token, D::TooManyAttempts},
        {false, {token, -1, 0}, "", D::TokenUnavailable},
        {false, {"", 0, 0}, token, D::TokenRequired},
        {false, {token, 86400, 0}, token, D::TokenExpired},
        {false, {token, 86399, 4}, token, D::Allowed},
        {false, {token.substr(0, 63), 10, 0}, token, D::TokenInvalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decideCommissioning(c.closed, c.attempt, c.expected), c.decision) << commissioningCode(c.decision);
    }
    EXPECT_EQ(commissioningStatus(D::TooManyAttempts), 429);
    EXPECT_EQ(commissioningStatus(D::TokenUnavailable), 503);
    EXPECT_EQ(commissioningCode(D::TokenExpired), "COMMISSIONING_TOKEN_EXPIRED");
}

TEST(CommissioningRules, TokenAgeAndTheFailureWindow) {
    ClockGuard guard;
    EXPECT_EQ(commissioningTokenAgeSeconds(), -1);
    setCommissioningToken("tok");
    g_now += std::chrono::seconds(90);
    EXPECT_EQ(commissioningTokenAgeSeconds(), 90);
    EXPECT_EQ(commissioningToken(), "tok");
    clearCommissioningToken();
    EXPECT_EQ(commissioningToken(), "");
    EXPECT_EQ(commissioningTokenAgeSeconds(), -1);

    for (int i = 0; i < 5; ++i) recordCommissioningFailure("10.1.1.1");
    EXPECT_EQ(recentCommissioningFailures("10.1.1.1"), 5);
    EXPECT_EQ(recentCommissioningFailures("10.1.1.2"), 0);
    g_now += std::chrono::seconds(299);
    EXPECT_EQ(recentCommissioningFailures("10.1.1.1"), 5);
    // 299 + 1 = 300 s, where the window ends and all five failures stop counting. The next failure
    // starts again at 1, not 6.
    g_now += std::chrono::seconds(1);
    EXPECT_EQ(recentCommissioningFailures("10.1.1.1"), 0);
    recordCommissioningFailure("10.1.1.1");
    EXPECT_EQ(recentCommissioningFailures("10.1.1.1"), 1);
}

TEST(CommissioningRules, TableIsThinnedPastItsCap) {
    ClockGuard guard;
    for (int i = 0; i < 10001; ++i) {
        // One millisecond apart, so a0 is clearly the oldest and the entries to drop are well
        // defined.
        g_now += std::chrono::milliseconds(1);
        recordCommissioningFailure("a" + std::to_string(i));
    }
    // The next access drops the quarter that failed longest ago.
    recordCommissioningFailure("last");
    // 10001 entries and "last" make 10002; a quarter in whole numbers is 2500, which leaves 7502.
    EXPECT_EQ(commissioningFailureEntries(), 10002u - 10002u / 4);
    EXPECT_EQ(recentCommissioningFailures("a0"), 0);
    EXPECT_EQ(recentCommissioningFailures("a10000"), 1);
    // Idle entries go after ten minutes.
    g_now += std::chrono::seconds(601);
    EXPECT_EQ(recentCommissioningFailures("last"), 0);
    EXPECT_EQ(commissioningFailureEntries(), 0u);
}

TEST(CommissioningRules, RemotePlainHttpIsRefusedWithTheHttpsPort) {
    using ostrel::api::plainHttpCommissioningRefusal;
    EXPECT_FALSE(plainHttpCommissioningRefusal(false, true, 8443));  // loopback stays allowed
    EXPECT_FALSE(plainHttpCommissioningRefusal(true, false, 8443));  // HTTPS from anywhere
    const auto refusal = plainHttpCommissioningRefusal(false, false, 8443);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("HTTPS (port 8443)"), std::string::npos);
    // Port 0 stands for no HTTPS listener, so the message says that instead of naming a port.
    EXPECT_NE(plainHttpCommissioningRefusal(false, false, 0)->find("no HTTPS listener"), std::string::npos);
}
