/*
 * Checks how the security block of a device entry becomes settings, first through the parser alone
 * and then through the connection manager loading a project file. Both tests supply their own
 * secret resolver and capture the log, because a setting that is ignored or inherited shows itself
 * partly as a log line. No server is needed: the devices are examined through their configuration
 * and status.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "drivers/DeviceConnectionManager.h"
#include "drivers/opcua/DeviceConnection.h"
#include "drivers/opcua/OpcUaSecuritySettings.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::drivers;
using nlohmann::json;

TEST(OpcUaSettings, SecuritySettingsAreReadWithTheirDefaults) {
    LogCapture log;
    const auto resolver = [](const std::string& name) -> std::optional<std::string> {
        if (name == "known") return "s3cret";
        return std::nullopt;
    };
    // An entry with no security block gets the strict defaults, signed and encrypted, not an open
    // connection.
    auto d = parseOpcUaSecuritySettings({{"name", "x"}}, resolver);
    EXPECT_EQ(d.mode, "SignAndEncrypt");
    EXPECT_EQ(d.policy, "Basic256Sha256");
    EXPECT_TRUE(d.trustList.empty());
    EXPECT_FALSE(d.requireExplicitTrust);

    // Wrongly typed members are dropped one by one: the 5 leaves the trust list with its two
    // strings, and "yes" leaves the flag at false with one log line. The mode is accepted in lower
    // case.
    auto s = parseOpcUaSecuritySettings(
        {{"security",
          {{"mode", "none"}, {"trustList", json::array({"a.der", 5, "b.der"})}, {"requireExplicitTrust", "yes"},
           {"username", "op"}, {"password", {{"secret", "known"}}}}}},
        resolver);
    EXPECT_TRUE(isNoneMode(s.mode));
    EXPECT_EQ(s.trustList, (std::vector<std::string>{"a.der", "b.der"}));
    EXPECT_FALSE(s.requireExplicitTrust);
    EXPECT_EQ(log.countContaining("security.requireExplicitTrust must be a boolean"), 1);
    EXPECT_EQ(s.password, "s3cret");
    EXPECT_FALSE(s.passwordUnresolved);

    // A secret that cannot be resolved leaves an empty password and sets a flag, which tells it
    // apart from a password that was never given.
    auto u = parseOpcUaSecuritySettings({{"security", {{"password", {{"secret", "gone"}}}}}}, resolver);
    EXPECT_TRUE(u.password.empty());
    EXPECT_TRUE(u.passwordUnresolved);
    // Unlike the members above, a mode of the wrong type is not replaced by a default: it throws,
    // and the caller has to deal with the entry.
    EXPECT_THROW(parseOpcUaSecuritySettings({{"security", {{"mode", 5}}}}, resolver), json::type_error);

    // The numbers are the OPC UA message security modes. Case does not matter, and text that is no
    // known mode, such as "Signed" or an empty string, gives 3, the strictest, so a misspelling
    // cannot turn security off.
    const struct {
        const char* mode;
        int number;
    } modes[] = {{"None", 1}, {"NONE", 1}, {"sign", 2}, {"SignAndEncrypt", 3}, {"", 3}, {"Signed", 3}};
    for (const auto& m : modes) EXPECT_EQ(securityModeOf(m.mode), m.number) << m.mode;
}

TEST(OpcUaSettings, TheManagerBuildsOpcUaDevicesAndKeepsTheirSecretsOutOfTheirConfiguration) {
    ostrel::test::TempDir dir;
    LogCapture log;
    // UA1 names no driver and no mode, so it shows the default driver and the inherited "None";
    // UA2 sets both itself.
    const json project = {
        {"opcua", {{"inheritedByConnections", true}, {"securityMode", "None"}, {"publishingIntervalMs", 250}}},
        {"deviceConnections",
         json::array({
             {{"name", "UA1"}, {"endpoint", "opc.tcp://127.0.0.1:1/x"},
              {"security", {{"username", "op"}, {"password", {{"secret", "missing"}}}}}},
             {{"name", "UA2"}, {"driver", "opc-ua"}, {"endpoint", "opc.tcp://[::1]:2"},
              {"security", {{"mode", "SignAndEncrypt"}}}},
         })},
    };
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // load() reads it.
    std::ofstream(dir / "project.json") << project.dump();
    DeviceConnectionManager manager;
    // Set before load(), so that UA1's password reference meets a resolver that knows no secret.
    manager.setSecretResolver([](const std::string&) { return std::nullopt; });
    manager.setCertificateFolder(dir / "certs");
    manager.load(dir / "project.json");
    // UA2 has no password reference and so is not listed.
    EXPECT_EQ(manager.unresolvedSecretDevices(), std::vector<std::string>{"UA1"});
    EXPECT_EQ(log.countContaining("Device 'UA1' has no security mode of its own and inherits 'None'"), 1);
    auto* ua1 = dynamic_cast<DeviceConnection*>(manager.getConnection("UA1").get());
    ASSERT_NE(ua1, nullptr);
    // The interval comes from the project's opcua block, as UA1 gives none.
    EXPECT_EQ(ua1->publishingIntervalMs(), 250);
    const auto config = ua1->configJson();
    EXPECT_EQ(config["security"]["username"], "op");
    // "missing" is the name of the secret; the whole dump is searched, so it may not appear under
    // any key.
    EXPECT_EQ(config.dump().find("missing"), std::string::npos) << "no trace of the secret reference";
    EXPECT_EQ(manager.getConnection("UA2")->statusJson()["endpoint"], "opc.tcp://[::1]:2");
    manager.shutdown();
}
