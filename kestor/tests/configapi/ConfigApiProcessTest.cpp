// The real gateway changed through /api/config: devices behind a real Modbus
// server, tag definitions, accounts, policies and tag access, each live and
// without a restart, and the project file untouched by every refusal.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "drivers/DeviceGateway.h"
#include "drivers/ModbusServer.h"
#include "support/AuditHold.h"
#include "support/HeldRequests.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Run with python3 as a separate WebSocket client. The tests pass it an address and a JSON array
// of messages, then search what it prints.
const std::string kWatch = sourceDir() + "/kestor/tests/websocket/ws_watch.py";
// What replies carry in place of a stored password. It is spelled as bytes, so the comparison does
// not depend on the encoding of the source.
const std::string kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Sends one request and returns its reply. "(admin)" stands for gw.token, since a default argument
// cannot refer to another parameter; an empty token sends no Authorization header, and any other
// text goes out as the bearer token. Without a body nothing is sent, but a json() passed in counts
// as a body and goes out as the text null.
HttpReply call(const DeviceGateway& gw, const std::string& method, const std::string& path,
               const std::optional<json>& body = {}, const std::string& token = "(admin)") {
    // The -g switch turns off curl's own reading of brackets and braces in the address, so such
    // characters in a path are sent as written.
    std::vector<std::string> args = {"-g", "-X", method};
    if (body) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body->dump()});
    const std::string bearer = token == "(admin)" ? gw.token : token;
    if (!bearer.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + bearer});
    return httpRequest(gw.url(path), args);
}

// Text that is not JSON becomes a null value. Looking up ["error"] in that gives null again, so
// the caller's comparison fails normally and no exception ends the test.
json body(const HttpReply& r) {
    try {
        return json::parse(r.body);
    } catch (...) {
        return json();
    }
}

std::string projectText(const DeviceGateway& gw) { return slurp(gw.dir / "ostrel_project.json"); }

unsigned projectMode(const DeviceGateway& gw) {
    // Zeroed first, so if stat fails the mode reads as 0 and a check for 0600 fails. The mask
    // keeps the permission bits and drops the file type.
    struct stat st {};
    ::stat((gw.dir / "ostrel_project.json").c_str(), &st);
    return st.st_mode & 0777u;
}

// Signs in without an Authorization header and returns the token, or an empty string when the
// status is not 200. Callers should check for that, since call() treats an empty token as an
// anonymous request.
std::string login(const DeviceGateway& gw, const std::string& user, const std::string& password) {
    const auto r = call(gw, "POST", "/api/auth/login", json{{"username", user}, {"password", password}}, "");
    return r.status == 200 ? body(r)["token"].get<std::string>() : std::string();
}

// Every refusal leaves the project file byte for byte as it was.
void expectRefused(const DeviceGateway& gw, const std::string& method, const std::string& path, const json& request,
                   int status, const std::string& error) {
    // The raw text is compared and not the parsed document, so a save that merely changed the
    // layout would be noticed too.
    const std::string before = projectText(gw);
    const auto r = call(gw, method, path, request);
    EXPECT_EQ(r.status, status) << method << " " << path << " " << r.body;
    EXPECT_EQ(body(r)["error"], error) << r.body;
    EXPECT_EQ(projectText(gw), before) << method << " " << path;
}

}  // namespace

TEST(ConfigApiProcess, DevicesStartMoveAndStopLiveWithPasswordsInTheSecretStore) {
    // Area hr at offset 10 is what the tag address HR10:float32 below reads, so 21.5 is the value
    // the tag has to show.
    ModbusServer server({{{"area", "hr"}, {"offset", 10}, {"type", "float32"}, {"value", 21.5}}});
    ASSERT_TRUE(server.running()) << server.log();
    DeviceGateway gw(json::array(), json::array());
    // With an empty token call() would send the administrator's requests anonymously, and the
    // failures after that would mislead.
    ASSERT_FALSE(gw.token.empty());

    // Three anonymous requests: the device list needs a sign-in, while the OPTIONS request, which
    // browsers send without credentials, and the client settings are answered.
    EXPECT_EQ(call(gw, "GET", "/api/config/devices", std::nullopt, "").status, 401);
    EXPECT_EQ(call(gw, "OPTIONS", "/api/config/users/x", std::nullopt, "").status, 200);
    EXPECT_EQ(call(gw, "GET", "/api/config/client", std::nullopt, "").status, 200);

    expectRefused(gw, "POST", "/api/config/devices", {{"name", "tank"}, {"protocol", "modbus"}, {"endpoint", "x"},
                                                      {"port", 0}, {"addresses", json::array()}},
                  400, "port must be 1-65535");
    // A body that is no object gets the same answer as one without the required fields.
    expectRefused(gw, "POST", "/api/config/devices", json::array(), 400, "Required: name, protocol, endpoint");
    auto r = call(gw, "POST", "/api/config/devices",
                  json{{"name", "tank"}, {"protocol", "modbus"}, {"driver", "modbus-tcp"},
                       {"endpoint", server.endpoint()}, {"pollRateMs", 50}, {"reconnectDelayMs", 100},
                       {"timeoutMs", 300}, {"security", {{"password", "ignored"}}}});
    ASSERT_EQ(r.status, 201) << r.body;
    // The Modbus device is created all the same; the reply names the field that was dropped.
    EXPECT_EQ(body(r)["ignored"], json::array({"security"}));
    expectRefused(gw, "POST", "/api/config/devices",
                  {{"name", "tank"}, {"protocol", "modbus"}, {"endpoint", server.endpoint()}}, 409,
                  "Device already exists");
    r = call(gw, "POST", "/api/config/tags",
             json{{"path", "[DEFAULT]Tank/Level"}, {"type", "device"}, {"device", "tank"},
                  {"address", "HR10:float32"}, {"dataType", "double"}});
    ASSERT_EQ(r.status, 200) << r.body;

    // The first tag carries the device's value. The second is supplied by the gateway and tells
    // whether the device is connected, so the two together prove a live reading.
    const std::string level = "[DEFAULT]Tank/Level", connected = "[SYSTEM]Devices/tank/Connected";
    EXPECT_TRUE(gw.eventually({level, connected}, [&](auto& s) {
        return s[level]["value"] == 21.5 && s[connected]["value"] == true;
    })) << gw.lastFrames;

    // A password given to an OPC UA device goes to the secret store; the file and replies never hold it.
    r = call(gw, "POST", "/api/config/devices",
             json{{"name", "ua"}, {"protocol", "opcua"}, {"driver", "opc-ua"}, {"endpoint", "opc.tcp://127.0.0.1:1"},
                  {"enabled", false}, {"security", {{"username", "op"}, {"password", "pw-Secret-42"}}}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(body(r)["security"]["password"], kMask);
    // Searches the whole text, so the password would be found under any key.
    EXPECT_EQ(projectText(gw).find("pw-Secret-42"), std::string::npos);
    // Index 1, because tank was added first. The file holds a reference to the secret, and its
    // name contains the device's name ua.
    EXPECT_EQ(json::parse(projectText(gw))["deviceConnections"][1]["security"]["password"],
              (json{{"secret", "device-ua-password"}}));
    EXPECT_EQ(body(call(gw, "GET", "/api/config/devices"))["devices"][1]["security"]["password"], kMask);
    EXPECT_EQ(projectMode(gw), 0600u);

    // Moved to a dead port, the device reconnects there; moved back, it reads again.
    const int dead = freeTcpPort();
    // The patch carries just the endpoint; the poll rate and timeouts given at creation are not
    // repeated.
    r = call(gw, "PATCH", "/api/config/devices/tank", json{{"endpoint", "modbus-tcp://127.0.0.1:" + std::to_string(dead)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), (json{{"saved", true}, {"appliesOnRestart", false}}));
    EXPECT_TRUE(gw.eventually({connected}, [&](auto& s) { return s[connected]["value"] == false; })) << gw.lastFrames;
    // Sending the device's own name along is accepted; the next request shows that a different one
    // is refused.
    r = call(gw, "PATCH", "/api/config/devices/tank", json{{"endpoint", server.endpoint()}, {"name", "tank"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(gw.eventually({connected}, [&](auto& s) { return s[connected]["value"] == true; })) << gw.lastFrames;
    expectRefused(gw, "PATCH", "/api/config/devices/tank", {{"name", "other"}}, 400,
                  "A device cannot be renamed here \xE2\x80\x94 tags reference it by name (ADR-109)");

    r = call(gw, "DELETE", "/api/config/devices/tank");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), json::object());
    // The log line shows that the running device was taken down, not merely its entry in the file.
    EXPECT_TRUE(gw.process->waitForOutput("[DeviceConnectionManager] Removed device 'tank'."));
    expectRefused(gw, "DELETE", "/api/config/devices/tank", json(), 404, "Device not found");
    // The one left is ua, which was created disabled and not touched since.
    EXPECT_EQ(body(call(gw, "GET", "/api/config/devices"))["devices"].size(), 1u);
}

TEST(ConfigApiProcess, TagDefinitionsAreCreatedImportedAndPatchedLive) {
    // The path Mem names no provider; the tag is addressed as [DEFAULT]Mem from here on.
    DeviceGateway gw(json::array(), json::array({{{"path", "Mem"}, {"dataType", "double"}, {"initialValue", 1.5}}}));
    ASSERT_FALSE(gw.token.empty());

    expectRefused(gw, "POST", "/api/config/tags", {{"path", "[DEFAULT]Tank.Level"}, {"dataType", "double"}}, 400,
                  "Tag path may not contain '.' \xE2\x80\x94 it is reserved for property members, e.g. "
                  "Tank1/Level.EngHigh (ADR-120)");
    // Compared by hand here because the end of the error text depends on the expression parser.
    // expectRefused wants the whole sentence, so this case checks its beginning and the file
    // separately.
    const std::string untouched = projectText(gw);
    auto r = call(gw, "POST", "/api/config/tags",
                  json{{"path", "[DEFAULT]Calc"}, {"dataType", "double"}, {"type", "expression"}, {"expression", "(1+"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(body(r)["error"].get<std::string>().starts_with("Invalid expression: ")) << r.body;
    EXPECT_EQ(projectText(gw), untouched);
    r = call(gw, "POST", "/api/config/tags", json{{"path", "[DEFAULT]Setpoint"}, {"dataType", "double"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), (json{{"applied", true}}));
    // Posting an existing path is refused, even with the same data type; creating never turns into
    // updating.
    expectRefused(gw, "POST", "/api/config/tags", {{"path", "[DEFAULT]Setpoint"}, {"dataType", "double"}}, 409,
                  "Tag '[DEFAULT]Setpoint' already exists. Change it by editing the existing tag, or delete it first.");

    // Import: refused collisions change nothing; skip and overwrite settle them.
    const json list = {{{"path", "Setpoint"}, {"dataType", "double"}, {"initialValue", 7}},
                       {{"path", "Line/Speed"}, {"dataType", "int"}}};
    // No collision policy is given, so the whole list is refused because Setpoint exists.
    // Line/Speed is not inserted either, as the skip run below still counts it as new.
    r = call(gw, "POST", "/api/config/tags/import", json{{"provider", "default"}, {"tags", list}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(body(r)["collisions"], json::array({"Setpoint"}));
    r = call(gw, "POST", "/api/config/tags/import", json{{"provider", "default"}, {"tags", list}, {"collision", "skip"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Setpoint is the one skipped and Line/Speed the one inserted. Both exist after this, which is
    // why the overwrite run counts 2.
    EXPECT_EQ(body(r)["skipped"], 1);
    EXPECT_EQ(body(r)["inserted"], 1);
    r = call(gw, "POST", "/api/config/tags/import",
             json{{"provider", "default"}, {"tags", list}, {"collision", "overwrite"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["overwritten"], 2);
    // %5B and %5D are the square brackets. The imported initial value 7 is already the live value,
    // though the tag existed before the import.
    EXPECT_EQ(body(call(gw, "GET", "/api/tags/%5BDEFAULT%5DSetpoint"))["value"], 7.0);
    // The policy names are matched by case: Overwrite is not overwrite.
    expectRefused(gw, "POST", "/api/config/tags/import",
                  {{"provider", "DEFAULT"}, {"tags", list}, {"collision", "Overwrite"}}, 400,
                  "Unknown collision policy 'Overwrite' (expected \"refuse\", \"overwrite\" or \"skip\")");

    // A patch is live on /ws/tags; invalid alarms are refused with their sentence.
    Process watcher({"/usr/bin/python3", kWatch,
                     "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "",
                     json::array({json{{"type", "subscribe"}, {"id", "m"}, {"path", "[DEFAULT]Mem"}}.dump()}).dump(),
                     "20"});
    // The first update proves that the subscription is in place. Patching earlier, 42.5 could
    // arrive as the starting value and would not prove a live change.
    ASSERT_TRUE(watcher.waitForOutput("\"type\":\"tagUpdate\"", std::chrono::seconds(60))) << watcher.out();
    expectRefused(gw, "PATCH", "/api/config/tags/%5BDEFAULT%5DMem", {{"alarms", {{"hi", {{"priority", "High"}}}}}}, 400,
                  "Invalid alarms: hi.priority 'High' is not one of diagnostic, low, medium, high, critical");
    // An empty patch is an error, not a change that does nothing.
    expectRefused(gw, "PATCH", "/api/config/tags/%5BDEFAULT%5DMem", json::object(), 400,
                  "Body must be a non-empty JSON object");
    expectRefused(gw, "PATCH", "/api/config/tags/%5BDEFAULT%5DMem", {{"tagGroup", 5}}, 400, "tagGroup must be a string");
    // Stored, a path that is no text would stop the gateway's next start.
    for (const json& path : {json(5), json(nullptr)})
        expectRefused(gw, "PATCH", "/api/config/tags/%5BDEFAULT%5DMem", {{"path", path}}, 400, "path must be a string");
    expectRefused(gw, "PATCH", "/api/config/tags/%5BDEFAULT%5DMem", {{"initialValue", "high"}}, 400,
                  "initialValue does not fit the dataType 'double'");
    r = call(gw, "PATCH", "/api/config/tags/%5BDEFAULT%5DMem",
             json{{"initialValue", 42.5}, {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 40}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), (json{{"saved", true}, {"created", false}, {"applied", true}}));
    // The tag started at 1.5 and the patch with initialValue "high" was refused, so 42.5 can only
    // come from the accepted one.
    EXPECT_TRUE(watcher.waitForOutput("42.5", std::chrono::seconds(60))) << watcher.out();
    // The provider is matched without regard to case, so [default]Mem finds the tag patched as
    // [DEFAULT]Mem.
    r = call(gw, "GET", "/api/config/tags/%5Bdefault%5DMem");
    EXPECT_EQ(body(r)["tag"]["alarms"]["hi"]["setpoint"], 40) << r.body;
    EXPECT_EQ(body(r)["provider"], "default");

    // The slash in the tag path is sent plain here and as %2F in the next request; both routes
    // take it as part of the tag's name.
    r = call(gw, "DELETE", "/api/config/tags/%5BDEFAULT%5DLine/Speed");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(call(gw, "GET", "/api/tags/%5BDEFAULT%5DLine%2FSpeed").status, 404);
    const json exported = body(call(gw, "GET", "/api/config/tags/export?provider=DEFAULT"));
    // Mem and Setpoint remain: Line/Speed was just deleted, and Tank.Level and Calc were refused.
    EXPECT_EQ(exported["tags"].size(), 2u) << exported;
    EXPECT_EQ(projectMode(gw), 0600u);
}

TEST(ConfigApiProcess, AccountsPoliciesAndTagAccessTakeEffectAtOnce) {
    DeviceGateway gw(json::array(), json::array({{{"path", "Mem"}, {"dataType", "double"}, {"initialValue", 1.5}}}));
    ASSERT_FALSE(gw.token.empty());

    // A new account signs in; revoking its tokens closes its socket.
    auto r = call(gw, "POST", "/api/config/users", json{{"username", "op"}, {"password", "op-password"}, {"role", "Operator"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string opToken = login(gw, "op", "op-password");
    ASSERT_FALSE(opToken.empty());
    Process socket({"/usr/bin/python3", kWatch,
                    "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + opToken, "", "[]", "30"});
    // The socket has to be open before the revoke, otherwise a refused connection could pass for a
    // closed one.
    ASSERT_TRUE(socket.waitForOutput("open", std::chrono::seconds(60))) << socket.out() << socket.err();
    r = call(gw, "POST", "/api/config/users/op/revoke");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(socket.waitForOutput("close", std::chrono::seconds(60))) << socket.out();
    // Anonymous requests may read this tag, as a check further down shows. A revoked token is
    // still answered with 401 and does not fall back to anonymous access.
    EXPECT_EQ(call(gw, "GET", "/api/tags/%5BDEFAULT%5DMem", std::nullopt, opToken).status, 401);

    // A role change is in force with the next request.
    const std::string fresh = login(gw, "op", "op-password");
    EXPECT_EQ(call(gw, "GET", "/api/config/scripts", std::nullopt, fresh).status, 403);
    // Grants KestorConfig, the capability the request above lacked.
    r = call(gw, "PUT", "/api/config/roles/Operator", json{{"capabilities", {"TagWrite", "RuntimeAccess", "KestorConfig"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The same token as before, with no new sign-in, so what a role allows is not fixed when the
    // token is issued.
    EXPECT_EQ(call(gw, "GET", "/api/config/scripts", std::nullopt, fresh).status, 200);

    // Someone managing users without the Admin role cannot sign out an Admin.
    ASSERT_EQ(call(gw, "POST", "/api/config/roles", json{{"name", "Managers"}, {"capabilities", {"UserManagement"}}}).status,
              200);
    ASSERT_EQ(call(gw, "POST", "/api/config/users",
                   json{{"username", "mgr"}, {"password", "mgr-password"}, {"role", "Managers"}}).status,
              200);
    const std::string mgr = login(gw, "mgr", "mgr-password");
    // Managers holds UserManagement, so the 403 is about whose tokens are revoked and not about
    // the right to revoke.
    r = call(gw, "POST", "/api/config/users/admin/revoke", std::nullopt, mgr);
    EXPECT_EQ(r.status, 403) << r.body;
    // The administrator's token still works, so the refused revoke had no effect.
    EXPECT_EQ(call(gw, "GET", "/api/config/users").status, 200);
    EXPECT_EQ(call(gw, "POST", "/api/config/users/op/revoke", std::nullopt, mgr).status, 403);  // op's role is above
    // Revoking one's own tokens is allowed and also ends the token in mgr. That is why the same
    // user signs in again on the next line.
    EXPECT_EQ(call(gw, "POST", "/api/config/users/mgr/revoke", std::nullopt, mgr).status, 200);
    const std::string manager = login(gw, "mgr", "mgr-password");

    // A longer minimum is refused at once for new passwords.
    r = call(gw, "PUT", "/api/config/password-policy", json{{"minLength", 12}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), (json{{"minLength", 12}, {"previous", 8}, {"restartRequired", false}}));
    // 12.0 is sent with its decimal point and is refused, although its value is whole.
    expectRefused(gw, "PUT", "/api/config/password-policy", {{"minLength", 12.0}}, 400,
                  "Body must be {\"minLength\": a whole number}");
    // The password has ten characters: enough for the former minimum of 8, too short for the new
    // one of 12.
    r = call(gw, "POST", "/api/config/users", json{{"username", "v"}, {"password", "ten-chars!"}, {"role", "Viewer"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body(r)["error"], "The password must be at least 12 characters.");
    r = call(gw, "PUT", "/api/config/lockout-policy", json{{"mode", "off"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["mode"], "off");
    // -5 lies below the lower bound of 1. The refusal leaves the file with the mode "off" saved
    // just before.
    expectRefused(gw, "PUT", "/api/config/lockout-policy", {{"maxFailures", -5}}, 400,
                  "maxFailures must be between 1 and 1000");

    // The tag access default changes anonymous reads without a restart; only an Admin may open it.
    EXPECT_EQ(call(gw, "GET", "/api/tags/%5BDEFAULT%5DMem", std::nullopt, "").status, 200);
    r = call(gw, "PUT", "/api/config/tag-access", json{{"defaultTagAccess", "restricted"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["previous"], "open");
    // Checks merely that the read no longer succeeds, whichever status refuses it.
    EXPECT_NE(call(gw, "GET", "/api/tags/%5BDEFAULT%5DMem", std::nullopt, "").status, 200);
    // Gives the manager KestorConfig first, so that the 403 below cannot come from a missing
    // capability: opening the default takes the Admin role itself.
    ASSERT_EQ(call(gw, "PUT", "/api/config/roles/Managers", json{{"capabilities", {"UserManagement", "KestorConfig"}}})
                  .status,
              200);
    EXPECT_EQ(call(gw, "PUT", "/api/config/tag-access", json{{"defaultTagAccess", "open"}}, manager).status, 403);
    // The refused change must not have opened the access in the running gateway.
    EXPECT_NE(call(gw, "GET", "/api/tags/%5BDEFAULT%5DMem", std::nullopt, "").status, 200);
    ASSERT_EQ(call(gw, "PUT", "/api/config/tag-access", json{{"defaultTagAccess", "open"}}).status, 200);
    EXPECT_EQ(call(gw, "GET", "/api/tags/%5BDEFAULT%5DMem", std::nullopt, "").status, 200);
    // The values are matched by case here as well: Restricted is not restricted.
    expectRefused(gw, "PUT", "/api/config/tag-access", {{"defaultTagAccess", "Restricted"}}, 400,
                  "Body must be {\"defaultTagAccess\": \"open\" | \"restricted\"}");

    r = call(gw, "PUT", "/api/config/allowed-origins", json{{"allowedOrigins", {"https://Hmi.example:443/", "https://hmi.example"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Both entries come down to one: the host is put in lower case, the https default port 443 and
    // the trailing slash are dropped, and the duplicate disappears.
    EXPECT_EQ(body(r)["allowedOrigins"], json::array({"https://hmi.example"}));
    expectRefused(gw, "PUT", "/api/config/allowed-origins", {{"allowedOrigins", {42}}}, 400, "Entry 42 is not text.");
    EXPECT_EQ(body(call(gw, "GET", "/api/config/sso"))["loginPresentation"], "local");
}

TEST(ConfigApiProcess, OverlongNamesAreRefusedAndAProviderWhoseStoreCannotOpenDoesNotStopTheStart) {
    DeviceGateway gw(json::array(), json::array());
    const std::string longName(250, 'P');
    expectRefused(gw, "POST", "/api/config/providers", json{{"name", longName}}, 400,
                  "A provider name can be at most 64 characters.");
    expectRefused(gw, "POST", "/api/udts", json{{"name", longName}}, 400, "A UDT name can be at most 64 characters.");
    expectRefused(gw, "POST", "/api/config/historian/connections", json{{"name", longName}, {"backend", "sqlite"}}, 400,
                  "A connection name can be at most 64 characters.");
    {
        // Tag groups report problems as a list under errors and not as a single error, so
        // expectRefused does not fit.
        const std::string before = projectText(gw);
        const auto r = call(gw, "PUT", "/api/config/tag-groups", json::array({{{"name", longName}, {"rateMs", 1000}}}));
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(body(r)["errors"][0]["message"], "A tag group name can be at most 64 characters.") << r.body;
        EXPECT_EQ(projectText(gw), before);
    }
    // Exactly 64 characters is still accepted, so the limit is inclusive.
    EXPECT_EQ(call(gw, "POST", "/api/config/providers", json{{"name", std::string(64, 'Q')}}).status, 200);

    // A name of 3 MB, in a body or a path, is refused as a client error.
    const std::string huge(3 * 1024 * 1024, 'N');
    // The body goes through a file, because 3 MB is too long for a command-line argument.
    const std::string hugeBody = gw.dir / "huge.json";
    for (const auto& [method, path, request] : std::vector<std::tuple<std::string, std::string, json>>{
             {"POST", "/api/config/providers", {{"name", huge}}},
             {"POST", "/api/udts", {{"name", huge}}},
             {"POST", "/api/config/historian/connections", {{"name", huge}, {"backend", "sqlite"}}},
             {"PUT", "/api/config/tag-groups", json::array({{{"name", huge}, {"rateMs", 1000}}})},
         }) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the request reads it.
        std::ofstream(hugeBody, std::ios::trunc) << request.dump();
        // An empty Expect: header stops curl from announcing the large body and waiting for a
        // go-ahead before it sends it.
        const auto r = httpRequest(gw.url(path), {"-X", method, "-H", "Expect:", "-H", "Content-Type: application/json",
                                                  "-H", "Authorization: Bearer " + gw.token, "--data-binary",
                                                  "@" + hugeBody});
        // Whether the size of the body or the length of the name is refused first does not matter.
        // A status in the 400s will do, while one in the 500s would mean that the gateway itself
        // failed.
        EXPECT_GE(r.status, 400) << path;
        EXPECT_LT(r.status, 500) << path << " " << r.body.substr(0, 200);
    }
    // Cut to 100000 characters, because here the name is part of a command-line argument, and
    // Linux limits a single one to 128 KiB with the usual page size.
    const auto inPath = httpRequest(gw.url("/api/udts/" + huge.substr(0, 100000)),
                                    {"-H", "Authorization: Bearer " + gw.token});
    EXPECT_GE(inPath.status, 400);
    EXPECT_LT(inPath.status, 500);

    // An entry whose store cannot be opened (its name is too long for a file
    // name) is skipped at start with an error line; the rest of the gateway runs.
    gw.process->signal(SIGTERM);
    // The gateway must have ended before the file is edited, or a save of its own could overwrite
    // the edit.
    EXPECT_EQ(gw.process->wait(), 0) << gw.process->out() << gw.process->err();
    json document = json::parse(projectText(gw));
    // The API refuses a name of this length, as tested above, so the entry is written straight
    // into the file.
    document["providers"].push_back({{"name", longName}, {"type", "internal"},
                                     {"tags", json::array({{{"path", "T"}, {"type", "memory"}, {"dataType", "int"}}})}});
    // Again closed at the end of the statement, so the new process finds the whole document.
    std::ofstream(gw.dir / "ostrel_project.json", std::ios::trunc) << document.dump(2);
    gw.process = std::make_unique<Process>(
        std::vector<std::string>{kBin, "--data-dir", gw.dir.path()},
        std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                                           {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    ASSERT_TRUE(gw.process->waitForOutput("gate OPEN")) << gw.process->out() << gw.process->err();
    const std::string log = gw.process->out() + gw.process->err();
    // Looks for the first 100 characters of the name, so a log line that shortens it after that
    // still matches.
    EXPECT_NE(log.find("[ConfigLoader] Provider '" + longName.substr(0, 100)), std::string::npos);
    EXPECT_NE(log.find("skipped: its memory store"), std::string::npos) << log;
    // call() takes its default token from gw.token, so the new sign-in is stored there for the
    // requests to the restarted process.
    gw.token = login(gw, "admin", "correct horse");
    EXPECT_EQ(call(gw, "GET", "/api/config/tags").status, 200);
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0);
}

// A deleted provider leaves the running gateway at once: its UDT instances for good, its folders
// and memory rows too, so that one made again under the name starts empty. A refused delete
// leaves everything as it was.
TEST(ConfigApiProcess, ADeletedProviderLeavesTheRunningGatewayAtOnce) {
    // The provider is stored as Line but written [line] in the instance path and LINE or line in
    // the requests, so the test also covers matching without regard to case. Keep names no
    // provider and must survive the deletion.
    SignedInGateway gw(json{
        {"providers", json::array({{{"name", "DEFAULT"}, {"type", "internal"}, {"tags", json::array()}},
                                   {{"name", "Line"}, {"type", "internal"}, {"tags", json::array()}},
                                   {{"name", "Full"}, {"type", "internal"},
                                    {"tags", json::array({{{"path", "T"}, {"dataType", "double"}}})}}})},
        {"udtDefinitions",
         json::array({{{"name", "Motor"}, {"members", json::array({{{"name", "Speed"}, {"type", "double"}}})}}})},
        {"udtInstances", json::array({{{"path", "[line]M1"}, {"udtType", "Motor"}},
                                      {{"path", "Keep"}, {"udtType", "Motor"}}})}});
    // A null request means no body. Parsing with exceptions turned off gives a discarded value for
    // a reply that is not JSON, so a bad reply shows up in the caller's check.
    const auto send = [&](const std::string& method, const std::string& path, const json& request = nullptr) {
        const auto r = gw.send(method, path, request.is_null() ? std::string() : request.dump());
        return std::pair{r.status, json::parse(r.body, nullptr, false)};
    };
    const auto project = [&] { return json::parse(slurp(gw.projectFile())); };
    // Lists the paths the running gateway holds for one provider. The prefix includes the closing
    // bracket, so LINE would not match a provider called LINE2. The comparison is by case, so the
    // name has to be given in capitals, as the gateway lists it.
    const auto itemsIn = [&](const std::string& provider) {
        std::vector<std::string> paths;
        const json listed = send("GET", "/api/tags").second;
        for (const auto& t : listed["tags"])
            if (t["path"].get<std::string>().starts_with("[" + provider + "]")) paths.push_back(t["path"]);
        return paths;
    };
    ASSERT_EQ(send("POST", "/api/tags", {{"provider", "LINE"}, {"path", "Area/Sub"}, {"dataType", "Folder"}}).first, 200);
    // Something must be listed now, otherwise the empty list after the deletion would prove
    // nothing.
    ASSERT_FALSE(itemsIn("LINE").empty());

    struct Refusal {
        const char* name;
        int status;
        const char* error;
    };
    // Each request writes the name in a case other than the stored or built-in one, apart from
    // nope, which does not exist. The refusals therefore do not hang on the spelling.
    for (const auto& [name, status, error] : {
             Refusal{"default", 403, "The built-in DEFAULT provider cannot be deleted"},
             Refusal{"System", 403, "SYSTEM cannot be deleted"},
             Refusal{"nope", 404, "Provider not found"},
             Refusal{"full", 409, "Provider 'FULL' is not empty \xE2\x80\x94 delete or move its tags first"},
         }) {
        const std::string before = slurp(gw.projectFile());
        const auto [got, reply] = send("DELETE", std::string("/api/config/providers/") + name);
        EXPECT_EQ(got, status) << name;
        EXPECT_EQ(reply["error"], error) << name;
        EXPECT_EQ(slurp(gw.projectFile()), before) << name;
    }
    // The tag is still in the running gateway as well, not just in the file.
    EXPECT_EQ(itemsIn("FULL"), std::vector<std::string>{"[FULL]T"});

    // Line holds a folder and a UDT instance but no tag, and that does not stop the deletion.
    // Full, with its one tag T, was refused with 409 above.
    const auto [status, reply] = send("DELETE", "/api/config/providers/line");
    ASSERT_EQ(status, 200) << reply;
    EXPECT_EQ(reply, json::object());
    auto providers = send("GET", "/api/providers").second["providers"];
    // Sorted before comparing, so the order of the reply does not matter.
    std::sort(providers.begin(), providers.end());
    EXPECT_EQ(providers, json::array({"DEFAULT", "FULL"}));
    EXPECT_EQ(itemsIn("LINE"), std::vector<std::string>{});
    EXPECT_EQ(project()["providers"].size(), 2u);
    // The instance [line]M1 has gone from the file, although the delete request named nothing but
    // the provider. The next check finds the same in the running gateway.
    EXPECT_EQ(project()["udtInstances"], json::array({{{"path", "Keep"}, {"udtType", "Motor"}}}));
    EXPECT_EQ(send("GET", "/api/udts/instances").second["instances"].size(), 1u);

    ASSERT_EQ(send("POST", "/api/config/providers", {{"name", "line"}}).first, 200);
    EXPECT_EQ(itemsIn("LINE"), std::vector<std::string>{}) << "nothing of the old provider comes back";
    // The path of the deleted instance is free again, so a new one can be created there.
    EXPECT_EQ(send("POST", "/api/udts/instances", {{"path", "[LINE]M1"}, {"udtType", "Motor"}}).first, 200);
}

// A change waits for its audit row (and saves the project file): with the audit writer held,
// 32 role creations on connections of their own are none answered while /health still is.
TEST(ConfigApiProcess, ChangesWaitingForTheAuditTrailHoldNoEventLoop) {
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "CREATE_ROLE"}});
    // The names differ from Held0 to Held31, so no request is refused as a duplicate instead of
    // waiting for its audit row.
    std::vector<HeldRequests::Request> requests;
    for (int i = 0; i < 32; ++i)
        requests.push_back({"POST", "/api/config/roles",
                            json({{"name", "Held" + std::to_string(i)}, {"capabilities", json::array()}}).dump()});
    HeldRequests held(gw.port, gw.token, requests);
    // An answered count of 0 is what shows the waiting: a role creation that did not need its
    // audit row would be answered and counted.
    expectAuditWaitsHoldNoEventLoop(gw, {&held}, "a configuration change", [&] { EXPECT_EQ(held.answered(), 0u); });
}

// A connection that has not signed in, subscribed to paths before their tags exist, hears
// nothing of the tags an import then makes private: not the value announced when they go
// live, nor an expression's first result. The public one imported beside them reaches it.
TEST(ConfigApiProcess, TagsImportedAsPrivateReachNoConnectionThatHasNotSignedIn) {
    SignedInGateway gw(json{{"kestor", {{"anonymousRuntime", true}}},
                            {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", json::array()}}})}});
    // Each message is turned into text first and then put in the array, so the script receives a
    // list of strings, not of objects.
    json subscribe = json::array();
    for (const char* path : {"[DEFAULT]Later", "[DEFAULT]LaterCalc", "[DEFAULT]Seen"})
        subscribe.push_back(json{{"type", "subscribe"}, {"id", path}, {"path", path}}.dump());
    // The address carries no token, unlike in the other tests, which makes this the connection
    // that has not signed in.
    Process watcher({"/usr/bin/python3", kWatch, "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1",
                     "", subscribe.dump(), "60"});
    // Waits for three tagMeta messages, one for each subscribed path. The import must not start
    // earlier: a private tag that went live before its subscription was in place would stay silent
    // for the wrong reason.
    ASSERT_TRUE(watcher.waitForOutputMatching(
        [](const std::string& out) {
            std::size_t n = 0;
            for (auto at = out.find("\"tagMeta\""); at != std::string::npos; at = out.find("\"tagMeta\"", at + 1)) ++n;
            return n >= 3;
        },
        std::chrono::seconds(60)))
        << watcher.out();

    // The three values are unlike anything else in the output, so a plain text search can tell
    // whether one has leaked. Seen leaves out publicRead and does reach the connection.
    const json tags = json::array({
        {{"path", "Later"}, {"dataType", "string"}, {"initialValue", "s3cret-value"}, {"publicRead", false}},
        {{"path", "LaterCalc"}, {"type", "expression"}, {"dataType", "double"}, {"expression", "1234.5"},
         {"publicRead", false}},
        {{"path", "Seen"}, {"dataType", "string"}, {"initialValue", "visible-value"}},
    });
    const auto r = gw.send("POST", "/api/config/tags/import", json{{"provider", "default"}, {"tags", tags}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["inserted"], 3) << r.body;
    // The public tag is announced after the other two, and the private ones are dropped for it.
    ASSERT_TRUE(watcher.waitForOutput("visible-value", std::chrono::seconds(60))) << watcher.out();
    // Waits until both private subscriptions have been answered with a reason. The search text
    // relies on id, path and reason following each other in that order.
    ASSERT_TRUE(watcher.waitForOutputMatching(
        [](const std::string& out) {
            return out.find("\"id\":\"[DEFAULT]Later\",\"path\":\"[DEFAULT]Later\",\"reason\"") != std::string::npos &&
                   out.find("\"id\":\"[DEFAULT]LaterCalc\",\"path\":\"[DEFAULT]LaterCalc\",\"reason\"") !=
                       std::string::npos;
        },
        std::chrono::seconds(60)))
        << watcher.out();
    // Searched after both waits, when the private tags have had their turn; an earlier look could
    // miss a value still on its way.
    EXPECT_EQ(watcher.out().find("s3cret-value"), std::string::npos) << watcher.out();
    EXPECT_EQ(watcher.out().find("1234.5"), std::string::npos) << watcher.out();
    // Signed in, both are there.
    EXPECT_EQ(body(gw.send("GET", "/api/tags/%5BDEFAULT%5DLater"))["value"], "s3cret-value");
}

// A tag created in a provider the document holds but the tag engine does not run (its store
// could not be opened at start) is refused before anything is saved, a device tag as much as
// a memory tag: the file stays as it was, nothing of it runs, and a retry is refused the same way.
TEST(ConfigApiProcess, ATagTheTagEngineRefusesIsNotSaved) {
    const std::string skipped(250, 'P');
    // Nothing has to answer at the device's endpoint, because the test is about whether the tag is
    // accepted and not about its value.
    DeviceGateway gw(json::array({{{"name", "tank"}, {"protocol", "modbus"}, {"driver", "modbus-tcp"},
                                   {"endpoint", "127.0.0.1:1"}}}),
                     json::array(),
                     json{{"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", json::array()}},
                                                     {{"name", skipped}, {"type", "internal"}, {"tags", json::array()}}})}});
    const std::string before = projectText(gw);
    const std::string refusal = "Tag could not be applied live: registerTagInProvider: unknown provider: " + skipped;
    // The first two entries are equal on purpose. The second is the retry, and it would be refused
    // as an existing tag had the first left anything behind.
    for (const json& tag : {json{{"path", "[" + skipped + "]Level"}, {"type", "device"}, {"device", "tank"},
                                 {"address", "HR10:float32"}, {"dataType", "double"}},
                            json{{"path", "[" + skipped + "]Level"}, {"type", "device"}, {"device", "tank"},
                                 {"address", "HR10:float32"}, {"dataType", "double"}},
                            json{{"path", "[" + skipped + "]Memory"}, {"dataType", "double"}}}) {
        // Leaves the first 250 characters out of the trace. The path alone holds a name of 250, so
        // the text is longer than that and substr cannot throw.
        SCOPED_TRACE(tag.dump().substr(250));
        const auto r = call(gw, "POST", "/api/config/tags", tag);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(body(r)["error"], refusal);
        EXPECT_EQ(projectText(gw), before);
    }
    // Asking for a tag that does not exist still gives an answer, with declared set to false.
    EXPECT_EQ(body(call(gw, "GET", "/api/config/tags/%5B" + skipped + "%5DLevel"))["declared"], false);
    // The running provider takes the same device tag.
    const auto r = call(gw, "POST", "/api/config/tags",
                        json{{"path", "[DEFAULT]Level"}, {"type", "device"}, {"device", "tank"},
                             {"address", "HR10:float32"}, {"dataType", "double"}});
    // Device, address and data type are the same as in the refused request, so the refusal came
    // from the provider and not from the device.
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(call(gw, "GET", "/api/config/tags/%5BDEFAULT%5DLevel"))["declared"], true);
}
