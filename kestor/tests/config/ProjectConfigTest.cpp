/*
 * Loads small JSON documents through ProjectConfig and checks what the section readers make of
 * absent, wrong or out-of-range values. A missing or unreadable file does not throw: it sets a
 * status and leaves the readers on their defaults. The readers differ in strictness, as the
 * gateway section passes over a bad value to the next layer while historian and smtp throw on a
 * wrong type. Credentials may be stored as references, which a resolver set on the config turns
 * into values.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/ProjectConfig.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel::config;
using nlohmann::json;
using ostrel::test::spit;
namespace fs = std::filesystem;

namespace {

ProjectConfig configOf(const std::string& text) {
    // Shared by all calls and kept until the program ends, so a file outlives the call that wrote
    // it. The counter gives each text a file of its own.
    static ostrel::test::TempDir tmp;
    static int n = 0;
    const fs::path file = fs::path(tmp.path()) / ("p" + std::to_string(n++) + ".json");
    spit(file, text);
    return ProjectConfig::load(file);
}

}  // namespace

TEST(ProjectConfig, LoadStatuses) {
    ostrel::test::TempDir tmp;
    const auto missing = ProjectConfig::load(fs::path(tmp.path()) / "none.json");
    EXPECT_EQ(missing.status(), ProjectConfig::Status::Missing);
    EXPECT_EQ(missing.root(), json::object());
    EXPECT_EQ(missing.gatewaySettings().port, 7070);
    EXPECT_EQ(missing.historianSettings().flushIntervalMs, 1000);

    const auto bad = configOf("{");
    EXPECT_EQ(bad.status(), ProjectConfig::Status::Unparseable);
    EXPECT_NE(bad.errorText().find("cannot read the gateway config"), std::string::npos);
    EXPECT_EQ(bad.smtpSettings().port, 587);

    EXPECT_EQ(configOf("{}").status(), ProjectConfig::Status::Ok);

    // Nesting that a recursive walk of the document could not survive is refused as it is read.
    const auto deep = configOf(R"({"screens":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    EXPECT_EQ(deep.status(), ProjectConfig::Status::Unparseable);
    EXPECT_NE(deep.errorText().find("nests arrays and objects deeper than 512 levels"), std::string::npos)
        << deep.errorText();
    // The outer object is one level and 511 arrays follow, which makes exactly 512, the deepest
    // nesting still accepted.
    const std::string deepest(512, '[');
    EXPECT_EQ(configOf("{\"a\":" + deepest.substr(1) + std::string(511, ']') + "}").status(), ProjectConfig::Status::Ok);
}

TEST(ProjectConfig, GatewaySectionLayersKestorOverGatewayAndRangeChecks) {
    struct Case {
        std::string doc;
        int port;
        int httpsPort;
        int tokenMinutes;
        int refreshHours;
    };
    // A setting is looked up in kestor, then in gateway, then the default applies, and a value
    // that is null, of the wrong type or out of range counts as absent in its layer. So 70000 in
    // kestor gives way to the 8080 in gateway, or to 7070 if gateway has none. A kestor that is
    // not an object is skipped as a whole.
    const Case cases[] = {
        {R"({"gateway":{"port":8000},"kestor":{"port":9000}})", 9000, 0, 30, 12},
        {R"({"gateway":{"port":8000},"kestor":{"port":"9000"}})", 8000, 0, 30, 12},
        {R"({"gateway":{"port":8000},"kestor":{"port":null}})", 8000, 0, 30, 12},
        {R"({"kestor":{"port":70000,"httpsPort":-1}})", 7070, 0, 30, 12},      // would wrap to 4464
        {R"({"kestor":{"port":70000},"gateway":{"port":8080}})", 8080, 0, 30, 12},
        {R"({"kestor":{"httpsPort":8443,"tokenLifetimeMinutes":60,"refreshChainLifetimeHours":24}})", 7070, 8443, 60, 24},
        {R"({"kestor":{"tokenLifetimeMinutes":40000000,"refreshChainLifetimeHours":0}})", 7070, 0, 30, 12},
        {R"({"kestor":{"tokenLifetimeMinutes":-5,"refreshChainLifetimeHours":1e12}})", 7070, 0, 30, 12},
        {R"({"kestor":[1]})", 7070, 0, 30, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto s = configOf(c.doc).gatewaySettings();
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.httpsPort, c.httpsPort);
        EXPECT_EQ(s.tokenLifetimeMinutes, c.tokenMinutes);
        EXPECT_EQ(s.refreshChainLifetimeHours, c.refreshHours);
    }
    const auto s = configOf(R"({"gateway":{"tlsDisable":1,"bindAddress":null,"originCheck":"warn","allowedOrigins":["x"]}})")
                       .gatewaySettings();
    EXPECT_FALSE(s.tlsDisable);  // a number is not a flag
    EXPECT_EQ(s.bindAddress, "0.0.0.0");
    EXPECT_EQ(s.originCheck, "warn");
    EXPECT_EQ(s.allowedOrigins, json::array({"x"}));
    EXPECT_EQ(s.devOrigin, "http://localhost:5173");
}

TEST(ProjectConfig, HttpsListenerLimitsKeepTheirBounds) {
    struct Case {
        std::string doc;
        int idleSeconds;
        int total;
        int perAddress;
    };
    // Zero and negative limits fall back to the defaults. So does 2e9, although it fits a 32-bit
    // int, which shows an upper bound below that type's own.
    const Case cases[] = {
        {R"({})", 120, 4096, 256},
        {R"({"kestor":{"httpsIdleTimeoutSeconds":30,"httpsMaxConnections":100,"httpsMaxConnectionsPerAddress":10}})",
         30, 100, 10},
        {R"({"kestor":{"httpsIdleTimeoutSeconds":0,"httpsMaxConnections":-1,"httpsMaxConnectionsPerAddress":2e9}})",
         120, 4096, 256},
        {R"({"kestor":{"httpsIdleTimeoutSeconds":"60"},"gateway":{"httpsIdleTimeoutSeconds":45}})", 45, 4096, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto s = configOf(c.doc).gatewaySettings();
        EXPECT_EQ(s.httpsIdleTimeoutSeconds, c.idleSeconds);
        EXPECT_EQ(s.httpsMaxConnections, c.total);
        EXPECT_EQ(s.httpsMaxConnectionsPerAddress, c.perAddress);
    }
}

TEST(ProjectConfig, APortWrittenAsTextIsNamedNotPassedOverSilently) {
    // The capture has to exist before the setting is read, or the warning would be missed.
    LogCapture log;
    EXPECT_EQ(configOf(R"({"kestor":{"port":"18680"}})").gatewaySettings().port, 7070);
    EXPECT_TRUE(log.has("warning [ProjectConfig] kestor.port = \"18680\" is not a number; using the next setting or the "
                        "default 7070."));
}

TEST(ProjectConfig, SectionReaders) {
    {
        const auto h = configOf(R"({"historian":{"connections":[{"name":"N"},{"password":{"secret":"x"}}]}})");
        const auto s = h.historianSettings();
        ASSERT_EQ(s.connections.size(), 2u);
        // The path is built from the connection's name; the second connection has none and gets
        // the general file name.
        EXPECT_EQ(s.connections[0].dbPath, "N_history.db");
        EXPECT_EQ(s.connections[0].backend, "sqlite");
        EXPECT_EQ(s.connections[0].host, "127.0.0.1");
        EXPECT_EQ(s.connections[0].database, "ostrel_history");
        EXPECT_EQ(s.connections[0].tls, "prefer");
        EXPECT_EQ(s.connections[1].dbPath, "ostrel_history.db");
        EXPECT_FALSE(s.legacy);
        // The entry says '[]' instead of an index, so it does not tell which connection holds the
        // reference.
        EXPECT_EQ(h.unresolvedSecretReferences(), std::vector<std::string>{"historian.connections[].password"});
    }
    {
        // Without a connections array the flat keys are read as one connection called 'default',
        // and legacy records that.
        const auto s = configOf(R"({"historian":{"backend":"postgres","dbHost":"db","dbPort":99999}})").historianSettings();
        ASSERT_EQ(s.connections.size(), 1u);
        EXPECT_EQ(s.connections[0].name, "default");
        EXPECT_EQ(s.connections[0].host, "db");
        EXPECT_EQ(s.connections[0].port, 0);  // out of range: the default
        EXPECT_TRUE(s.legacy);
    }
    // A wrong type throws here, unlike in the gateway section, but a number out of range, such as
    // port 123456, still falls back to the default.
    EXPECT_THROW(configOf(R"({"historian":{"flushIntervalMs":"x"}})").historianSettings(), json::type_error);
    EXPECT_THROW(configOf(R"({"smtp":{"host":null}})").smtpSettings(), json::type_error);
    EXPECT_THROW(configOf(R"({"historian":{"connections":[1]}})").historianSettings(), json::type_error);
    EXPECT_EQ(configOf(R"({"smtp":{"port":123456}})").smtpSettings().port, 587);

    // Scopes that hold no string count as not set, so the three defaults apply. A role mapping
    // needs both group and role; the incomplete one and the bare string are dropped.
    const auto sso = configOf(R"({"sso":{"scopes":[1,2],"roleMappings":[{"group":"g"},{"group":"g","role":"r"},"x"]}})")
                         .ssoSettings();
    EXPECT_EQ(sso.scopes, (std::vector<std::string>{"openid", "profile", "email"}));
    ASSERT_EQ(sso.roleMappings.size(), 1u);
    EXPECT_EQ(sso.roleMappings[0].role, "r");
    EXPECT_EQ(configOf(R"({"sso":{"scopes":["openid"]}})").ssoSettings().scopes, std::vector<std::string>{"openid"});

    // A user without a password hash is left out, and a missing role becomes 'Viewer'.
    const auto users = configOf(R"({"users":[{"username":"a"},{"username":"b","passwordHash":"h"}]})").legacyUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].role, "Viewer");
    EXPECT_TRUE(configOf(R"({"users":{}})").legacyUsers().empty());
    EXPECT_TRUE(configOf(R"({"scripting":{"sandbox":true}})").scriptingSettings().sandbox);
}

TEST(ProjectConfig, UnresolvedCredentialsAreListedOnce) {
    // The object with 'secret' counts as a reference; the number and the null do not, and are not
    // listed.
    auto c = configOf(R"({"smtp":{"password":{"secret":"smtp-password"}},"sms":{"authToken":42},"sso":{"clientSecret":null}})");
    EXPECT_EQ(c.smtpSettings().password, "");
    EXPECT_EQ(c.unresolvedSecretReferences(), std::vector<std::string>{"smtp.password"});
    // A second call gives the same list, so entries do not pile up from reading.
    EXPECT_EQ(c.unresolvedSecretReferences(), std::vector<std::string>{"smtp.password"});
    // The resolver takes effect on the config already loaded, so the password appears without
    // loading the file again.
    c.setSecretResolver([](std::string_view name) -> std::optional<std::string> {
        if (name == "smtp-password") return "pw";
        return std::nullopt;
    });
    EXPECT_EQ(c.smtpSettings().password, "pw");
    EXPECT_TRUE(c.unresolvedSecretReferences().empty());
}
