/*
 * Checks the two command-line parsers and the usage text. parseCommandLine yields either options
 * or an error text, while parseServiceArguments runs as a first pass that picks out the service
 * verb and account and forwards the remaining arguments. Most cases sit in tables, and each loop
 * names the current arguments in its trace, so a failure shows which row it came from.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"

using namespace ostrel::app;

namespace {

// One row of the parser table. A row with an error text leaves check null, because there are no
// options to look at.
struct ParseCase {
    std::vector<const char*> args;  // without argument 0
    std::string error;              // empty: success
    std::function<void(const CommandLineOptions&)> check;
};

// Puts a program name in front, since the parser takes argument 0 to be that and does not treat it
// as an option.
std::expected<CommandLineOptions, std::string> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "ostrel-kestor");
    return parseCommandLine(int(args.size()), args.data());
}

}  // namespace

TEST(CommandLine, ParsesTableOfCases) {
    // Arguments are read from left to right, and help or version ends the reading: "--help
    // --bogus" succeeds, but "--bogus --help" fails. A flag that needs a value takes the next
    // argument whatever it looks like, so "--config --validate-config" sets a path. When a flag is
    // repeated, the last value wins.
    const std::vector<ParseCase> cases = {
        {{}, "", [](const auto& o) { EXPECT_FALSE(o.showHelp); EXPECT_TRUE(o.configPath.empty()); }},
        {{"--help", "--bogus"}, "", [](const auto& o) { EXPECT_TRUE(o.showHelp); }},
        {{"--bogus", "--help"}, "unknown argument '--bogus'", nullptr},
        {{"-v", "--help"}, "", [](const auto& o) { EXPECT_TRUE(o.showVersion); EXPECT_FALSE(o.showHelp); }},
        {{"--help", "--version"}, "", [](const auto& o) { EXPECT_TRUE(o.showHelp); EXPECT_FALSE(o.showVersion); }},
        {{"--config", "--validate-config"}, "",
         [](const auto& o) { EXPECT_EQ(o.configPath, "--validate-config"); EXPECT_FALSE(o.validateConfig); }},
        {{"--log-level", "INFO"}, "invalid --log-level 'INFO' (expected: debug | info | warn | error)", nullptr},
        {{"--log-level", "warn"}, "", [](const auto& o) { EXPECT_EQ(o.logLevel, "warn"); }},
        {{"--config=x.json"}, "unknown argument '--config=x.json'", nullptr},
        {{"--data-dir"}, "flag '--data-dir' requires a value", nullptr},
        {{"--data-dir", "a", "--data-dir", "b"}, "", [](const auto& o) { EXPECT_EQ(o.dataDir, "b"); }},
        {{"--data-dir", ""}, "", [](const auto& o) { EXPECT_TRUE(o.dataDir.empty()); }},
        {{"--service-account", "x", "--install-service"}, "unknown argument '--service-account'", nullptr},
        {{"--validate-config", "--allow-missing-config", "--web-dist", "w"}, "",
         [](const auto& o) {
             EXPECT_TRUE(o.validateConfig);
             EXPECT_TRUE(o.allowMissingConfig);
             EXPECT_EQ(o.webDist, "w");
         }},
        {{"value"}, "unknown argument 'value'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = parse(c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            if (c.check) c.check(*r);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(CommandLine, ServicePreParserTable) {
    struct Case {
        std::vector<const char*> args;
        ServiceVerb verb;
        std::string error;
        std::vector<std::string> forwarded;
    };
    // Repeating one verb is accepted, but two different verbs are an error. The verb and the
    // account with its value are removed, and argument 0 stays. A verb is recognised even right
    // after "--config", which is then forwarded without a value. Values are not checked here, so
    // "LOUD" passes through.
    const std::vector<Case> cases = {
        {{"k"}, ServiceVerb::None, "", {"k"}},
        {{"k", "--install-service", "--install-service"}, ServiceVerb::Install, "", {"k"}},
        {{"k", "--install-service", "--service"}, ServiceVerb::Invalid,
         "--install-service, --uninstall-service and --service are mutually exclusive", {}},
        {{"k", "--service-account"}, ServiceVerb::Invalid, "--service-account requires a value", {}},
        {{"k", "--service-account", "acct", "--data-dir", "D"}, ServiceVerb::None, "", {"k", "--data-dir", "D"}},
        {{"k", "--config", "--service"}, ServiceVerb::RunService, "", {"k", "--config"}},
        {{"k", "--uninstall-service", "--log-level", "LOUD"}, ServiceVerb::Uninstall, "",
         {"k", "--log-level", "LOUD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = parseServiceArguments(int(c.args.size()), c.args.data());
        EXPECT_EQ(r.verb, c.verb);
        EXPECT_EQ(r.error, c.error);
        // After an error the forwarded list has no agreed content, so it is not compared.
        if (c.verb != ServiceVerb::Invalid) EXPECT_EQ(r.forwardedArguments, c.forwarded);
    }
    // The count has to be tested before argument 0 is touched, as the pointer is null here.
    EXPECT_EQ(parseServiceArguments(0, nullptr).error, "empty argument vector");

    // The verb comes last, so the values before it must be collected without knowing yet that a
    // service is to be installed. The 8 passed below is the length of this array.
    const char* args[] = {"k", "--service-account", "svc", "--data-dir", "D", "--config", "C", "--install-service"};
    auto r = parseServiceArguments(8, args);
    EXPECT_EQ(r.verb, ServiceVerb::Install);
    EXPECT_EQ(r.serviceAccount, "svc");
    EXPECT_EQ(r.dataDir, "D");
    EXPECT_EQ(r.configPath, "C");
}

TEST(CommandLine, UsageTextLayout) {
    const std::string usage = printUsage("/opt/k");
    EXPECT_TRUE(usage.starts_with("Usage: /opt/k [options]\n\n"));
    EXPECT_TRUE(usage.ends_with("Kestor from a build directory rather than the repo root.\n"));
    // Adding or removing a line of the usage text changes this count.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 34);
    // The dash is written as its UTF-8 bytes, so the check does not depend on the encoding of the
    // source file.
    EXPECT_NE(usage.find("repo root \xE2\x80\x94\n"), std::string::npos);
    EXPECT_NE(usage.find("(default: ostrel, created\n"), std::string::npos);
    // Option descriptions start at column 28.
    EXPECT_NE(usage.find("\n  --log-level <level>      Console+file"), std::string::npos);
    // Two spaces, 19 characters of option and six spaces make 27, so the description begins at the
    // 28th.
    EXPECT_EQ(std::string("  --log-level <level>      ").size(), 27u);
}
