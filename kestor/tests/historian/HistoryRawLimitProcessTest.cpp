// The raw history route holds one answer to a bounded number of samples and bytes,
// whatever limit the client asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "historian/SqliteBackend.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

namespace hist = ostrel::historian;
using nlohmann::json;

TEST(HistoryRawLimitProcess, ALimitAboveTheCapIsLoweredAndLongTextsEndTheAnswer) {
    TempDir data;
    {
        // Destroyed at the end of this block, before the gateway below opens the same file.
        hist::SqliteBackend writer(data / "lite.db");
        ASSERT_TRUE(writer.open());
        std::vector<hist::HistorySample> rows;
        // More rows than the 50,000 the cases expect at most, so the cap ends those answers and
        // not a lack of data.
        for (int i = 0; i < 60000; ++i)
            rows.push_back({"[default]x", core::TagValue(double(i)), core::TagQuality::Good,
                            (1000 + i) * hist::kTicksPerSecond, ""});
        // 70 of these exceed 64 MiB and limit=100 exceeds 70, so only the size can end the text
        // answer.
        const std::string mebibyte(1 << 20, 'x');
        for (int i = 0; i < 70; ++i)
            rows.push_back({"[default]text", core::TagValue(mebibyte), core::TagQuality::Good,
                            (1000 + i) * hist::kTicksPerSecond, ""});
        writer.store(rows);
    }
    SignedInGateway gw(json{
        {"historian", {{"connections", json::array({{{"name", "lite"}, {"backend", "sqlite"},
                                                     {"dbPath", data / "lite.db"}}})}}}});

    const struct {
        const char* query;
        std::size_t count;
        // Sample i is stamped 1000 + i seconds, so an answer of n samples from the oldest ends at
        // (1000 + n - 1) * 1000 ms: 50,000 of them end at 50,999,000.
        std::int64_t lastMs;
    } cases[] = {
        {"path=%5Bdefault%5Dx&limit=100000", 50000, (1000 + 49999) * 1000LL},
        {"path=%5Bdefault%5Dx&limit=2147483647", 50000, (1000 + 49999) * 1000LL},
        {"path=%5Bdefault%5Dx&limit=50000", 50000, (1000 + 49999) * 1000LL},
        {"path=%5Bdefault%5Dx&limit=49999", 49999, (1000 + 49998) * 1000LL},
        {"path=%5Bdefault%5Dx", 10000, (1000 + 9999) * 1000LL},
        // 1 MiB a sample: the 64th would pass 64 MiB.
        {"path=%5Bdefault%5Dtext&limit=100", 63, (1000 + 62) * 1000LL},
    };
    for (const auto& c : cases) {
        // The range takes in every stored row, leaving the limit, its default of 10,000 or the
        // size to decide the count.
        const auto r = gw.send("GET", std::string("/api/history?connection=lite&from=0&to=32503680000000&") + c.query);
        ASSERT_EQ(r.status, 200) << c.query << ": " << r.body.substr(0, 300);
        const json body = json::parse(r.body);
        EXPECT_EQ(body["count"], c.count) << c.query;
        // Stops here on a wrong size, since front() and back() need a non-empty array.
        ASSERT_EQ(body["records"].size(), c.count) << c.query;
        EXPECT_EQ(body["records"].front()["timestamp"], 1000 * 1000) << c.query << ": the oldest come first";
        EXPECT_EQ(body["records"].back()["timestamp"], c.lastMs) << c.query;
    }
}

}  // namespace
}  // namespace ostrel::test
