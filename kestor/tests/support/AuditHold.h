#pragma once
// Requests whose answers wait for their audit rows, with the audit writer held
// (OSTREL_TEST_AUDIT_PAUSE): none may hold an event loop, so /health is still answered once
// every one is sent and the writer waits; the stop then ends the hold.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "support/HeldRequests.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {

// `what` names the request in the failure; `whileHeld` checks what must not have happened
// while every answer is still held. A fatal failure here leaves the requests held: the
// caller returns on HasFatalFailure().
inline void expectAuditWaitsHoldNoEventLoop(Process& gateway, int port, const std::vector<HeldRequests*>& held,
                                            const std::string& what, const std::function<void()>& whileHeld = {}) {
    for (HeldRequests* h : held) ASSERT_TRUE(h->allSent(std::chrono::seconds(60)));
    ASSERT_TRUE(gateway.waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
        << gateway.out() << gateway.err();
    {
        HealthProbe health(port);
        EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << what << " held an event loop";
        if (whileHeld) whileHeld();
        gateway.signal(SIGTERM);
    }
    EXPECT_EQ(gateway.wait(std::chrono::seconds(60)), 0) << gateway.err();
}

inline void expectAuditWaitsHoldNoEventLoop(SignedInGateway& gw, const std::vector<HeldRequests*>& held,
                                            const std::string& what, const std::function<void()>& whileHeld = {}) {
    expectAuditWaitsHoldNoEventLoop(*gw.process, gw.port, held, what, whileHeld);
}

}  // namespace ostrel::test
