#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "project/ComponentActions.h"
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

// What a script run of the screen found by `key` is held to; no screen found is no restriction.
PageSecurity securityOf(const json& p, std::string_view key) {
    const auto* screen = findScreen(&p["screens"], &p, key);
    return screen ? pageSecurityOfFoundScreen(p, *screen, key) : PageSecurity{};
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
        const auto s = securityOf(p, c.key);
        EXPECT_EQ(s.restricted, c.restricted) << c.key;
        EXPECT_EQ(s.capabilities, c.capabilities) << c.key;
    }
}

TEST(PageSecurity, SharedDocksAndViewReferences) {
    auto p = project();
    p["sharedPageSettings"] = {{"dockTop", {{"view", "Docked"}}}};
    EXPECT_TRUE(securityOf(p, "Docked").restricted);

    std::vector<std::string> names;
    collectViewReferences(json::parse(R"({"a":[{"viewName":"x"},{"view":3}],"primaryView":"y","view":{"view":"z"}})"),
                          names);
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
}

// A run finds its screen by the first name or route that matches; the pages that decide are
// those of that screen, not of a later screen that shares its route or is named like it.
TEST(PageSecurity, TheScreenWhoseScriptsRunDecides) {
    const auto p = json::parse(R"({
      "screens":[
        {"name":"Admin","route":"/shared"},
        {"name":"Lobby","route":"/shared"},
        {"name":"Vault","route":"Hall"},
        {"name":"Hall"},
        {"route":"/bare"}
      ],
      "pages":[
        {"primaryView":"Admin","security":{"capability":"KestorConfig"}},
        {"primaryView":"Lobby"},
        {"primaryView":"Vault","security":{"capability":"TagWrite"}},
        {"primaryView":"Hall"}
      ]})");
    struct Case {
        const char* key;
        const char* found;
        std::vector<std::string> capabilities;
    };
    const std::vector<Case> cases = {
        {"/shared", "Admin", {"KestorConfig"}},
        {"Admin", "Admin", {"KestorConfig"}},
        {"Lobby", "Lobby", {}},
        {"Hall", "Vault", {"TagWrite"}},
        {"Vault", "Vault", {"TagWrite"}},
        {"/bare", "", {}},
    };
    const auto& screens = p["screens"];
    for (const auto& c : cases) {
        const auto* screen = findScreen(&screens, &p, c.key);
        ASSERT_NE(screen, nullptr) << c.key;
        EXPECT_EQ(screen->value("name", ""), c.found) << c.key;
        const auto s = pageSecurityOfFoundScreen(p, *screen, c.key);
        EXPECT_EQ(s.restricted, !c.capabilities.empty()) << c.key;
        EXPECT_EQ(s.capabilities, c.capabilities) << c.key;
    }
}

}  // namespace
}  // namespace ostrel::project
