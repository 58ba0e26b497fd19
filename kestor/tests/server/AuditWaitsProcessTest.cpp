// Routes whose rows go to the audit trail, with its writer held: none of them holds
// the web server's event loops.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/HeldRequests.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kSignIn =
    json{{"username", "reports"}, {"password", "ftp-Pass-3"}, {"url", "sftp://127.0.0.1:9"}}.dump();

// One path per number, as in `site-3` for 3, so the 32 requests save or delete 32 different
// credentials and none depends on another's outcome.
std::string credential(int i) { return "/api/config/report-ftp-credentials/site-" + std::to_string(i); }

// With the audit writer held on each route's row, 32 such requests, each on a connection of
// its own, leave /health answered.
TEST(AuditWaitsProcess, RoutesWaitingForTheAuditTrailHoldNoEventLoop) {
    struct Case {
        // The action name of the audit row, passed to the gateway in its environment, at which the
        // writer pauses.
        const char* paused;
        // How many credentials must exist before the burst. The delete case needs 32, one for each
        // request. Their saves write rows of another action, so the pause does not stop this
        // preparation.
        int credentialsBefore;
        std::function<HeldRequests::Request(int)> request;
        // The replies accepted from requests that got through; those cut short by the shutdown are
        // allowed for separately below.
        std::set<int> statuses;
    };
    const std::vector<Case> cases = {
        {"REPORT_FTP_CREDENTIAL_SAVE", 0, [](int i) { return HeldRequests::Request{"PUT", credential(i), kSignIn}; },
         {200}},
        {"REPORT_FTP_CREDENTIAL_DELETE", 32, [](int i) { return HeldRequests::Request{"DELETE", credential(i)}; },
         {200}},
        {"REPORT_RENDER", 0, [](int) { return HeldRequests::Request{"POST", "/api/reports/Plant/Daily/render", "[]"}; },
         {400}},
        {"ESIGNATURE_SIGNER_MISMATCH", 0,
         [](int) {
             // The signature names a user other than the one signed in, which is what produces the
             // mismatch row and the 403.
             return HeldRequests::Request{"POST", "/api/audit/sign-and-execute",
                                          json{{"action", "tagWrite"}, {"meaning", "approved"},
                                               {"targetPath", "[default]Sig"}, {"value", 9},
                                               {"username", "someone-else"}, {"password", "correct horse"}}
                                              .dump()};
         },
         {403}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paused);
        SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", c.paused}});
        for (int i = 0; i < c.credentialsBefore; ++i) ASSERT_EQ(gw.send("PUT", credential(i), kSignIn).status, 200);
        std::vector<HeldRequests::Request> requests;
        for (int i = 0; i < 32; ++i) requests.push_back(c.request(i));
        HeldRequests held(gw.port, gw.token, requests);
        ASSERT_TRUE(held.allSent(std::chrono::seconds(60)));
        // Without this wait the health probe could be answered before a request had reached the
        // held writer, and the test would prove nothing.
        ASSERT_TRUE(gw.process->waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
            << gw.process->out() << gw.process->err();
        {
            HealthProbe health(gw.port);
            EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << "a request held an event loop";
            // The stop is asked for while the requests are still held, so the exit status below
            // also shows that a waiting audit row does not keep the gateway from ending normally.
            gw.process->signal(SIGTERM);
        }
        EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
        // A request still waiting at the shutdown may end with 503 or with status 0, so these two
        // are accepted next to the statuses of the case.
        for (const auto& reply : held.join())
            EXPECT_TRUE(c.statuses.contains(reply.status) || reply.status == 503 || reply.status == 0)
                << reply.status << " " << reply.text.substr(0, 200);
    }
}

}  // namespace
