/*
 * Checks two start-up choices of the web server without starting one: where its pages come from,
 * using a faked directory probe, and how long the start-up hold lasts.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/WebServerLaunch.h"
#include "support/Process.h"

using namespace ostrel::app;
namespace fs = std::filesystem;

TEST(WebServerLaunch, WebRootChoice) {
    const fs::path program = "/opt/ostrel/bin";
    const auto dirs = [](std::set<std::string> existing) {
        return [existing](const fs::path& p) { return existing.count(p.string()) != 0; };
    };
    // The path given is not checked for existence: 'cli' wins although the probe knows only 'cfg'.
    auto r = resolveWebRoot("cli", "env", "cfg", program, dirs({"cfg"}));
    EXPECT_EQ(r.path, "cli");
    EXPECT_EQ(r.source, WebRootSource::CommandLine);
    EXPECT_EQ(resolveWebRoot("", "env", "cfg", program, dirs({"cfg"})).source, WebRootSource::Environment);
    EXPECT_EQ(resolveWebRoot("", "", "cfg", program, dirs({"cfg"})).source, WebRootSource::Config);

    r = resolveWebRoot("", "", "web/dist", program, dirs({"/opt/ostrel/share/ostrel/web", "/opt/ostrel/bin/web"}));
    EXPECT_EQ(r.path, "/opt/ostrel/share/ostrel/web");  // share/ostrel wins
    EXPECT_EQ(r.source, WebRootSource::InstallLayout);
    r = resolveWebRoot("", "", "web/dist", program, dirs({}));
    EXPECT_EQ(r.path, "web/dist");
    EXPECT_EQ(r.source, WebRootSource::Config);

    int calls = 0;
    // An empty program directory ends the search before the probe is asked.
    EXPECT_FALSE(findInstallResource("", "web", [&](const fs::path&) { ++calls; return true; }));
    EXPECT_EQ(calls, 0);
}

TEST(WebServerLaunch, StartupHoldRange) {
    // Parsing stops at the first character after the number, so '  42ms' gives 42; 0, negatives
    // and values above 600000 give no hold.
    const std::pair<std::optional<std::string>, std::optional<long>> cases[] = {
        {std::nullopt, std::nullopt}, {"5000", 5000}, {"  42ms", 42}, {"+7", 7}, {"0", std::nullopt},
        {"abc", std::nullopt}, {"700000", std::nullopt}, {"600000", 600000}, {"-5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(startupHoldMs(text), expected) << text.value_or("<unset>");
}
