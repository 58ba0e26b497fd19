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

// Overruns its 20 ms interval on every run until told to stop, recording into a shared log.
struct SharedRuns {
    std::vector<std::pair<int, std::pair<UA_DateTime, UA_DateTime>>> spans;  // which, (start, end)
};
struct LongPass {
    SharedRuns* log;
    int which;
};
void longPass(UA_Server*, void* data) {
    auto& pass = *static_cast<LongPass*>(data);
    const UA_DateTime start = UA_DateTime_nowMonotonic();
    while (UA_DateTime_nowMonotonic() - start < 30 * UA_DATETIME_MSEC) {
    }
    pass.log->spans.push_back({pass.which, {start, UA_DateTime_nowMonotonic()}});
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

TEST(OpcUaCallbackPacer, TwoOverrunningCallbacksTakeTurnsEachFollowedByAGap) {
    CallbackPacer pacer;
    UA_ServerConfig config{};
    config.logging = ostrel::opcua::gatewayLogger();
    ASSERT_EQ(UA_ServerConfig_setMinimal(&config, static_cast<UA_UInt16>(ostrel::test::freeTcpPort()), nullptr),
              UA_STATUSCODE_GOOD);
    pacer.install(*config.eventLoop);
    UA_Server* server = UA_Server_newWithConfig(&config);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);

    SharedRuns log;
    LongPass first{&log, 0}, second{&log, 1};
    UA_UInt64 firstId = 0, secondId = 0;
    ASSERT_EQ(UA_Server_addRepeatedCallback(server, longPass, &first, 20, &firstId), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Server_addRepeatedCallback(server, longPass, &second, 20, &secondId), UA_STATUSCODE_GOOD);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.spans.size() < 10 && std::chrono::steady_clock::now() < until) UA_Server_run_iterate(server, true);
    UA_Server_removeCallback(server, firstId);
    UA_Server_removeCallback(server, secondId);
    ASSERT_GE(log.spans.size(), 10u);
    // Each callback ran once before either had overrun; from then on they alternate,
    // and no run starts the moment the one before it ended.
    for (std::size_t i = 2; i < log.spans.size(); ++i) {
        EXPECT_NE(log.spans[i].first, log.spans[i - 1].first) << "run " << i;
        EXPECT_GE(log.spans[i].second.first - log.spans[i - 1].second.second, 15 * UA_DATETIME_MSEC) << "run " << i;
    }

    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
}
