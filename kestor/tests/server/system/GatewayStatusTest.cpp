/*
 * Checks the gateway's status figures and the values its server takes from configuration. Most
 * tests call plain functions with fixed input and compare exact results, so clamps, type checks
 * and fallbacks show without a server running. One test samples the live test process through a
 * monitor instead, and so depends on the clock and on the platform. The listener test feeds a
 * table of settings through one planning function and compares the plan field by field.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/SystemInfo.h"
#include "server/RestServer.h"
#include "server/system/GatewayStatus.h"

using namespace ostrel::api;
using nlohmann::json;

TEST(GatewayStatus, CpuPercentAndDeviceCounts) {
    EXPECT_DOUBLE_EQ(cpuPercentBetween(30'000'000, 2.0), 150.0);  // 3 s of CPU over 2 s
    // 10,000 s of CPU in 1 s would be 1,000,000 percent; the result stops at 9999.
    EXPECT_DOUBLE_EQ(cpuPercentBetween(100'000'000'000, 1.0), 9999.0);
    // An interval of 5 ms is too short to divide by: the result is 0, not the cap that 20,000
    // percent would hit.
    EXPECT_DOUBLE_EQ(cpuPercentBetween(10'000'000, 0.005), 0.0);
    EXPECT_DOUBLE_EQ(cpuPercentBetween(-5, 1.0), 0.0);

    const auto list = json::parse(R"([{"connected":true},{"connected":"yes"},{},7])");
    // The pair is connected, then total. The text "yes" and the missing flag count as devices but
    // not as connected, and the bare 7 is no device at all.
    EXPECT_EQ(countDevices(list), std::make_pair(1, 3));
    EXPECT_EQ(countDevices(json::object()), std::make_pair(0, 0));
}

TEST(GatewayStatus, SystemTagsNeedTheirExactType) {
    std::map<std::string, SystemTagValue> tags = {
        {"[SYSTEM]HandleCount", std::int64_t{40}},  // wrong width: ignored
        {"[SYSTEM]MemoryTrendMbPerHour", 1.5},
        {"[SYSTEM]MemoryGrowthState", std::string("growing")},
        {"[SYSTEM]MemoryTrendWindowMin", std::int32_t{30}},
    };
    GatewayStatus s;
    applySystemTags(s, [&](const std::string& path) -> std::optional<SystemTagValue> {
        auto it = tags.find(path);
        if (it == tags.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(s.handleCount, 0);
    EXPECT_DOUBLE_EQ(s.memoryTrendMbPerHour, 1.5);
    EXPECT_EQ(s.memoryGrowthState, "growing");
    // No tag supplies this value, so the default stays.
    EXPECT_EQ(s.resourceHealth, "ok");
    EXPECT_EQ(s.memoryTrendWindowMin, 30);
}

TEST(GatewayStatus, MonitorSamplesThisProcess) {
    ResourceMonitor monitor(std::chrono::steady_clock::now() - std::chrono::seconds(5));
    // A source that throws must not spoil the sample: the name stays empty while the tag count
    // still arrives.
    monitor.setSources({.tagCount = [] { return 12; }, .gatewayName = []() -> std::string { throw std::runtime_error("x"); }});
    const auto s = monitor.sample();
    EXPECT_EQ(s.uptimeSeconds, 5);
    EXPECT_EQ(s.tagCount, 12);
    EXPECT_GT(s.memoryMb + 1, 0);
    EXPECT_GE(s.threadCount, 1);
    EXPECT_EQ(s.processId, static_cast<std::int32_t>(ostrel::platform::currentProcessId()));
    EXPECT_EQ(s.osName, "Linux");
    EXPECT_EQ(s.name, "");
    EXPECT_FALSE(monitor.running());
    monitor.start();
    monitor.stop();  // ends the 2-second wait at once
    EXPECT_FALSE(monitor.running());
}

TEST(ServerConfigValues, ProjectValuesTheServerReads) {
    // Whole numbers are clamped to 50 through 3600000; fractions, strings and absent keys give no
    // value. Narrowed to 32 bits first, -4294967000 would become 296 and pass as valid.
    const std::pair<const char*, std::optional<std::int32_t>> flush[] = {
        {R"({"flushIntervalMs": 20})", 50},        {R"({"flushIntervalMs": 250})", 250},
        {R"({"flushIntervalMs": 250.5})", {}},     {R"({"flushIntervalMs": "250"})", {}},
        {R"({"flushIntervalMs": 4294967346})", 3600000},  // would wrap to 50 if narrowed first
        {R"({"flushIntervalMs": -4294967000})", 50}, {R"({})", {}}, {R"([])", {}},
    };
    for (const auto& [text, expected] : flush) EXPECT_EQ(historianFlushIntervalFrom(json::parse(text)), expected) << text;

    // A connection of another type and one with an empty path are both passed over, leaving the
    // third.
    EXPECT_EQ(historianDbPathFrom(json::parse(R"({"historian":{"connections":[
        {"type":"postgres","dbPath":"pg.db"},{"dbPath":""},{"type":"sqlite","dbPath":"h.db"}]}})")), "h.db");
    // A connection without a type qualifies, so the first one wins here.
    EXPECT_EQ(historianDbPathFrom(json::parse(R"({"historian":{"connections":[{"dbPath":"first.db"},
        {"type":"sqlite","dbPath":"h.db"}]}})")), "first.db");
    EXPECT_EQ(historianDbPathFrom(json::parse("[1]")), "");
}

TEST(ServerConfigValues, ListenerPlans) {
    using NoCert = ListenerPlan::NoCertificate;
    struct Case {
        bool tlsDisable, devMode, httpDisable;
        std::uint16_t httpsPort;
        bool https;
        std::uint16_t httpsOn;
        bool plain;
        NoCert noCert;
    };
    // Without a certificate the plan refuses when HTTPS is the sole listener, skips HTTPS when a
    // plain one remains, and checks nothing when HTTPS is off. Disabling HTTP has no effect in the
    // rows with dev mode or TLS disabled.
    const Case cases[] = {
        {false, false, false, 0, true, 7070, false, NoCert::Refuse},
        {false, false, false, 8443, true, 8443, true, NoCert::SkipHttps},
        {false, false, false, 7070, true, 7070, false, NoCert::Refuse},
        {false, false, true, 0, true, 7070, false, NoCert::Refuse},
        {false, false, true, 8443, true, 8443, false, NoCert::Refuse},
        {false, true, false, 0, false, 0, true, NoCert::NotChecked},
        {false, true, true, 8443, true, 8443, true, NoCert::SkipHttps},
        {true, false, true, 8443, false, 0, true, NoCert::NotChecked},
    };
    for (const auto& c : cases) {
        RestServerConfig config;
        config.tlsDisable = c.tlsDisable;
        config.devMode = c.devMode;
        config.httpDisable = c.httpDisable;
        config.httpsPort = c.httpsPort;
        const auto plan = planListeners(config);
        SCOPED_TRACE(testing::Message() << c.tlsDisable << c.devMode << c.httpDisable << " " << c.httpsPort);
        EXPECT_EQ(plan.https, c.https);
        if (c.https) EXPECT_EQ(plan.httpsPort, c.httpsOn);
        EXPECT_EQ(plan.plain, c.plain);
        if (c.plain) EXPECT_EQ(plan.plainPort, 7070);
        EXPECT_EQ(plan.noCertificate, c.noCert);
    }
}
