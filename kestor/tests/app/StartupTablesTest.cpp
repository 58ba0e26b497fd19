/*
 * Pins the start-up tables: the workspace module ids and their order, the process uptime, and a
 * log path that can be replaced at run time.
 */
#include <gtest/gtest.h>

#include "app/StartupTables.h"

using namespace ostrel::app;

TEST(StartupTables, FixedBeforeTheEntryPoint) {
    std::string ids;
    // A core module gets a star, so one string checks id, order and flag.
    for (const auto& m : kWorkspaceModules) ids += std::string(m.id) + (m.core ? "*" : "") + ",";
    EXPECT_EQ(ids, "hallix,scripting*,alarm-pipeline,reporting,named-queries,twilio,");
    EXPECT_EQ(kWorkspaceModules[0].displayName, "Hallix HMI runtime");

    // Counted from process start, not from machine start.
    EXPECT_GE(processUptimeSeconds(), 0);
    EXPECT_LT(processUptimeSeconds(), 600);

    EXPECT_EQ(systemControllerLogPath(), "logs/ostrel_kestor.log");
    setSystemControllerLogPath("/var/log/k.log");
    EXPECT_EQ(systemControllerLogPath(), "/var/log/k.log");
}
