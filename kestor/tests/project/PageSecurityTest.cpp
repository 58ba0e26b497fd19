#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "project/PageSecurity.h"

namespace ostrel::project {
namespace {

using nlohmann::json;

// Screens: Open (on an open page and a restricted one), Both (two restricted pages),
// Deep (embedded two levels below a restricted page), Loose (on no page), Cyc1/Cyc2
// (embed each other), Docked (a shared dock that the project does not define).
json project() {
    return json::parse(R"({
      "screens":[
        {"name":"Open"},
        {"name":"Both","route":"/both"},
        {"name":"Top","root":{"children":[{"props":{"viewName":"Middle"}}]}},
        {"name":"Middle","root":{"view":"Deep"}},
        {"name":"Deep"},
        {"name":"Loose"},
        {"name":"Cyc1","root":{"view":"Cyc2"}},
        {"name":"Cyc2","root":{"view":"Cyc1"}},
        {"name":"Docked"},
        {"name":"Unset"}
      ],
      "pages":[
        {"primaryView":"Open"},
        {"primaryView":"Open","security":{"capability":"TagWrite"}},
        {"primaryView":"Both","security":{"capability":"ReportView"}},
        {"primaryView":"Top","dockLeft":{"view":"Both"},"security":{"capability":"TagWrite"}},
        {"primaryView":"Cyc1","security":{"capability":"HistoryRead"}},
        {"primaryView":"Loose","security":null},
        {"dockTop":{"useShared":true,"view":"Docked"},"security":{"capability":"TagWrite"}},
        {"primaryView":"Unset","security":{}}
      ]})");
}

TEST(PageSecurity, PagesThatShowAScreenDecideItsRestriction) {
    struct Case {
        const char* key;
        bool restricted;
        std::vector<std::string> capabilities;
    };
    const std::vector<Case> cases = {
        {"Open", false, {}},
        {"Both", true, {"ReportView", "TagWrite"}},
        {"/both", true, {"ReportView", "TagWrite"}},
        {"Deep", true, {"TagWrite"}},
        {"Cyc2", true, {"HistoryRead"}},
        {"Loose", false, {}},
        {"Docked", false, {}},
        {"Unset", true, {""}},
        {"Nowhere", false, {}},
        {"", false, {}},
    };
    const auto p = project();
    for (const auto& c : cases) {
        const auto s = pageSecurityForScreen(p, c.key);
        EXPECT_EQ(s.restricted, c.restricted) << c.key;
        EXPECT_EQ(s.capabilities, c.capabilities) << c.key;
    }
}

TEST(PageSecurity, SharedDocksAndViewReferences) {
    auto p = project();
    p["sharedPageSettings"] = {{"dockTop", {{"view", "Docked"}}}};
    EXPECT_TRUE(pageSecurityForScreen(p, "Docked").restricted);

    std::vector<std::string> names;
    collectViewReferences(json::parse(R"({"a":[{"viewName":"x"},{"view":3}],"primaryView":"y","view":{"view":"z"}})"),
                          names);
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
}

}  // namespace
}  // namespace ostrel::project
