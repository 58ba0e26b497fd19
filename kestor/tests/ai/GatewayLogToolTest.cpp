// read_logs over a log file on disk, read from its end.
#include <gtest/gtest.h>

#include <fstream>

#include "ai/AiWorkPool.h"
#include "ai/tools/ReadTools.h"
#include "ai/tools/ToolRegistry.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

struct LogToolFixture {
    test::TempDir dir;
    std::shared_ptr<AiWorkPool> pool = std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32});
    ToolRegistry registry{ToolGates{[](const Principal&, Capability) { return true; }, [] { return true; }}, {}, pool};
    Principal reader;

    LogToolFixture() {
        ReadToolServices services;
        services.logFile = dir / "kestor.log";
        registerGatewayStateTools(registry, services);
        reader.name = "ann";
    }
    ~LogToolFixture() { pool->stop(); }
    void write(const std::string& text) { std::ofstream(dir / "kestor.log", std::ios::binary) << text; }
    json lines(const json& args) {
        const auto r = registry.call(reader, "read_logs", args);
        EXPECT_TRUE(r.ok()) << r.message;
        return r.data["lines"];
    }
};

TEST(GatewayLogToolTest, LastLinesOfALargeLog) {
    LogToolFixture f;
    // Two errors early in a log of many blocks, a long line, carriage returns and no final line feed.
    std::string text = "[2024-01-01 00:00:00.000] [error] first error\n[2024-01-01 00:00:00.001] [error] second error\r\n";
    for (int i = 0; i < 20000; ++i) text += "[2024-01-01 00:00:01.000] [info] filler line " + std::to_string(i) + "\n";
    std::string words;
    for (int i = 0; i < 1000; ++i) words += "pump ";
    text += "[2024-01-01 00:00:02.000] [info] " + words + "\n\n";
    text += "[2024-01-01 00:00:03.000] [warning] last";
    f.write(text);

    json got = f.lines({{"lines", 3}});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "[2024-01-01 00:00:03.000] [warning] last");
    EXPECT_EQ(got[0].get<std::string>().size(), 2000u + 3u);  // cut, with an ellipsis
    got = f.lines({{"lines", 5}, {"minLevel", "error"}});
    EXPECT_EQ(got, json::array({"[2024-01-01 00:00:00.000] [error] first error",
                                "[2024-01-01 00:00:00.001] [error] second error"}));
    got = f.lines({{"lines", 2}, {"contains", "FILLER LINE 12345"}});
    EXPECT_EQ(got, json::array({"[2024-01-01 00:00:01.000] [info] filler line 12345"}));

    f.write("");
    EXPECT_TRUE(f.lines({}).empty());
    f.write("only\n");
    EXPECT_EQ(f.lines({}), json::array({"only"}));
}

// A line of many blocks (only a broken log has one) is judged on its first MiB alone.
TEST(GatewayLogToolTest, ALineOfManyBlocksIsJudgedOnItsStart) {
    LogToolFixture f;
    std::string runaway = "[2024-01-01 00:00:01.000] [error] early marker ";
    while (runaway.size() < (1 << 20)) runaway += "pump ";
    runaway.resize(1 << 20);
    runaway += "late marker";
    while (runaway.size() < (4 << 20)) runaway += " valve";
    f.write("[2024-01-01 00:00:00.000] [info] before\n" + runaway + "\n[2024-01-01 00:00:02.000] [info] after\n");
    const std::string cut = runaway.substr(0, 2000) + "\xE2\x80\xA6";
    EXPECT_EQ(f.lines({{"lines", 3}}), json::array({"[2024-01-01 00:00:00.000] [info] before", cut,
                                                    "[2024-01-01 00:00:02.000] [info] after"}));
    EXPECT_EQ(f.lines({{"lines", 3}, {"contains", "early marker"}}), json::array({cut}));
    EXPECT_TRUE(f.lines({{"lines", 3}, {"contains", "late marker"}}).empty());
    // Without a line feed anywhere the whole file is that line.
    f.write(runaway);
    EXPECT_EQ(f.lines({{"lines", 3}, {"minLevel", "error"}}), json::array({cut}));
}

}  // namespace
}  // namespace ostrel::ai
