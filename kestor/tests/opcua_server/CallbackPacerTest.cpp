// Cyclic callbacks of a bare library server with the pacer on its loop.

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include "opcua/UaClient.h"
#include "opcua_server/CallbackPacer.h"
#include "support/Http.h"

using ostrel::opcua_server::CallbackPacer;

namespace {

struct PacedRuns {
    UA_UInt64 id = 0;
    std::vector<std::pair<UA_DateTime, UA_DateTime>> spans;  // start, end
};

// Overruns its 20 ms interval, and removes itself on its fourth run.
void overrunningCallback(UA_Server* server, void* data) {
    auto& runs = *static_cast<PacedRuns*>(data);
    const UA_DateTime start = UA_DateTime_nowMonotonic();
    while (UA_DateTime_nowMonotonic() - start < 30 * UA_DATETIME_MSEC) {
    }
    runs.spans.emplace_back(start, UA_DateTime_nowMonotonic());
    if (runs.spans.size() == 4) UA_Server_removeCallback(server, runs.id);
}

}  // namespace

TEST(OpcUaCallbackPacer, AnOverrunningCallbackLeavesTheLoopAnIntervalBeforeItRunsAgain) {
    CallbackPacer pacer;
    UA_ServerConfig config{};
    config.logging = ostrel::opcua::gatewayLogger();
    ASSERT_EQ(UA_ServerConfig_setMinimal(&config, static_cast<UA_UInt16>(ostrel::test::freeTcpPort()), nullptr),
              UA_STATUSCODE_GOOD);
    pacer.install(*config.eventLoop);
    UA_Server* server = UA_Server_newWithConfig(&config);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);

    const std::size_t serverOwn = pacer.callbackCount();
    PacedRuns runs;
    ASSERT_EQ(UA_Server_addRepeatedCallback(server, overrunningCallback, &runs, 20, &runs.id), UA_STATUSCODE_GOOD);
    EXPECT_EQ(pacer.callbackCount(), serverOwn + 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runs.spans.size() < 4 && std::chrono::steady_clock::now() < until) UA_Server_run_iterate(server, true);
    ASSERT_EQ(runs.spans.size(), 4u);
    // Left alone, the library would start each run the moment the last one ended.
    for (std::size_t i = 1; i < runs.spans.size(); ++i)
        EXPECT_GE(runs.spans[i].first - runs.spans[i - 1].second, 15 * UA_DATETIME_MSEC) << "run " << i;
    // It removed itself while running: gone once it returned.
    EXPECT_EQ(pacer.callbackCount(), serverOwn);

    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
}
