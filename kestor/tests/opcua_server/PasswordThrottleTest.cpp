/*
 * Feeds PasswordThrottle made-up time points instead of sleeping, so a test crosses the 300 s
 * window at once. Failures, successes and checks are keyed by a peer name, and the asserts follow
 * when that peer is refused, which refusal counts as the first, and what a success wipes out.
 */
#include <gtest/gtest.h>

#include "opcua_server/PasswordThrottle.h"

using ostrel::opcua_server::PasswordThrottle;

TEST(OpcUaPasswordThrottle, FiveFailuresInTheWindowRefuseThePeerAndLogOnce) {
    PasswordThrottle t;
    const auto t0 = PasswordThrottle::Clock::now();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(t.check("peer", t0).allowed);
        t.recordFailure("peer", t0 + std::chrono::seconds(i));
    }
    const auto first = t.check("peer", t0 + std::chrono::seconds(10));
    EXPECT_FALSE(first.allowed);
    EXPECT_TRUE(first.firstRefusalInWindow);
    const auto second = t.check("peer", t0 + std::chrono::seconds(11));
    EXPECT_FALSE(second.allowed);
    EXPECT_FALSE(second.firstRefusalInWindow);
    EXPECT_TRUE(t.check("other", t0 + std::chrono::seconds(11)).allowed);
    // The oldest failure leaves the window 300 s after it happened.
    EXPECT_TRUE(t.check("peer", t0 + std::chrono::seconds(300)).allowed);
    // The failure at 0 s has left, so those at 1 to 4 s plus this one make five again. The check
    // at 300.5 s comes before the next one leaves at 301 s, and its refusal counts as a first one
    // anew.
    t.recordFailure("peer", t0 + std::chrono::seconds(300));
    const auto again = t.check("peer", t0 + std::chrono::milliseconds(300500));
    EXPECT_FALSE(again.allowed);
    EXPECT_TRUE(again.firstRefusalInWindow);
}

TEST(OpcUaPasswordThrottle, SuccessClearsThePeer) {
    PasswordThrottle t;
    const auto t0 = PasswordThrottle::Clock::now();
    for (int i = 0; i < 4; ++i) t.recordFailure("peer", t0);
    t.recordSuccess("peer");
    // With the four before the success this would be the fifth failure, so the peer is allowed
    // only if they were dropped.
    t.recordFailure("peer", t0);
    EXPECT_TRUE(t.check("peer", t0).allowed);
}
