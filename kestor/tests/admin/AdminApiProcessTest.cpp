// The administration routes against the real gateway.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/AuditHold.h"
#include "support/BuildPaths.h"
#include "support/HeldRequests.h"
#include "support/Http.h"
#include "support/Process.h"

namespace ostrel::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A commissioned gateway on loopback, HTTPS beside plain HTTP when asked,
// with its own web root; the administrator is signed in.
struct AdminGateway {
    // Members are destroyed in reverse order, so process goes before dir and its data directory is
    // still there at that point. The ports are chosen before the constructor body runs, which
    // writes them into the project file.
    TempDir dir;
    int port = freeTcpPort();
    int httpsPort = freeTcpPort();
    std::unique_ptr<Process> process;
    std::string token;

    // Order matters here: the web root and project file must exist before the process starts, and
    // commissioning needs it up. The checks are EXPECT because a fatal gtest assertion cannot be
    // used in a constructor.
    explicit AdminGateway(bool https, json project = json::object(), std::map<std::string, std::string> env = {}) {
        fs::create_directories(dir / "web");
        std::ofstream(dir / "web/index.html") << "<html></html>";
        json kestor = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"webDistPath", dir / "web"}};
        if (https) kestor["httpsPort"] = httpsPort;
        else kestor["tlsDisable"] = true;
        // Replaces a "kestor" section passed in by the test as a whole; its other sections are
        // kept.
        project["kestor"] = kestor;
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        // insert does not overwrite, so a variable the test set itself keeps its value.
        env.insert({{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                    {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        process = std::make_unique<Process>(std::vector<std::string>{kestorBinary(), "--data-dir", dir.path()}, env);
        EXPECT_TRUE(process->waitForOutput("gate OPEN", std::chrono::seconds(60))) << process->out() << process->err();
        token = commissionAndSignIn();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // The bearer "admin" stands for the administrator's token taken at construction. An empty
    // bearer sends no Authorization header, and any other text is sent as the token itself. A
    // content type is added only when there is a body.
    HttpReply send(const std::string& method, const std::string& path, const std::string& body = {},
                   const std::string& bearer = "admin") const {
        std::vector<std::string> args = {"-X", method};
        if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body});
        const std::string t = bearer == "admin" ? token : bearer;
        if (!t.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + t});
        return httpRequest(url(path), args);
    }

    std::string signIn(const std::string& user, const std::string& password) const {
        const auto r = httpRequest(url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                            json{{"username", user}, {"password", password}}.dump()});
        EXPECT_EQ(r.status, 200) << r.body;
        // A reply without a token gives an empty string, and passing that to send makes the
        // request anonymous.
        return json::parse(r.body).value("token", "");
    }

    // A user of a new role holding exactly the given capabilities.
    std::string userWith(const std::string& role, const json& capabilities) const {
        auto r = send("POST", "/api/config/roles", json{{"name", role}, {"capabilities", capabilities}}.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        const std::string user = "u" + role;
        // The password has 21 characters, so it still meets the minimum of 12 that the hardened
        // profile sets. One test creates a user after applying that profile.
        r = send("POST", "/api/config/users", json{{"username", user}, {"password", "correct horse battery"}, {"role", role}}.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        return signIn(user, "correct horse battery");
    }

    // Reads the file from disk on each call, so tests compare what was really saved and not what a
    // reply claims.
    json projectFile() const {
        std::ifstream in(dir / "ostrel_project.json");
        return json::parse(in);
    }

private:
    std::string commissionAndSignIn() {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        // The token is found by shape: four spaces and then 64 characters, 68 in all. If several
        // lines match, the last one is used.
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        const json admin = {{"username", "admin"}, {"password", "correct horse"}};
        const auto r = httpRequest(url("/api/commissioning/admin"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                    "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin.dump()});
        EXPECT_EQ(r.status, 201) << r.body;
        return signIn("admin", "correct horse");
    }
};

// Parses with exceptions off: a body that is not JSON gives a discarded value instead of a parse
// exception.
json body(const HttpReply& r) {
    return json::parse(r.body, nullptr, false);
}

TEST(AdminApiProcess, HardenedProfileAppliesOnlyForAnAdmin) {
    // HTTPS is on because the profile switches to HTTPS only, and the reply must name the HTTPS
    // port.
    AdminGateway gw(true);
    auto r = gw.send("GET", "/api/config/security-profile");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["profile"], "open");

    // A configuration role that is not Admin can neither apply nor raise exposure.
    const std::string lesser = gw.userWith("Configurator", json::array({"KestorConfig", "UserManagement"}));
    // Taken after the role and user exist, so anything their creation writes to the project file
    // is already in the snapshot.
    const json before = gw.projectFile();
    r = gw.send("POST", "/api/config/security-profile/apply", R"({"profile":"hardened"})", lesser);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(body(r)["error"], "Only an Admin can apply the Hardened profile. Nothing was changed.");
    r = gw.send("PUT", "/api/config/anonymous-access", R"({"anonymousRuntime":true})", lesser);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(body(r)["error"], "Only an Admin can change this setting. Nothing was changed.");
    // The OPC UA server's anonymous sign-in is an Admin's switch on its own page too; its other
    // settings are anyone's with KestorConfig.
    r = gw.send("PUT", "/api/config/opcua-server", R"({"enabled":false,"allowAnonymous":true})", lesser);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(body(r)["error"], "Only an Admin can change this setting. Nothing was changed.");
    // One comparison of the whole file covers all three refusals: none of them may have saved a
    // part of its request.
    EXPECT_EQ(gw.projectFile(), before);
    // The same user and route succeed once allowAnonymous is false, so the refusal above came from
    // that switch and not from the route.
    r = gw.send("PUT", "/api/config/opcua-server", R"({"enabled":false,"allowAnonymous":false,"port":4850})", lesser);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(gw.projectFile()["opcuaServer"]["port"], 4850);

    // The profile name is matched by case, so "Hardened" is refused, while the next request shows
    // that an unknown extra field is accepted.
    r = gw.send("POST", "/api/config/security-profile/apply", R"({"profile":"Hardened"})");
    EXPECT_EQ(r.status, 400);
    r = gw.send("POST", "/api/config/security-profile/apply", R"({"profile":"hardened","extra":1})");
    ASSERT_EQ(r.status, 200) << r.body;
    const json reply = body(r);
    EXPECT_EQ(reply["applied"][0], "httpsOnly");
    EXPECT_EQ(reply["httpsPort"], gw.httpsPort);
    EXPECT_EQ(reply["profile"], "hardened") << r.body;
    EXPECT_EQ(reply["restartRequired"], false);

    // Samples one setting from each of several sections on disk, so a profile that reached only
    // some of them would fail here.
    const json saved = gw.projectFile();
    EXPECT_EQ(saved["kestor"]["httpsOnly"], true);
    EXPECT_EQ(saved["defaultTagAccess"], "restricted");
    EXPECT_EQ(saved["passwordPolicy"]["minLength"], 12);
    EXPECT_EQ(saved["lockoutPolicy"]["maxFailures"], 5);
    EXPECT_EQ(saved["audit"]["verifyChainAtBoot"], true);
    EXPECT_EQ(saved["reportDelivery"]["maxDeliveriesPerHour"], 60);
    // These requests still go to the plain HTTP address on loopback after httpsOnly is saved, and
    // they must be answered.
    EXPECT_EQ(body(gw.send("GET", "/api/config/security-profile"))["profile"], "hardened");
    EXPECT_EQ(body(gw.send("GET", "/api/config/https-only"))["httpsOnly"], true);

    // Applying again changes nothing.
    r = gw.send("POST", "/api/config/security-profile/apply", R"({"profile":"hardened"})");
    // An empty list means each item was found to meet the profile already, so a repeated apply is
    // harmless.
    EXPECT_EQ(body(r)["applied"], json::array());

    // Two-step sign-in: a UserManagement holder may require it but not lift it.
    const std::string users = gw.userWith("Accounts", json::array({"UserManagement"}));
    r = gw.send("PUT", "/api/config/mfa-policy", R"({"requireForLocalAccounts":true})", users);
    ASSERT_EQ(r.status, 200) << r.body;
    r = gw.send("PUT", "/api/config/mfa-policy", R"({"requireForLocalAccounts":false})", users);
    EXPECT_EQ(r.status, 403) << r.body;
    // Checks that the refused request left the requirement in force before the administrator lifts
    // it.
    EXPECT_EQ(gw.projectFile()["mfaPolicy"]["requireForLocalAccounts"], true);
    r = gw.send("PUT", "/api/config/mfa-policy", R"({"requireForLocalAccounts":false})");
    EXPECT_EQ(r.status, 200) << r.body;
    // KestorConfig alone is not enough even to read this policy, unlike the OPC UA settings, which
    // a holder of it could change above.
    r = gw.send("GET", "/api/config/mfa-policy", "", gw.userWith("Viewers", json::array({"KestorConfig"})));
    EXPECT_EQ(r.status, 403);
}

TEST(AdminApiProcess, HardenedApplyRestartsTheOpcUaServer) {
    // An open server whose service account names a variable that is not set.
    json section = {{"enabled", true},          {"port", freeTcpPort()},
                    {"bindAddress", "127.0.0.1"}, {"securityMode", "None"},
                    {"allowAnonymous", true},     {"authUsernameEnvVar", "OSTREL_TEST_OPC_NOBODY"},
                    {"authPasswordEnvVar", "OSTREL_TEST_OPC_PASS"}};
    AdminGateway gw(false, json{{"opcuaServer", section}},
                    {{"OSTREL_TEST_OPC_USER", "plant"}, {"OSTREL_TEST_OPC_PASS", "opc secret 1"}, {"OSTREL_TEST_OPC_NOBODY", ""}});
    // The row is picked by its position, so its id is checked each time; a reordered list then
    // fails here and not in a confusing comparison further on.
    const auto opcRow = [&] {
        const json profile = body(gw.send("GET", "/api/config/security-profile"));
        EXPECT_EQ(profile["items"][4]["id"], "opcuaServer") << profile;
        return profile["items"][4];
    };
    // Condenses the live status to a short text such as "None anonymous" or "SignAndEncrypt
    // login". It describes the running server, which in this test can differ from the saved
    // settings.
    const auto running = [&] {
        const json s = body(gw.send("GET", "/api/opcua-server/status"));
        EXPECT_EQ(s["running"], true) << s;
        return s["securityMode"].get<std::string>() + (s["allowAnonymous"] == true ? " anonymous" : " login");
    };
    // The server starts in spite of the account that does not resolve, because anonymous sign-in
    // is allowed. The account matters once the profile turns that off.
    ASSERT_EQ(running(), "None anonymous");
    json row = opcRow();
    EXPECT_EQ(row["current"], "Enabled: None, anonymous allowed");
    EXPECT_EQ(row["note"], "Applying restarts the OPC-UA listener, which drops connected OPC-UA clients.");
    EXPECT_EQ(row["blocked"], "");

    // The login cannot resolve: the saved settings stay hardened, the server runs on the old ones.
    const std::string onPrevious = "the server could not start with the new settings; it is running on the previous "
                                   "ones. See the [OpcUaServer] log";
    auto r = gw.send("POST", "/api/config/security-profile/apply", R"({"profile":"hardened"})");
    ASSERT_EQ(r.status, 200) << r.body;
    json reply = body(r);
    // The nested braces make an array holding one object: nlohmann reads a list of pairs that
    // start with a string as an object.
    EXPECT_EQ(reply["failed"], json::array({{{"id", "opcuaServer"}, {"reason", onPrevious}}})) << r.body;
    EXPECT_EQ(reply["warnings"], json::array({"opcuaServer: " + onPrevious}));
    // The file now says SignAndEncrypt while the listener still runs with None. The row must show
    // both and must not count as meeting the profile on the strength of the file alone.
    EXPECT_EQ(gw.projectFile()["opcuaServer"]["securityMode"], "SignAndEncrypt");
    EXPECT_EQ(gw.projectFile()["opcuaServer"]["allowAnonymous"], false);
    EXPECT_EQ(running(), "None anonymous");
    row = opcRow();
    EXPECT_EQ(row["meets"], false);
    EXPECT_EQ(row["current"], "Enabled: SignAndEncrypt, no anonymous; running: None, anonymous allowed");

    // With the account fixed on the server's page, the apply brings the server up hardened.
    section["authUsernameEnvVar"] = "OSTREL_TEST_OPC_USER";
    // The section still holds securityMode None and allowAnonymous true, so this puts the saved
    // settings back to open as well as fixing the account. The second apply therefore has real
    // work to do.
    r = gw.send("PUT", "/api/config/opcua-server", section.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(running(), "None anonymous");
    r = gw.send("POST", "/api/config/security-profile/apply", R"({"profile":"hardened"})");
    ASSERT_EQ(r.status, 200) << r.body;
    reply = body(r);
    // Only membership is checked, as the place of opcuaServer among the applied items is not what
    // this test is about.
    EXPECT_NE(std::find(reply["applied"].begin(), reply["applied"].end(), "opcuaServer"), reply["applied"].end()) << r.body;
    EXPECT_EQ(reply["failed"], json::array()) << r.body;
    // With nothing failed the key is left out altogether, not sent as an empty list.
    EXPECT_FALSE(reply.contains("warnings"));
    EXPECT_EQ(running(), "SignAndEncrypt login");
    row = opcRow();
    EXPECT_EQ(row["meets"], true);
    EXPECT_EQ(row["current"], "Enabled: SignAndEncrypt, no anonymous");
}

TEST(AdminApiProcess, SwitchesAndOptions) {
    AdminGateway gw(false);
    // Sent without a token: an OPTIONS request must get 200 and an empty body with no sign-in.
    auto r = gw.send("OPTIONS", "/api/config/report-limits", "", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    // This gateway runs with TLS disabled, so demanding HTTPS only must be refused. Turning the
    // switch off is accepted, and the HTTPS port is reported as 0.
    r = gw.send("PUT", "/api/config/https-only", R"({"httpsOnly":true})");
    EXPECT_EQ(r.status, 400);
    r = gw.send("PUT", "/api/config/https-only", R"({"httpsOnly":false})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body(r)["httpsPort"], 0);
    r = gw.send("PUT", "/api/config/anonymous-access", R"({"anonymousRuntime":true,"bogus":true})");
    EXPECT_EQ(body(r)["error"], "unknown field 'bogus'");
    r = gw.send("PUT", "/api/config/report-limits", R"({"maxRecipientsPerReport":5})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The request named one limit, yet both are saved; the one not given is written as 0.
    EXPECT_EQ(gw.projectFile()["reportDelivery"],
              (json{{"maxRecipientsPerReport", 5}, {"maxDeliveriesPerHour", 0}}));
    r = gw.send("GET", "/api/config/audit-chain");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["canVerify"], true);
    // The first verification walks the chain itself, so its result is not cached. The checks after
    // it must follow within 30 seconds, or a new walk would be allowed and the timestamps would
    // differ.
    r = gw.send("GET", "/api/audit/esign/verify");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["cached"], false);
    // Both routes share one walk per 30 seconds: the security page's check reports the same one.
    const json walked = body(gw.send("GET", "/api/config/audit-chain"));
    ASSERT_TRUE(walked["lastVerifiedAt"].is_number()) << walked;
    r = gw.send("POST", "/api/config/audit-chain/verify");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["ok"], true);
    // An unchanged time shows that the POST reused the earlier walk instead of starting another.
    EXPECT_EQ(body(r)["lastVerifiedAt"], walked["lastVerifiedAt"]);
    // Asking for a refresh inside the 30 seconds returns the earlier result and says that the
    // refresh was refused.
    r = gw.send("GET", "/api/audit/esign/verify?refresh=true");
    EXPECT_EQ(body(r)["cached"], true);
    EXPECT_EQ(body(r)["refreshRefused"], true);
}

TEST(AdminApiProcess, AuditQueryFiltersByUserAsData) {
    AdminGateway gw(false);
    // Holds both kinds of quote, a statement separator and a comment mark, so it would change the
    // meaning of a query it was pasted into.
    const std::string hostile = "x' OR '1'='1\"; DROP TABLE audit_events;--";
    // The sign-in is expected to fail and its reply is ignored; it is made to bring the odd name
    // before the audit trail.
    httpRequest(gw.url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                            json{{"username", hostile}, {"password", "nope"}}.dump()});
    auto r = gw.send("GET", "/api/audit/log?limit=50");
    ASSERT_EQ(r.status, 200) << r.body;
    const json all = body(r);
    EXPECT_GT(all["count"].get<int>(), 1);
    bool adminSignIn = false;
    for (const auto& e : all["entries"]) adminSignIn = adminSignIn || e["username"] == "admin";
    EXPECT_TRUE(adminSignIn);

    // With -G, curl moves the encoded data into the query string of a GET, so quotes and spaces
    // reach the server exactly as written here.
    const auto query = [&](const std::string& user) {
        return body(httpRequest(gw.url("/api/audit/log"),
                                {"-G", "--data-urlencode", "user=" + user, "-H", "Authorization: Bearer " + gw.token}));
    };
    const json mine = query("admin");
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_GT(mine["count"].get<int>(), 0);
    for (const auto& e : mine["entries"]) EXPECT_EQ(e["username"], "admin");
    const json theirs = query(hostile);
    for (const auto& e : theirs["entries"]) EXPECT_EQ(e["username"], hostile);
    // Pasted into SQL, this condition would match every row. Compared as a user name it matches
    // none.
    EXPECT_EQ(query("x' OR '1'='1")["count"], 0);
    // A limit of zero means no entries, not an unlimited list, for the audit log and the ordinary
    // log alike.
    EXPECT_EQ(body(gw.send("GET", "/api/audit/log?limit=0"))["entries"], json::array());
    EXPECT_EQ(body(gw.send("GET", "/api/logs?limit=0"))["entries"], json::array());
    r = gw.send("GET", "/api/logs?limit=5");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["entries"].size(), 5u);
}

TEST(AdminApiProcess, InstallersAreListedAndServedWithTheirDigest) {
    AdminGateway gw(false);
    const fs::path folder = fs::path(gw.dir.path()) / "downloads" / "tessan" / "linux";
    fs::create_directories(folder);
    // The line ending must be trimmed for version 1.2 to lead to tessan-1.2-x64.deb. The older
    // package beside it must not be offered.
    std::ofstream(folder / "version.txt") << "1.2\r\n";
    std::string payload(300000, '\0');
    // The pattern repeats every 251 bytes, a length that does not line up with power-of-two
    // buffers, so a lost or swapped block changes the digest. It also contains zero bytes and
    // bytes above 127.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(folder / "tessan-1.2-x64.deb", std::ios::binary) << payload;
    std::ofstream(folder / "tessan-1.1-x64.deb") << "old";

    const auto sum = runProcess({"/usr/bin/sha256sum", (folder / "tessan-1.2-x64.deb").string()});
    // sha256sum prints the digest as 64 hexadecimal digits ahead of the file name.
    const std::string digest = sum.out.substr(0, 64);
    auto r = httpRequest(gw.url("/api/downloads/info"), {"-A", "Mozilla/5.0 (X11; Linux x86_64)"});
    ASSERT_EQ(r.status, 200) << r.body;
    const json info = body(r);
    EXPECT_EQ(info["detected_os"], "linux");
    EXPECT_EQ(info["tessan"]["linux"]["filename"], "tessan-1.2-x64.deb");
    EXPECT_EQ(info["tessan"]["linux"]["sha256"], digest);
    EXPECT_EQ(info["tessan"]["linux"]["size_bytes"], payload.size());
    EXPECT_EQ(info["oculan"]["mac"]["available"], false);

    const std::string out = gw.dir / "fetched.bin";
    // Fetched straight to a file, so the binary body is digested on disk and does not pass through
    // a string on the way.
    runProcess({"/usr/bin/curl", "-s", "--max-time", "10", "-o", out, gw.url("/api/downloads/tessan/linux")});
    const auto fetched = runProcess({"/usr/bin/sha256sum", out});
    EXPECT_EQ(fetched.out.substr(0, 64), digest);
    // -I makes curl show the headers alone, and -X GET keeps the method a GET, so the digest
    // header is checked on the same route that serves the file.
    r = httpRequest(gw.url("/api/downloads/tessan/linux"), {"-I", "-X", "GET"});
    EXPECT_EQ(r.header("x-ostrel-sha256"), digest);
    EXPECT_EQ(httpRequest(gw.url("/api/downloads/Tessan/linux")).status, 404);
}

// A folder scan waits on its files (a large installer is digested whole): the catalogue is made
// off the event loops. A version file that is a pipe holds the scans until the test opens it.
TEST(AdminApiProcess, InstallerScansHoldNoEventLoop) {
    AdminGateway gw(false);
    const fs::path folder = fs::path(gw.dir.path()) / "downloads" / "tessan" / "linux";
    fs::create_directories(folder);
    const fs::path version = folder / "version.txt";
    // Opening a pipe for reading blocks until something opens it for writing, which is what stalls
    // the scans.
    ASSERT_EQ(::mkfifo(version.c_str(), 0600), 0);
    std::ofstream(folder / "tessan-1.2-x64.deb") << "installer";

    // Enough to reach each of the front end's four loops.
    constexpr std::size_t kRequests = 32;
    HeldRequests infos(gw.port, "", std::vector(kRequests, HeldRequests::Request{"GET", "/api/downloads/info", ""}));
    // The probe below means something only once the requests are on their way, so the test stops
    // here if they are not.
    ASSERT_TRUE(infos.allSent(std::chrono::seconds(60)));
    {
        HealthProbe health(gw.port);
        EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << "an installer scan held an event loop";
        // Anyone may ask for the installers: their held scans take no worker a sign-in needs.
        const auto signIn = httpRequest(gw.url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json",
                                                                    "-d", R"({"username":"nobody","password":"wrong"})"});
        EXPECT_EQ(signIn.status, 401) << "held installer scans held up a sign-in";
        // Let the held scans go: each one blocked opening the pipe gets its end of file, and any
        // later one finds a plain file there.
        const int writer = ::open(version.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        std::ofstream(folder / "version.new") << "1.2\n";
        // The rename comes before the close. Closed first, the pipe would still be in place, and a
        // scan arriving in between would block on it again with no one left to release it.
        fs::rename(folder / "version.new", version);
        ::close(writer);
    }
    std::size_t served = 0;
    for (const auto& reply : infos.join()) {
        // A request may be served or turned away with 503 while scans are held. The count after
        // the loop makes sure that not all of them were turned away.
        EXPECT_TRUE(reply.status == 200 || reply.status == 503) << reply.status;
        served += reply.status == 200;
    }
    EXPECT_GT(served, 0u);
}

TEST(AdminApiProcess, UploadedSvgIsServedSandboxed) {
    AdminGateway gw(false);
    // The upper-case extension must still be taken as SVG, and the file is saved as favicon.svg.
    const std::string svg = gw.dir / "icon.SVG";
    std::ofstream(svg) << R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><circle r="4"/></svg>)";
    // SVG text under a .png name: the upload must be refused because the content does not match
    // the extension.
    const std::string fake = gw.dir / "fake.png";
    std::ofstream(fake) << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

    auto r = httpRequest(gw.url("/api/settings/favicon"), {"-F", "file=@" + fake, "-H", "Authorization: Bearer " + gw.token});
    EXPECT_EQ(r.status, 400);
    r = httpRequest(gw.url("/api/settings/favicon"), {"-F", "file=@" + svg});
    EXPECT_EQ(r.status, 401);
    r = httpRequest(gw.url("/api/settings/favicon"), {"-F", "file=@" + svg, "-H", "Authorization: Bearer " + gw.token});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(fs::exists(gw.dir / "web/favicon.svg"));

    // The icon is reachable through the API and from the web root, and both routes must send the
    // same protection.
    for (const std::string path : {"/api/settings/favicon", "/favicon.svg"}) {
        r = httpRequest(gw.url(path));
        ASSERT_EQ(r.status, 200) << path;
        EXPECT_TRUE(r.header("content-type").starts_with("image/svg+xml")) << path << " " << r.header("content-type");
        // Opened as a page of its own, an SVG can run the script it contains. A sandbox policy
        // that does not allow scripts stops that.
        EXPECT_TRUE(r.header("content-security-policy").starts_with("sandbox")) << path;
    }
}

TEST(AdminApiProcess, ShutdownStopsTheGatewayCleanly) {
    AdminGateway gw(false);
    auto r = gw.send("GET", "/api/status");
    EXPECT_EQ(body(r)["detail"], "full");
    EXPECT_FALSE(body(r)["osName"].get<std::string>().empty());
    r = gw.send("POST", "/api/system/shutdown");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(body(r)["status"], "accepted");
    // The 202 reply says just that the request was taken. Exit code 0 within 20 seconds shows that
    // the process stopped in order and did not crash or hang.
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(20)), 0) << gw.process->out() << gw.process->err();
    // The line may be on either output stream, so both are searched.
    EXPECT_NE((gw.process->out() + gw.process->err()).find("Shutdown requested by 'admin'"), std::string::npos);
}

// A shutdown is answered once its audit row is committed: with the writer held, 32 of them
// are none answered while /health still is.
TEST(AdminApiProcess, ShutdownsWaitingForTheAuditTrailHoldNoEventLoop) {
    // The pause is tied to the shutdown action, so the commissioning and sign-in done by the
    // constructor are not caught by it.
    AdminGateway gw(false, json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "SYSTEM_SHUTDOWN"}});
    HeldRequests held(gw.port, gw.token, std::vector(32, HeldRequests::Request{"POST", "/api/system/shutdown", ""}));
    // A shutdown answered while the writer is paused would mean that the reply did not wait for
    // its audit row, so the count must be zero.
    expectAuditWaitsHoldNoEventLoop(*gw.process, gw.port, {&held}, "a shutdown",
                                    [&] { EXPECT_EQ(held.answered(), 0u); });
}

// An audit log query waits on the audit store, which a commit holds: with the writer held in a
// commit, queries on connections of their own are none answered while /health still is.
TEST(AdminApiProcess, AuditQueriesWaitingOnTheStoreHoldNoEventLoop) {
    AdminGateway gw(false, json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "CREATE_ROLE"}});
    HeldRequests change(gw.port, gw.token,
                        {{"POST", "/api/config/roles", R"({"name":"Held","capabilities":[]})"}});
    // The queries go out only after the writer reports its pause. Sent earlier, they could be
    // answered before the commit holds the store.
    ASSERT_TRUE(gw.process->waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
        << gw.process->out() << gw.process->err();
    HeldRequests queries(gw.port, gw.token, std::vector(8, HeldRequests::Request{"GET", "/api/audit/log?limit=5000", ""}));
    // The role change is passed along with the queries because it is the request that sits in the
    // paused commit; the zero count is asked of the queries alone.
    expectAuditWaitsHoldNoEventLoop(*gw.process, gw.port, {&change, &queries}, "an audit log query",
                                    [&] { EXPECT_EQ(queries.answered(), 0u); });
}

}  // namespace
}  // namespace ostrel::test
