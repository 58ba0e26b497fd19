// The OPC UA library's log lines on the gateway's levels.
#include <gtest/gtest.h>

#include <open62541/plugin/log.h>

#include "opcua/UaClient.h"
#include "support/LogCapture.h"

TEST(LibraryLog, FollowsTheGatewaysLevelAndEscapesPeerText) {
    LogCapture capture;
    auto& logger = *spdlog::default_logger();
    const UA_Logger* library = ostrel::opcua::gatewayLogger();

    // At the gateway's default console level (debug) the library's trace lines
    // are not written; its own levels come through as the gateway's.
    logger.set_level(spdlog::level::debug);
    UA_LOG_TRACE(library, UA_LOGCATEGORY_NETWORK, "trace %d", 1);
    UA_LOG_DEBUG(library, UA_LOGCATEGORY_SERVER, "debug %d", 2);
    UA_LOG_INFO(library, UA_LOGCATEGORY_SERVER, "info %d", 3);
    UA_LOG_WARNING(library, UA_LOGCATEGORY_SESSION, "client said \"%s\"", "a\nforged line");
    UA_LOG_ERROR(library, UA_LOGCATEGORY_SECURECHANNEL, "error %d", 5);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"debug [open62541] debug 2", "info [open62541] info 3",
                                                          "warning [open62541] client said \"a\\nforged line\"",
                                                          "error [open62541] error 5"}));

    // At warn only the library's warnings and errors pass.
    logger.set_level(spdlog::level::warn);
    UA_LOG_DEBUG(library, UA_LOGCATEGORY_SERVER, "debug %d", 6);
    UA_LOG_INFO(library, UA_LOGCATEGORY_SERVER, "info %d", 7);
    UA_LOG_WARNING(library, UA_LOGCATEGORY_SERVER, "warning %d", 8);
    EXPECT_EQ(capture.countContaining("[open62541]"), 5);
    EXPECT_TRUE(capture.has("warning [open62541] warning 8"));
}
