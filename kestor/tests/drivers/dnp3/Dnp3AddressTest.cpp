/*
 * Checks how DNP3 point addresses are read from text and written back as text. One table drives
 * parse() and parseQuietly() over the same inputs, so both must return the same result and differ
 * just in what they log. The second test checks the mapping from point types to object groups and
 * the way back from a group and index to an address. Each LogCapture is created right before the
 * call it watches.
 */
#include <gtest/gtest.h>

#include "drivers/dnp3/Dnp3Address.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;

TEST(Dnp3Address, ParsesPrefixesInAnyCaseAndRefusesWhatItCannotEncode) {
    struct Case {
        const char* text;
        std::optional<Dnp3Address> address;
        const char* refusal;  // the error line, when refused
    };
    // The rows walk the edge of the index: 255 is accepted, 256 and 4294967295 are read and
    // refused as too large, and 4294967296 no longer fits 32 bits and counts as malformed. The
    // prefix is judged first, so "" and "B" get the prefix message. A newline must reach the log
    // escaped.
    const Case cases[] = {
        {"bi0", Dnp3Address{Dnp3PointType::BinaryInput, 0}, nullptr},
        {"Bi0", Dnp3Address{Dnp3PointType::BinaryInput, 0}, nullptr},
        {"BI0", Dnp3Address{Dnp3PointType::BinaryInput, 0}, nullptr},
        {"BI007", Dnp3Address{Dnp3PointType::BinaryInput, 7}, nullptr},
        {"ao255", Dnp3Address{Dnp3PointType::AnalogOutput, 255}, nullptr},
        {"BO12", Dnp3Address{Dnp3PointType::BinaryOutput, 12}, nullptr},
        {"ai3", Dnp3Address{Dnp3PointType::AnalogInput, 3}, nullptr},
        {"Ct0", Dnp3Address{Dnp3PointType::Counter, 0}, nullptr},
        {"BI256", std::nullopt, "[Dnp3Address] Index 256 in 'BI256' exceeds the 8-bit maximum this driver encodes (255)"},
        {"AI4294967295", std::nullopt,
         "[Dnp3Address] Index 4294967295 in 'AI4294967295' exceeds the 8-bit maximum this driver encodes (255)"},
        {"BI4294967296", std::nullopt, "[Dnp3Address] Malformed point index in 'BI4294967296'"},
        {"B", std::nullopt, "[Dnp3Address] Unrecognized object-type prefix in 'B' (expected BI/BO/AI/AO/CT)"},
        {"XI3", std::nullopt, "[Dnp3Address] Unrecognized object-type prefix in 'XI3' (expected BI/BO/AI/AO/CT)"},
        {"", std::nullopt, "[Dnp3Address] Unrecognized object-type prefix in '' (expected BI/BO/AI/AO/CT)"},
        {"BI", std::nullopt, "[Dnp3Address] Missing point index in 'BI'"},
        {"ct", std::nullopt, "[Dnp3Address] Missing point index in 'ct'"},
        {"BI 3", std::nullopt, "[Dnp3Address] Malformed point index in 'BI 3'"},
        {"BI+3", std::nullopt, "[Dnp3Address] Malformed point index in 'BI+3'"},
        {"BI-1", std::nullopt, "[Dnp3Address] Malformed point index in 'BI-1'"},
        {"BI3x", std::nullopt, "[Dnp3Address] Malformed point index in 'BI3x'"},
        {"BIx", std::nullopt, "[Dnp3Address] Malformed point index in 'BIx'"},
        {"BI\n7", std::nullopt, "[Dnp3Address] Malformed point index in 'BI\\n7'"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(Dnp3Address::parse(c.text), c.address) << c.text;
        if (c.refusal) {
            EXPECT_TRUE(log.has(std::string("error ") + c.refusal)) << c.text;
            // has() would still pass with extra lines; the count proves one line per refusal.
            EXPECT_EQ(log.lines().size(), 1u) << c.text;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.text;
        }
        // A second capture, because the first already holds the line parse() wrote.
        LogCapture quiet;
        EXPECT_EQ(Dnp3Address::parseQuietly(c.text), c.address) << c.text;
        EXPECT_TRUE(quiet.lines().empty()) << c.text;
    }
}

TEST(Dnp3Address, MapsPointTypesToGroupsAndGroupsBackToAddresses) {
    EXPECT_TRUE(Dnp3Address::isWritable(Dnp3PointType::BinaryOutput));
    EXPECT_TRUE(Dnp3Address::isWritable(Dnp3PointType::AnalogOutput));
    for (auto t : {Dnp3PointType::BinaryInput, Dnp3PointType::AnalogInput, Dnp3PointType::Counter})
        EXPECT_FALSE(Dnp3Address::isWritable(t));

    EXPECT_EQ(Dnp3Address::staticGroup(Dnp3PointType::BinaryInput), 1);
    EXPECT_EQ(Dnp3Address::staticGroup(Dnp3PointType::BinaryOutput), 10);
    EXPECT_EQ(Dnp3Address::staticGroup(Dnp3PointType::Counter), 20);
    EXPECT_EQ(Dnp3Address::staticGroup(Dnp3PointType::AnalogInput), 30);
    EXPECT_EQ(Dnp3Address::staticGroup(Dnp3PointType::AnalogOutput), 40);
    // A type cast from 9 must give 1, the same group as BinaryInput.
    EXPECT_EQ(Dnp3Address::staticGroup(static_cast<Dnp3PointType>(9)), 1);
    EXPECT_EQ(Dnp3Address::eventGroup(Dnp3PointType::BinaryInput), 2);
    EXPECT_EQ(Dnp3Address::eventGroup(Dnp3PointType::AnalogInput), 32);
    // No event group is an empty optional, which callers have to check for.
    EXPECT_EQ(Dnp3Address::eventGroup(Dnp3PointType::Counter), std::nullopt);
    EXPECT_EQ(Dnp3Address::eventGroup(Dnp3PointType::BinaryOutput), std::nullopt);

    // Static and event groups share a prefix: 1 and 2 both give BI. Index 300 is written out
    // although parse() stops at 255, so this text need not parse again. Groups 12 and 41 give an
    // empty string.
    const std::tuple<std::uint32_t, std::uint32_t, const char*> reverse[] = {
        {32, 5, "AI5"}, {2, 0, "BI0"},   {1, 7, "BI7"}, {10, 3, "BO3"}, {20, 4, "CT4"},
        {30, 0, "AI0"}, {40, 300, "AO300"}, {12, 1, ""}, {41, 1, ""},
    };
    for (const auto& [group, index, text] : reverse) EXPECT_EQ(dnp3AddressText(group, index), text) << group;
    EXPECT_EQ(Dnp3Address::parse("bi007")->text(), "BI7");
}
