// The real gateway's OPC UA server against a client nobody here wrote
// (node-opcua's, installed from the npm registry by this fixture at a pinned
// version), managed over the administration routes.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/log_stdout.h>

#include <nlohmann/json.hpp>

#include "opcua/ApplicationCertificate.h"
#include "opcua/OpcUaTrustStore.h"
#include "support/BuildPaths.h"
#include "support/Eventually.h"
#include "support/Http.h"
#include "support/NpmPackages.h"
#include "support/Process.h"
#include "support/UaSession.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Both npm packages are installed at this one version, so changing it moves the client and its
// certificate manager together.
constexpr const char* kNodeOpcuaVersion = "2.186.4";
const std::string kClientScript = sourceDir() + "/kestor/tests/opcua_server/opcua_client.js";

// node-opcua's client in the build folder, installed once; empty with the reason
// in `why` when the registry cannot be reached from here.
std::string nodeModules(std::string& why) {
    return npmModules("npm-opcua",
                      {std::string("node-opcua-client@") + kNodeOpcuaVersion,
                       std::string("node-opcua-certificate-manager@") + kNodeOpcuaVersion},
                      "node-opcua-client/package.json", why);
}

// Cuts the base64 text into lines of 64 characters, as PEM expects. substr stops at the end of the
// text, so a length of 100 gives one line of 64 and one of 36.
std::string pemOf(const std::string& der) {
    const std::string b64 = ostrel::opcua::base64Encode(der);
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END CERTIFICATE-----\n";
}

// One gateway process with its own data directory and ports. A test sets `env` and `nodeClient`
// first, then calls start(), and after that uses the HTTP, client and audit helpers. Members are
// destroyed in reverse order, so the Process object goes before the TempDir its data lives in;
// keep `dir` declared ahead of `process`.
struct OpcUaGateway {
    TempDir dir;
    int port = freeTcpPort();
    int opcuaPort = freeTcpPort();
    std::unique_ptr<Process> process;
    // Filled by signIn() at the end of start(); call() sends it as the bearer token.
    std::string token;
    std::string skipReason;
    // Passed to node as NODE_PATH. It stays empty when `nodeClient` is false, so client() is for
    // tests that leave that flag on.
    std::string modules;
    // Has to be filled before start(). Entries a test puts here win over the defaults that start()
    // adds.
    std::map<std::string, std::string> env;
    // False for tests that drive the server with the open62541 client only.
    bool nodeClient = true;

    // Leaves `process` empty when the client is missing (`skipReason` says why).
    void start() {
        if (nodeClient) {
            modules = nodeModules(skipReason);
            if (modules.empty()) return;
        }
        // The three tags stand for three access cases. Line1/Speed carries no flags and falls
        // under the restricted default, Open may be read and written by anyone, and Sig refuses a
        // plain write even from a signed-in account.
        const json tags = json::array({
            {{"path", "Line1/Speed"}, {"dataType", "double"}, {"initialValue", 1.5}},
            {{"path", "Open"}, {"dataType", "double"}, {"initialValue", 2.5}, {"publicRead", true},
             {"publicWrite", true}},
            {{"path", "Sig"}, {"dataType", "double"}, {"initialValue", 1.0}, {"requiresSignature", true}},
        });
        // The provider is called "Default" here, but clients browse and address it as DEFAULT, as
        // in "[DEFAULT]Open".
        const json project = {
            {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
            {"defaultTagAccess", "restricted"},
            {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
            {"opcuaServer",
             {{"enabled", true}, {"port", opcuaPort}, {"bindAddress", "127.0.0.1"}, {"securityMode", "None"},
              {"allowAnonymous", true}}},
        };
        // The temporary stream is closed at the end of this statement, so the project file is
        // complete on disk before the gateway is launched.
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        // insert() leaves existing keys alone, which is what lets a test's own entries stand. The
        // PLANT_ pair must be present at launch although the project file does not mention it: the
        // secured test later names these variables in settings it sends to the running process.
        env.insert({{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                    {"OSTREL_ESIGNATURE_HMAC_KEY", ""}, {"PLANT_OPCUA_USER", "historian"},
                    {"PLANT_OPCUA_PASSWORD", "long-enough-secret"}});
        process = std::make_unique<Process>(std::vector<std::string>{kestorBinary(), "--data-dir", dir.path()}, env);
        // signIn() reads a file the gateway writes and calls its HTTP port, so it has to wait for
        // this line of output.
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        signIn();
    }

    // Returns the parsed reply. An empty body becomes JSON null, and a body that is not JSON
    // becomes a discarded value instead of an exception, so a bad reply shows up as a failed
    // comparison in the test.
    json call(const std::string& method, const std::string& path, const std::optional<json>& body = {},
              int* status = nullptr) const {
        // The -g switch turns off curl's URL globbing; without it the brackets in a path such as
        // /api/tags/[DEFAULT]Open would be taken as a range.
        std::vector<std::string> args = {"-g", "-X", method, "-H", "Authorization: Bearer " + token};
        // No body and a null body differ: std::nullopt sends nothing, while a JSON null is sent as
        // the text "null". The settings cases rely on the second form.
        if (body) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body->dump()});
        const auto r = httpRequest("http://127.0.0.1:" + std::to_string(port) + path, args);
        if (status) *status = r.status;
        return json::parse(r.body.empty() ? "null" : r.body, nullptr, false);
    }

    // Takes `args` by value, so the url and pki added here do not leak into the caller's object,
    // which tests reuse for several runs. Runs against one gateway share the same client-pki
    // folder.
    std::vector<std::string> clientCommand(json args) const {
        args["url"] = "opc.tcp://127.0.0.1:" + std::to_string(opcuaPort);
        args["pki"] = dir / "client-pki";
        return {"/usr/bin/node", kClientScript, args.dump()};
    }

    // Keeps the output lines that start with a brace and drops other text, such as the SUBSCRIBED
    // marker. With no JSON line at all it records a failure showing both streams and returns an
    // empty vector.
    static std::vector<json> linesOf(const std::string& out, const std::string& err) {
        std::vector<json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("{")) lines.push_back(json::parse(line));
        if (lines.empty()) ADD_FAILURE() << out << err;
        return lines;
    }

    // Runs the client script to its end.
    std::vector<json> client(json args) const {
        const auto r = runProcess(clientCommand(std::move(args)), {{"NODE_PATH", modules}});
        return linesOf(r.out, r.err);
    }

    // The actions of the audit rows of `target`, oldest first, one a line.
    std::string auditActions(const std::string& target) const {
        // The ip filter limits the result to rows recorded for OPC UA access, leaving out rows for
        // the same tag that came from elsewhere.
        return runProcess({"/usr/bin/sqlite3", dir / "ostrel_audit.db",
                           "SELECT action FROM audit_events WHERE target='" + target + "' AND ip='opc-ua' ORDER BY id"})
            .out;
    }

    int auditRows(const std::string& user, const std::string& action, const std::string& target) const {
        const auto r = runProcess({"/usr/bin/sqlite3", dir / "ostrel_audit.db",
                                   "SELECT count(*) FROM audit_events WHERE username='" + user + "' AND action='" +
                                       action + "' AND target='" + target + "' AND ip='opc-ua'"});
        // Empty output converts to 0, so a query that fails reads as "no rows yet" and a polling
        // caller simply tries again.
        return std::atoi(r.out.c_str());
    }

private:
    // Creates the admin account with the first-boot token, then logs in for a session token. The
    // ASSERT macros need a void function and return from this one alone, so after a failure here
    // the test continues with an empty `token`.
    void signIn() {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        const json admin = {{"username", "admin"}, {"password", "correct horse"}};
        auto r = httpRequest("http://127.0.0.1:" + std::to_string(port) + "/api/commissioning/admin",
                             {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                              "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin.dump()});
        ASSERT_EQ(r.status, 201) << r.body;
        r = httpRequest("http://127.0.0.1:" + std::to_string(port) + "/api/auth/login",
                        {"-X", "POST", "-H", "Content-Type: application/json", "-d", admin.dump()});
        ASSERT_EQ(r.status, 200) << r.body;
        token = json::parse(r.body)["token"].get<std::string>();
    }
};

// OPC UA status codes as plain numbers, to compare with the `status` fields the client script
// prints.
constexpr std::uint32_t kGood = 0, kDenied = 0x801F0000;


}  // namespace

// The steps build on each other: Open goes from 2.5 to 5.5 over OPC UA and then to 42 over REST.
// The settings cases come last because the final one stops the server.
TEST(OpcUaServerProcess, AnonymousClientBrowsesReadsSubscribesAndWritesAsThePolicySays) {
    OpcUaGateway gw;
    gw.start();
    if (!gw.process) GTEST_SKIP() << gw.skipReason;
    const json status = gw.call("GET", "/api/opcua-server/status");
    EXPECT_EQ(status["running"], true) << status;
    EXPECT_EQ(status["securityMode"], "None");
    EXPECT_GT(status["nodeCount"].get<int>(), 3);  // the SYSTEM tags are nodes too

    const auto lines = gw.client({{"mode", "None"},
                                  {"steps", json::array({{{"op", "browse"}, {"node", "folder:Ostrel"}},
                                                         {{"op", "browse"}, {"node", "folder:DEFAULT"}},
                                                         {{"op", "read"}, {"tag", "[DEFAULT]Open"}},
                                                         {{"op", "read"}, {"tag", "[DEFAULT]Line1/Speed"}},
                                                         {{"op", "write"}, {"tag", "[DEFAULT]Open"}, {"value", 5.5}},
                                                         {{"op", "write"}, {"tag", "[DEFAULT]Line1/Speed"}, {"value", 9}}})}});
    // The script prints one line for the connection and one for each step, so six steps give seven
    // lines and step n is found at lines[n].
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1]["names"], json::array({"DEFAULT", "SYSTEM"}));
    // Browsing lists restricted tags by name too; the policy applies when their values are read or
    // written.
    EXPECT_EQ(lines[2]["names"], json::array({"Line1", "Open", "Sig"}));
    EXPECT_EQ(lines[3]["status"], kGood);
    EXPECT_EQ(lines[3]["value"], 2.5);
    EXPECT_EQ(lines[4]["status"], kDenied);
    EXPECT_EQ(lines[5]["status"], kGood);
    EXPECT_EQ(lines[6]["status"], kDenied);
    EXPECT_EQ(gw.call("GET", "/api/tags/[DEFAULT]Open")["value"], 5.5);
    // Counted without polling, because an accepted write is answered after its audit row is
    // stored.
    EXPECT_EQ(gw.auditRows("anonymous", "TAG_WRITE", "[DEFAULT]Open"), 1);
    // A refusal's row is queued, not waited for.
    EXPECT_TRUE(eventually([&] { return gw.auditRows("anonymous", "TAG_WRITE_DENIED", "[DEFAULT]Line1/Speed") == 1; }));

    // A change written over REST reaches the subscriber within its sampling interval.
    Process watcher({"/usr/bin/node", kClientScript,
                     json{{"url", "opc.tcp://127.0.0.1:" + std::to_string(gw.opcuaPort)},
                          {"pki", gw.dir / "client-pki"},
                          {"mode", "None"},
                          {"steps", json::array({{{"op", "subscribe"}, {"tag", "[DEFAULT]Open"}, {"until", 42},
                                                  {"timeoutMs", 15000}}})}}
                         .dump()},
                    {{"NODE_PATH", gw.modules}});
    // The new value must be written after the subscription exists. Otherwise 42 could arrive as
    // the item's initial value, and the test would pass without any change being reported.
    ASSERT_TRUE(watcher.waitForOutput("SUBSCRIBED")) << watcher.out() << watcher.err();
    int code = 0;
    gw.call("POST", "/api/tags/[DEFAULT]Open", json{{"value", 42}}, &code);
    EXPECT_EQ(code, 200);
    // The script was given 15000 ms, less than the 20 seconds here, so its own limit runs out
    // before this wait does.
    EXPECT_EQ(watcher.wait(std::chrono::seconds(20)), 0) << watcher.out() << watcher.err();
    EXPECT_NE(watcher.out().find(R"("op":"subscribe","tag":"[DEFAULT]Open","value":42)"), std::string::npos)
        << watcher.out();

    // Refused settings change nothing; null saves the defaults, which stop the server.
    struct Case {
        json body;
        int status;
        json reply;
    };
    // Order matters, since the null case disables the server. The second case shows that all
    // problems come back in one reply, that field names are case-sensitive, and that 65536 is just
    // past the port range. The third shows that omitted fields take defaults and not the current
    // values: the running server allows anonymous access, yet `allowAnonymous` is reported as
    // false.
    const std::vector<Case> cases = {
        {json::array(), 400,
         {{"error", "Invalid opcuaServer configuration"},
          {"problems", json::array({{{"path", "opcuaServer"}, {"message", "must be an object"}}})}}},
        {{{"port", 65536}, {"Port", 1}}, 400,
         {{"error", "Invalid opcuaServer configuration"},
          {"problems", json::array({{{"path", "opcuaServer.Port"}, {"message", "unknown field"}},
                                    {{"path", "opcuaServer.port"}, {"message", "must be between 1 and 65535"}}})}}},
        {{{"enabled", true}}, 400,
         {{"error", "Configuration cannot be started"},
          {"reasons", json::array({"allowAnonymous is false but authUsernameEnvVar is not configured",
                                   "allowAnonymous is false but authPasswordEnvVar is not configured"})}}},
        {nullptr, 200, {{"saved", true}, {"applied", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // This call also sets `code`, so the status check has to follow it.
        EXPECT_EQ(gw.call("PUT", "/api/config/opcua-server", c.body, &code), c.reply);
        EXPECT_EQ(code, c.status);
    }
    EXPECT_EQ(gw.call("GET", "/api/opcua-server/status"),
              (json{{"running", false}, {"port", 0}, {"sessionCount", 0}, {"nodeCount", 0}, {"securityMode", ""},
                    {"allowAnonymous", false}}));
    EXPECT_EQ(gw.call("GET", "/api/config/opcua-server")["config"]["enabled"], false);
    // Sent without the Authorization header that call() adds, to show that the status route
    // requires a login.
    const auto anonymous = httpRequest("http://127.0.0.1:" + std::to_string(gw.port) + "/api/opcua-server/status");
    EXPECT_EQ(anonymous.status, 401);
}

// The throttle part must stay at the end, because once it is triggered the correct password is
// refused as well.
TEST(OpcUaServerProcess, SecuredServiceAccountAfterQuarantineAcceptanceAndThrottle) {
    OpcUaGateway gw;
    gw.start();
    if (!gw.process) GTEST_SKIP() << gw.skipReason;
    int code = 0;
    // The settings are applied to the running process without a restart. The two auth fields hold
    // names of environment variables, not the credentials themselves.
    json reply = gw.call("PUT", "/api/config/opcua-server",
                         json{{"enabled", true}, {"port", gw.opcuaPort}, {"bindAddress", "127.0.0.1"},
                              {"securityMode", "SignAndEncrypt"}, {"authUsernameEnvVar", "PLANT_OPCUA_USER"},
                              {"authPasswordEnvVar", "PLANT_OPCUA_PASSWORD"}},
                         &code);
    ASSERT_EQ(code, 200) << reply;
    EXPECT_EQ(reply, (json{{"saved", true}, {"applied", true}}));
    EXPECT_EQ(gw.call("GET", "/api/opcua-server/status")["securityMode"], "SignAndEncrypt");
    EXPECT_EQ(gw.call("GET", "/api/config/opcua-server")["config"]["allowAnonymous"], false);
    // The managed certificate lives in the data directory, its key readable by the owner only.
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::exists(gw.dir / "certs/opcua-server.crt"));
    // Masking with perms::all leaves the nine owner, group and other bits, which must equal 0600
    // exactly; any group or other access fails the check.
    EXPECT_EQ(fs::status(gw.dir / "certs/opcua-server.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const auto cert = ostrel::opcua::generateApplicationCertificate("urn:ostrel:test:node-client", "node client");
    ASSERT_TRUE(cert);
    // The generator returns the certificate as DER but the key already as PEM, so only the
    // certificate needs converting.
    std::ofstream(gw.dir / "client.pem") << pemOf(cert->certificateDer);
    std::ofstream(gw.dir / "client.key") << cert->privateKeyPem;
    const json secured = {{"mode", "SignAndEncrypt"}, {"cert", gw.dir / "client.pem"}, {"key", gw.dir / "client.key"},
                          {"user", "historian"}, {"password", "long-enough-secret"}};

    // The user name and password are right here, so it is the unknown certificate that gets the
    // connection refused. The attempt is still needed: it places the certificate in quarantine,
    // where the next request finds it.
    auto lines = gw.client(secured);
    EXPECT_NE(lines.front()["ok"], true) << lines.front();
    reply = gw.call("GET", "/api/opcua-server/client-certificates?state=quarantined");
    ASSERT_EQ(reply["certificates"].size(), 1u) << reply;
    const std::string fingerprint = reply["certificates"][0]["fingerprintSha256"];
    EXPECT_EQ(reply["certificates"][0]["applicationUri"], "urn:ostrel:test:node-client");
    // The state filter is case-sensitive: "Trusted" is rejected, while the accept reply below
    // spells the state "trusted".
    gw.call("GET", "/api/opcua-server/client-certificates?state=Trusted", std::nullopt, &code);
    EXPECT_EQ(code, 400);
    // A fingerprint of the right length, 64 hex digits for SHA-256, that matches no stored
    // certificate, so the answer is 404 and nothing is accepted.
    gw.call("POST", "/api/opcua-server/client-certificates/" + std::string(64, 'f') + "/accept", std::nullopt, &code);
    EXPECT_EQ(code, 404);
    reply = gw.call("POST", "/api/opcua-server/client-certificates/" + fingerprint + "/accept", std::nullopt, &code);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(reply, (json{{"fingerprintSha256", fingerprint}, {"state", "trusted"}}));

    json steps = secured;
    steps["steps"] = json::array({{{"op", "write"}, {"tag", "[DEFAULT]Line1/Speed"}, {"value", 7.5}},
                                  {{"op", "write"}, {"tag", "[DEFAULT]Sig"}, {"value", 3}}});
    lines = gw.client(steps);
    ASSERT_EQ(lines.size(), 3u) << lines.front();
    EXPECT_EQ(lines[1]["status"], kGood);
    EXPECT_EQ(lines[2]["status"], kDenied);
    EXPECT_EQ(gw.call("GET", "/api/tags/[DEFAULT]Line1/Speed")["value"], 7.5);
    EXPECT_EQ(gw.auditRows("historian", "TAG_WRITE", "[DEFAULT]Line1/Speed"), 1);
    // The client sees the same denied status as for a missing permission; the audit action is what
    // tells the two refusals apart.
    EXPECT_TRUE(eventually([&] { return gw.auditRows("historian", "TAG_WRITE_SIGNATURE_REQUIRED", "[DEFAULT]Sig") == 1; }));

    // Five wrong passwords, then even the right one is refused without being compared.
    json wrong = secured;
    wrong["password"] = "guess";
    for (int i = 0; i < 5; ++i) EXPECT_NE(gw.client(wrong).front()["ok"], true);
    // A throttled login and a wrong password look alike to the client, so the log below has to
    // show which one happened.
    EXPECT_NE(gw.client(secured).front()["ok"], true);
    const std::string out = gw.process->out() + gw.process->err();
    std::size_t bad = 0;
    // Each search starts one character after the last hit, which moves the loop forward until
    // find() returns npos.
    for (auto at = out.find("bad username/password"); at != std::string::npos; at = out.find("bad username/password", at + 1))
        ++bad;
    // A count of six would mean the last attempt was still compared with the stored password. The
    // earlier refusal over the certificate does not add to the count either.
    EXPECT_EQ(bad, 5u);
    EXPECT_NE(out.find("too many failed logins"), std::string::npos);
}

// One server thread serves every client: refused writes, their audit rows
// waiting behind a stalled writer, hold up no other session, and one request
// may name only so many nodes.
TEST(OpcUaServerProcess, RefusedWritesWaitingForTheAuditTrailHoldNoOtherSession) {
    OpcUaGateway gw;
    // The variable names the audit action whose commit is held up, here the row for a refused
    // write. It must be set before start() launches the process.
    gw.env = {{"OSTREL_TEST_AUDIT_PAUSE", "TAG_WRITE_DENIED"}};
    gw.start();
    if (!gw.process) GTEST_SKIP() << gw.skipReason;
    // Started as a background process, since client() would block until the script ends. The count
    // of 5 asks for five writes and gives a `statuses` array with five entries.
    Process writer(gw.clientCommand({{"mode", "None"},
                                     {"steps", json::array({{{"op", "write"}, {"tag", "[DEFAULT]Line1/Speed"},
                                                             {"value", 9}, {"count", 5}}})}}),
                   {{"NODE_PATH", gw.modules}});
    // The reader may start only once the stall is in effect; otherwise its quick answer would
    // prove nothing.
    ASSERT_TRUE(gw.process->waitForOutput("paused before a commit")) << gw.process->out() << gw.process->err();

    Process reader(gw.clientCommand({{"mode", "None"}, {"steps", json::array({{{"op", "read"}, {"tag", "[DEFAULT]Open"}}})}}),
                   {{"NODE_PATH", gw.modules}});
    ASSERT_EQ(reader.wait(std::chrono::seconds(60)), 0) << reader.out() << reader.err();
    const auto read = OpcUaGateway::linesOf(reader.out(), reader.err());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1]["status"], kGood);
    EXPECT_EQ(read[1]["value"], 2.5);

    ASSERT_EQ(writer.wait(std::chrono::seconds(60)), 0) << writer.out() << writer.err();
    const auto wrote = OpcUaGateway::linesOf(writer.out(), writer.err());
    ASSERT_EQ(wrote.size(), 2u);
    EXPECT_EQ(wrote[1]["statuses"], json(std::vector<std::uint32_t>(5, kDenied)));

    const auto big = gw.client({{"mode", "None"},
                                {"steps", json::array({{{"op", "write"}, {"tag", "[DEFAULT]Line1/Speed"}, {"value", 9},
                                                        {"count", 1001}},
                                                       {{"op", "read"}, {"tag", "[DEFAULT]Open"}, {"count", 10001}},
                                                       {{"op", "read"}, {"tag", "[DEFAULT]Open"}, {"count", 2000}}})}});
    ASSERT_EQ(big.size(), 4u);
    // 1001 writes and 10001 reads are each refused as a whole, while 2000 reads pass. The write
    // limit is therefore below 1001 and the read limit lies from 2000 to 10000. value() yields an
    // empty string when there is no `error` field, so an unexpected success fails the check
    // without throwing.
    for (int i : {1, 2})
        EXPECT_NE(big[i].value("error", "").find("BadTooManyOperations"), std::string::npos)
            << big[i].dump().substr(0, 200);
    // This read also shows that the two refused requests did not end the session.
    EXPECT_EQ(big[3]["statuses"].size(), 2000u) << big[3].dump().substr(0, 200);
}

// An accepted write waits for its audit row on the one server thread: with the audit trail
// stalled on that row, the write is refused after a short wait, the next one at once, and
// another session's read is answered meanwhile. Neither write is applied.
TEST(OpcUaServerProcess, AStalledAuditTrailRefusesWritesAndHoldsNoOtherSession) {
    OpcUaGateway gw;
    gw.nodeClient = false;
    // Stalls the row of an accepted write, unlike the test above, which stalls the row of a
    // refused one.
    gw.env = {{"OSTREL_TEST_AUDIT_PAUSE", "TAG_WRITE"}};
    gw.start();
    ASSERT_TRUE(gw.process);
    // Longer than the whole test would take if the trail held the server thread.
    constexpr UA_UInt32 kAnswerMs = 30000;
    // Both sessions are opened before the stall, so the test measures how requests are answered
    // and not how connections are made.
    UaSession writer(gw.opcuaPort, kAnswerMs), reader(gw.opcuaPort, kAnswerMs);
    ASSERT_TRUE(writer.connected());
    ASSERT_TRUE(reader.connected());

    // The write blocks until the server answers, so it needs its own thread while this one reads.
    // The future's destructor waits for that thread and runs before the sessions are destroyed, so
    // an early return from an ASSERT does not leave the write using a dead session.
    auto written = std::async(std::launch::async, [&] { return writer.write("[DEFAULT]Open", 5.5); });
    ASSERT_TRUE(gw.process->waitForOutput("paused before a commit")) << gw.process->out() << gw.process->err();
    const auto [readStatus, value] = reader.read("[DEFAULT]Open");
    EXPECT_EQ(readStatus, UA_STATUSCODE_GOOD) << UA_StatusCode_name(readStatus);
    EXPECT_EQ(value, 2.5);
    // get() waits for the writer thread to finish; the refusal arrives although the audit trail is
    // still held.
    const UA_StatusCode first = written.get();
    EXPECT_EQ(first, UA_STATUSCODE_BAD) << UA_StatusCode_name(first);
    // Sent through the other session, to show that the refusal follows from the stalled trail and
    // not from the state of the writer's session.
    const UA_StatusCode second = reader.write("[DEFAULT]Open", 6.5);
    EXPECT_EQ(second, UA_STATUSCODE_BAD) << UA_StatusCode_name(second);
    EXPECT_EQ(gw.call("GET", "/api/tags/[DEFAULT]Open")["value"], 2.5);
    EXPECT_NE(gw.process->out().find("its audit record was not stored within"), std::string::npos)
        << gw.process->out();

    // The stop lets the trail go on: the late row is stored, each refusal's row after it.
    gw.process->signal(SIGTERM);
    // The process must have ended before the database is read, because the held rows are stored
    // during the stop.
    EXPECT_EQ(gw.process->wait(), 0) << gw.process->out() << gw.process->err();
    // The first write leaves two rows, its late TAG_WRITE and then a TAG_WRITE_FAILED that records
    // the refusal. The second write leaves only a TAG_WRITE_FAILED, which makes three rows in
    // total.
    EXPECT_EQ(gw.auditActions("[DEFAULT]Open"), "TAG_WRITE\nTAG_WRITE_FAILED\nTAG_WRITE_FAILED\n");
}
