// Ending a client session through the real gateway, with the audit writer held.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Eventually.h"
#include "support/HeldRequests.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// The answer of a session's end waits for its audit row: with the writer held on that row,
// every event loop still answers. /health is asked from 64 addresses at once, each on a
// connection of its own, far more than the web server has loops, so that some land on the
// loop the end came in on.
TEST(ClientSessionsProcess, AnEndWaitingForItsAuditRowHoldsNoEventLoop) {
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "CLIENT_SESSION_TERMINATED"}});
    Process client({"/usr/bin/python3", sourceDir() + "/kestor/tests/websocket/ws_client.py",
                    "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&sessionId=tab-7&token=" +
                        gw.token,
                    "", "[]", "120"});
    ASSERT_TRUE(client.waitForOutput("connected")) << client.err();
    ASSERT_TRUE(eventually([&] {
        return gw.send("GET", "/api/sessions").body.find("\"tab-7\"") != std::string::npos;
    }));

    HeldRequests end(gw.port, gw.token, {{"DELETE", "/api/sessions/tab-7", ""}});
    ASSERT_TRUE(end.allSent(std::chrono::seconds(60)));
    ASSERT_TRUE(gw.process->waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
        << gw.process->out() << gw.process->err();
    std::vector<HeldRequests::Request> health;
    for (int i = 0; i < 64; ++i) health.push_back({"GET", "/health", "", "127.0.0." + std::to_string(10 + i)});
    HeldRequests probes(gw.port, "", health);
    EXPECT_TRUE(probes.answeredWithin(health.size(), std::chrono::seconds(30)))
        << "the session's end held an event loop: " << probes.answered() << " of " << health.size() << " answered";
    EXPECT_EQ(end.answered(), 0u);
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
}

}  // namespace
}  // namespace ostrel::test
