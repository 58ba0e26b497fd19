/*
 * Runs parseColor over a table of texts and compares each result with a colour or with the
 * fallback passed in.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "reporting/ReportColor.h"

namespace ostrel::reporting {
namespace {

TEST(ReportColor, ReadsHexFunctionalAndNamedColours) {
    // Differs from every parsed result in the table, if only by alpha: "rgb(1,,2,3)" gives 1, 2,
    // 3, 255 and not 1, 2, 3, 4.
    const ReportColor fallback{1, 2, 3, 4};
    struct Case {
        std::string text;
        std::optional<ReportColor> want;
    };
    // An alpha of 0.5 is 127.5, rounded up to 128. Channels are clamped, so 300 becomes 255 and -5
    // becomes 0.
    const Case cases[] = {
        {"#f00", ReportColor{255, 0, 0, 255}},
        {"#FF0000", ReportColor{255, 0, 0, 255}},
        {"#ff000080", ReportColor{255, 0, 0, 128}},
        {"#ff00", fallback},
        {"#ggg", fallback},
        {"  RED \t", ReportColor{255, 0, 0, 255}},
        {"Grey", ReportColor{128, 128, 128, 255}},
        {"gray", ReportColor{128, 128, 128, 255}},
        {"rgba(255, 0, 0, 0.5)", ReportColor{255, 0, 0, 128}},
        {"rgb(300,-5,0)", ReportColor{255, 0, 0, 255}},
        {"RGB(1, 2, 3) trailing", ReportColor{1, 2, 3, 255}},
        {"rgb(1,2)", fallback},
        {"rgb(1,,2,3)", ReportColor{1, 2, 3, 255}},
        {"rgb(1.5,2,3)", fallback},
        {"rgb 1,2,3", fallback},
        {"rgb(1,2,3,x)", fallback},
        {"rgb)1,2,3(", fallback},
        {"Transparent", ReportColor{0, 0, 0, 0}},
        {"none", ReportColor{0, 0, 0, 0}},
        {"chartreuse", fallback},
        {"", fallback},
        {" \t\n", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(parseColor(c.text, fallback), c.want) << c.text;
    // With no fallback colour an unknown name gives nullopt, while transparent is still a colour.
    EXPECT_EQ(parseColor("chartreuse", std::nullopt), std::nullopt);
    EXPECT_EQ(parseColor("transparent", std::nullopt), (ReportColor{0, 0, 0, 0}));
}

}  // namespace
}  // namespace ostrel::reporting
