/*
 * Checks the driver's helpers and its statistics by plain calls, with no controller, gateway
 * process or tag layer. Type codes, names, paths and attribute strings go through small tables or
 * single calls. The read planner gets member paths and a size callback and has to choose between
 * one whole read and separate ones. The statistics test feeds four cycles into one recorder, so
 * each expected figure depends on the cycles before it and their order matters.
 */
#include <gtest/gtest.h>

#include "drivers/ab/ABDriver.h"
#include "drivers/ab/ABTypes.h"

namespace ostrel::drivers::ab {
namespace {

TEST(ABTypes, TypeNamesClassesAndSizes) {
    struct Case {
        std::uint16_t type;
        const char* name;
        const char* display;
        bool structure;
        std::uint32_t bytes;
    };
    // 0x807B and 0xA07B differ only by 0x2000, which adds "Array<>" to the display name and leaves
    // the plain name alone. The number in "UDT: 123" is the low part of the code, 0x07B = 123. For
    // an elementary type the same bit makes the plain name "Unknown": 0x20C4 displays as
    // "Array<I32>" and gets the size 32, not the 4 of 0xC4.
    const Case cases[] = {
        {0xC1, "Bool", "Bool", false, 1},          {0xC4, "I32", "I32", false, 4},
        {0xC9, "U64", "U64", false, 8},            {0xCA, "Float", "Float", false, 4},
        {0xDA, "String", "String", false, 88},     {0x8FCE, "String", "String", true, 32},
        {0x807B, "UDT: 123", "UDT: 123", true, 32}, {0xA07B, "UDT: 123", "Array<UDT: 123>", true, 32},
        {0x20C4, "Unknown", "Array<I32>", false, 32}, {0x40C4, "Unknown", "Unknown", false, 32},
        {0x9068, "Unknown", "Unknown", false, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(abTypeName(c.type), c.name);
        EXPECT_EQ(abTypeDisplayName(c.type), c.display);
        EXPECT_EQ(isStructType(c.type), c.structure);
        EXPECT_EQ(elementByteSize(c.type), c.bytes);
    }
    // A program gives 1, an ordinary tag 0, and the names with a task, AOI or double underscore
    // prefix give 2. A single leading underscore is still an ordinary tag.
    for (auto [name, cls] : std::initializer_list<std::pair<const char*, int>>{
             {"Program:Main", 1}, {"Task:T", 2}, {"__x", 2}, {"_x", 0}, {"AOI:a", 2}, {"Motor", 0}})
        EXPECT_EQ(classifyListingName(name), cls) << name;
}

TEST(ABTypes, PathsScopesAndGrammar) {
    EXPECT_EQ(splitProgramScope("Program:Main.Counter"), (std::pair<std::string, std::string>{"Program:Main", "Counter"}));
    // A program name with nothing behind it is all scope with an empty rest. A dotted name without
    // the program prefix is not split at all.
    EXPECT_EQ(splitProgramScope("Program:Main"), (std::pair<std::string, std::string>{"Program:Main", ""}));
    EXPECT_EQ(splitProgramScope("Motor.Speed"), (std::pair<std::string, std::string>{"", "Motor.Speed"}));
    // The index is taken off the name and kept as a flag. The trailing dot yields a third segment
    // with an empty name; it is not dropped.
    const auto segs = splitPathSegments("Arr[3].Member.");
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].name, "Arr");
    EXPECT_TRUE(segs[0].indexed);
    EXPECT_EQ(segs[1].name, "Member");
    EXPECT_FALSE(segs[1].indexed);
    EXPECT_EQ(segs[2].name, "");
    // '&' and '=' separate the fields of the attribute string, so a tag path containing them would
    // change its meaning. The last entry shows that bytes outside ASCII are refused too.
    for (const char* bad : {"", "a b", "a-b", "a,b", "a&plc=x", "a=b", "caf\xc3\xa9"}) EXPECT_FALSE(isLegalTagPath(bad)) << bad;
    for (const char* good : {"Program:Main.Recipe[2].Speed", "@udt/12", "Status.3", "@tags"})
        EXPECT_TRUE(isLegalTagPath(good)) << good;
}

TEST(ABTypes, AttributeStringByFamily) {
    EXPECT_EQ(ABDriver::buildAttributeString("ab_eip", "192.0.2.10", defaultPathFor("controllogix"), "controllogix"),
              "protocol=ab_eip&gateway=192.0.2.10&path=1,0&plc=controllogix");
    // Micro800 gets no path attribute, even though one is passed in.
    EXPECT_EQ(ABDriver::buildAttributeString("ab_eip", "h", "1,0", "Micro800"), "protocol=ab_eip&gateway=h&plc=Micro800");
    // The family is recognised whatever the case of the letters, but the spelling is passed on
    // unchanged in "plc=".
    EXPECT_EQ(ABDriver::buildAttributeString("ab_eip", "h", defaultPathFor("ControlLogix"), "ControlLogix"),
              "protocol=ab_eip&gateway=h&path=1,0&plc=ControlLogix");
    EXPECT_EQ(classifyPlcType("plc5"), PlcFamily::Other);
    EXPECT_EQ(defaultPathFor("plc5"), "");
}

// Three members of one structure, two leaves per case: cost of reading whole vs apart.
TEST(ABTypes, PlannerReadsAStructureWholeWhenItIsCheaper) {
    struct Case {
        std::vector<std::vector<std::string>> paths;
        std::uint32_t baseSize;
        std::optional<std::uint32_t> nestedSize;
        std::vector<std::pair<std::size_t, bool>> reads;  // depth, aggregated
    };
    // The rows fit a cost of 96 plus the bytes for each read. Two 4-byte members apart cost 2 *
    // (96 + 4) = 200. A base of 104 costs 96 + 104 = 200, the tie; a base of 200 costs 296 and
    // loses. In the nested row the 40-byte inner structure costs 136, less than 200 apart or 696
    // for the whole base. In the last row the repeated "A" shares one read, so three members give
    // two reads.
    const Case cases[] = {
        {{{"A"}, {"B"}, {"C"}}, 100, std::nullopt, {{0, true}}},
        {{{"A"}, {"B"}}, 104, std::nullopt, {{0, true}}},  // a tie goes to the whole read
        {{{"A"}, {"B"}}, 200, std::nullopt, {{1, false}, {1, false}}},
        {{{"N", "X"}, {"N", "Y"}}, 600, 40, {{1, true}}},
        {{{"A"}, {"A"}, {"B"}}, 300, std::nullopt, {{1, false}, {1, false}}},
    };
    for (const auto& c : cases) {
        std::vector<AggregationMember> members;
        for (const auto& p : c.paths) members.push_back({p, 4});
        // Depth 0 is the whole structure and depth 1 the nested one. An empty result means that no
        // size is known at that depth, so no whole read can be planned there. The member index is
        // ignored because the members in each row share the same parents.
        auto sizeAt = [&](std::size_t, std::size_t depth) -> std::optional<std::uint32_t> {
            if (depth == 0) return c.baseSize;
            if (depth == 1) return c.nestedSize;
            return std::nullopt;
        };
        const auto reads = planStructReads(members, sizeAt, 96, 512);
        // Fatal, because the loop indexes the expected reads by the position of the planned ones.
        ASSERT_EQ(reads.size(), c.reads.size()) << c.baseSize;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].depth, c.reads[i].first);
            EXPECT_EQ(reads[i].aggregated, c.reads[i].second);
        }
    }
}

TEST(ABTypes, StatisticsSmoothAndKeepTheLast1024Latencies) {
    ReadStatisticsRecorder r;
    ReadCycleSummary first;
    first.durationMs = 250;
    first.reads = 10;
    first.slots = 20;
    first.latencies = std::vector<std::int64_t>(20);
    for (int i = 0; i < 20; ++i) first.latencies[static_cast<std::size_t>(i)] = i;
    // The first cycle sets the averages directly: 10 reads in 250 ms are 40 per second, and 20
    // slots over 10 reads are 2 tags per request. The 95th percentile of 0..19 is the entry at
    // index 20 * 0.95 = 19.
    r.record(first);
    EXPECT_DOUBLE_EQ(r.statistics().avgCycleDurationMs, 250);
    EXPECT_DOUBLE_EQ(r.statistics().cipRequestsPerSec, 40);
    EXPECT_DOUBLE_EQ(r.statistics().tagsPerRequestLastCycle, 2);
    EXPECT_EQ(r.statistics().p95RequestMs, 19);
    ReadCycleSummary second;
    second.durationMs = 50;
    second.reads = 10;
    second.timeouts = 10;
    second.slowest = {};
    // Later cycles count for a fifth: 0.8 * 250 + 0.2 * 50 = 210. The rate of this cycle is 10
    // reads in 50 ms, or 200 per second, so 0.8 * 40 + 0.2 * 200 = 72.
    r.record(second);
    EXPECT_DOUBLE_EQ(r.statistics().avgCycleDurationMs, 210);
    EXPECT_DOUBLE_EQ(r.statistics().cipRequestsPerSec, 72);
    EXPECT_EQ(r.statistics().lastRequestMs, 19);  // a cycle without latencies keeps the figures
    EXPECT_EQ(r.statistics().timeoutsTotal, 10);
    // The duration is not set here. The expected 3000 per second is 3 reads over 1 ms, so such a
    // cycle is rated as if it took one millisecond and nothing is divided by zero.
    ReadCycleSummary zero;
    zero.reads = 3;
    r.record(zero);
    EXPECT_DOUBLE_EQ(r.statistics().cipRequestsPerSec, 0.8 * 72 + 0.2 * 3000);
    ReadCycleSummary many;
    many.durationMs = 1;
    // With the 20 latencies of the first cycle, 1120 values have gone in, and only the newest 1024
    // remain. The percentile index is 1024 * 0.95 cut down to 972, which holds 76 + 972 = 1048.
    for (int i = 0; i < 1100; ++i) many.latencies.push_back(i);
    r.record(many);
    EXPECT_EQ(r.statistics().requestLatencySamples, 1024);
    EXPECT_EQ(r.statistics().maxRequestMs, 1099);
    EXPECT_EQ(r.statistics().p95RequestMs, 76 + 972);  // the ring holds 76..1099
    EXPECT_EQ(r.statistics().cycles, 4);
}

}  // namespace
}  // namespace ostrel::drivers::ab
