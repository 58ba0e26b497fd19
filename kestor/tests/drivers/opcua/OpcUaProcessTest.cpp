// The real gateway with an unsecured and a default-secured OPC UA device against a real server.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "drivers/DeviceGateway.h"
#include "drivers/opcua/OpcUaPeer.h"
#include "opcua/ApplicationCertificate.h"
#include "platform/AtomicFile.h"
#include "support/Eventually.h"
#include "support/HeldRequests.h"

using namespace ostrel::test;
using nlohmann::json;

TEST(OpcUaProcess, UnsecuredAndSecuredDevicesFeedTagsAndShutdownLeavesTheSafeStateInTheNode) {
    OpcUaPeer peer;
    const json devices = json::array({
        {{"name", "UA1"}, {"driver", "opc-ua"}, {"endpoint", peer.endpoint()}, {"security", {{"mode", "None"}}}},
        {{"name", "UA2"}, {"endpoint", peer.endpoint() + "/ignored/path"}},
        // A wrongly typed mode makes this entry invalid; the rest loads.
        {{"name", "UA3"}, {"driver", "opc-ua"}, {"endpoint", peer.endpoint()}, {"security", {{"mode", 5}}}},
    });
    const json tags = json::array({
        {{"path", "Line/Counter"}, {"type", "device"}, {"device", "UA1"}, {"address", "Objects/Plant/Counter"},
         {"dataType", "int"}},
        {{"path", "Line/Setpoint"}, {"type", "device"}, {"device", "UA1"}, {"address", "Objects/Plant/Setpoint"},
         {"dataType", "double"}, {"safeState", 7.5}},
        {{"path", "Line/Secure"}, {"type", "device"}, {"device", "UA2"}, {"address", "Objects/Plant/Double"},
         {"dataType", "double"}},
    });
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    const std::vector<std::string> paths{"[DEFAULT]Line/Counter", "[DEFAULT]Line/Setpoint", "[DEFAULT]Line/Secure"};
    json firstCounter;
    EXPECT_TRUE(gw.eventually(paths, [&](auto& s) {
        const bool good = s[paths[0]]["quality"] == "Good" && s[paths[1]]["value"] == 2.25 &&
                          s[paths[2]]["value"] == 2.25 && s[paths[2]]["quality"] == "Good";
        if (good && firstCounter.is_null()) firstCounter = s[paths[0]]["value"];
        return good && s[paths[0]]["value"] != firstCounter;
    }, std::chrono::seconds(30))) << gw.lastFrames;

    // Values that never change stay Good while their subscription lives: past the 3 s stale
    // window of the default tag group.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    auto later = gw.snapshot(paths);
    EXPECT_EQ(later[paths[1]]["quality"], "Good") << gw.lastFrames;
    EXPECT_EQ(later[paths[2]]["quality"], "Good") << gw.lastFrames;

    const std::string out = gw.process->out();
    EXPECT_NE(out.find("Device 'UA1' uses OPC-UA SecurityPolicy None"), std::string::npos);
    EXPECT_NE(out.find("[DeviceConnection] Session 'UA1' activated."), std::string::npos);
    EXPECT_NE(out.find("[DeviceConnection] Device 'UA1': wired 2 new subscription(s)"), std::string::npos);
    EXPECT_NE(out.find("[DeviceConnectionManager] Device 'UA3': malformed entry"), std::string::npos);
    EXPECT_NE(out.find("Device 'UA2': TRUSTING server certificate on FIRST USE"), std::string::npos);

    const std::string crt = gw.dir / "certs/opcua-client.crt";
    const auto der = ostrel::opcua::tryReadFileBytes(crt);
    ASSERT_TRUE(der);
    EXPECT_EQ(ostrel::opcua::certificateApplicationUri(*der), "urn:ostrel:kestor:opcua-client");
    EXPECT_TRUE(ostrel::platform::isOwnerOnly(gw.dir / "certs/opcua-client.key"));
    const auto pins = json::parse(readWholeFile(gw.dir / "certs/opcua-client-trust.json"));
    EXPECT_TRUE(pins.contains(peer.endpoint() + "|urn:ostrel:test:opcua-server")) << pins.dump();

    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0);
    BareClient bare(peer.endpoint());
    ASSERT_TRUE(bare.connected());
    EXPECT_EQ(bare.readNumber("Plant", "Setpoint"), 7.5);
}

namespace {

// A gateway reading a counter and a setpoint of the OPC UA test server, with a memory tag beside
// them; `holdBrowses` stops the server so that each browse sent then waits seconds on it.
struct StalledServerGateway {
    OpcUaPeer peer;
    DeviceGateway gw;
    std::optional<HeldRequests> held;

    // `project` gives more members of the project file.
    explicit StalledServerGateway(const json& project = json::object())
        : gw(json::array({{{"name", "UA1"}, {"driver", "opc-ua"}, {"endpoint", peer.endpoint()},
                           {"security", {{"mode", "None"}}}}}),
             json::array({{{"path", "Line/Counter"}, {"type", "device"}, {"device", "UA1"},
                           {"address", "Objects/Plant/Counter"}, {"dataType", "int"}},
                          {{"path", "Line/Setpoint"}, {"type", "device"}, {"device", "UA1"},
                           {"address", "Objects/Plant/Setpoint"}, {"dataType", "double"}},
                          {{"path", "Line/Target"}, {"dataType", "double"}, {"initialValue", 1.5}}}),
             project) {}

    ::testing::AssertionResult holdBrowses(std::size_t count) {
        if (gw.token.empty()) return ::testing::AssertionFailure() << "no sign-in";
        if (!gw.eventually({"[DEFAULT]Line/Counter"}, [](auto& s) {
                return s["[DEFAULT]Line/Counter"]["quality"] == "Good";
            }, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << gw.lastFrames;
        peer.process->signal(SIGSTOP);
        held.emplace(gw.port, gw.token,
                     std::vector<HeldRequests::Request>(count, {"GET", "/api/devices/UA1/browse", ""}));
        if (!held->allSent(std::chrono::seconds(60))) {
            // A request that could not even connect: say whether the gateway was still there, and what it said.
            const auto ended = gw.process->poll();
            const std::string out = gw.process->out();
            return ::testing::AssertionFailure()
                   << "browses not sent; " << held->answered() << " answered; gateway "
                   << (ended ? "ended with " + std::to_string(*ended) : std::string("running")) << "\n"
                   << held->failures()
                   << out.substr(out.size() > 20000 ? out.size() - 20000 : 0) << gw.process->err();
        }
        return ::testing::AssertionSuccess();
    }

    // Lets the server go on: every browse is answered, and the gateway stops cleanly.
    void release() {
        peer.process->signal(SIGCONT);
        for (const auto& reply : held->join()) EXPECT_EQ(reply.status, 200);
        gw.process->signal(SIGTERM);
        EXPECT_EQ(gw.process->wait(), 0);
    }
};

}  // namespace

// A browse waits on the device for as long as it answers (seconds when it stalls): with every
// general worker held by browses of a stalled server, a configuration change is still answered.
TEST(OpcUaProcess, BrowsesOfAStalledDeviceHoldNoConfigurationChange) {
    StalledServerGateway stalled;
    auto& gw = stalled.gw;

    // Twice the general workers.
    ASSERT_TRUE(stalled.holdBrowses(8));
    const auto change = httpRequest(gw.url("/api/config/roles"),
                                    {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                     "Authorization: Bearer " + gw.token, "-d",
                                     json{{"name", "Managers"}, {"capabilities", json::array()}}.dump()});
    EXPECT_EQ(change.status, 200) << change.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the configuration change waited for the browses";
    stalled.release();
}

// Browses of a stalled server take seconds each on the four general workers: those queued
// behind the others longer than the lane's wait are answered busy, not left until the web
// server drops their connection.
TEST(OpcUaProcess, BrowsesQueuedTooLongBehindAStalledDeviceAreAnsweredBusy) {
    StalledServerGateway stalled;
    // Twelve rounds of the workers: well past the wait, at a few seconds a round.
    constexpr std::size_t kBrowses = 48;
    ASSERT_TRUE(stalled.holdBrowses(kBrowses));
    ASSERT_TRUE(stalled.held->answeredWithin(kBrowses, std::chrono::seconds(240))) << stalled.gw.process->out();
    std::size_t busy = 0;
    for (const auto& reply : stalled.held->join()) {
        if (reply.status == 503) {
            EXPECT_NE(reply.text.find("The gateway is busy; try again shortly"), std::string::npos) << reply.text;
            ++busy;
        } else {
            EXPECT_EQ(reply.status, 200) << reply.text;
        }
    }
    EXPECT_GT(busy, 0u) << "every browse waited its turn, however long";
    EXPECT_LT(busy, kBrowses) << "the first browses had free workers";
    stalled.peer.process->signal(SIGCONT);
    stalled.gw.process->signal(SIGTERM);
    EXPECT_EQ(stalled.gw.process->wait(), 0);
}

// One user's browses of a stalled server hold at most half of the general workers: another user's
// work on that lane (the camera list, the log tail, the chain check) is answered while every
// browse is still waiting.
TEST(OpcUaProcess, OneUsersBrowsesOfAStalledDeviceLeaveTheGeneralWorkersToOthers) {
    StalledServerGateway stalled;
    auto& gw = stalled.gw;
    const std::vector<std::string> bearer = {"-H", "Authorization: Bearer " + gw.token};
    const auto made = gw.post("/api/config/users",
                              {{"username", "other"}, {"password", "correct horse battery"}, {"role", "Admin"}}, bearer);
    ASSERT_TRUE(made.status == 200 || made.status == 201) << made.body;
    const auto login = gw.post("/api/auth/login", {{"username", "other"}, {"password", "correct horse battery"}});
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string other = json::parse(login.body)["token"].get<std::string>();

    // Three times the general workers, all the administrator's.
    ASSERT_TRUE(stalled.holdBrowses(12));
    const struct {
        const char* method;
        const char* path;
        std::vector<int> statuses;
    } work[] = {
        {"GET", "/api/cameras", {200}},
        {"GET", "/api/logs", {200, 404}},  // 404: the gateway logs to no file here
        {"POST", "/api/config/audit-chain/verify", {200}},
    };
    for (const auto& w : work) {
        const auto reply = httpRequest(gw.url(w.path), {"-X", w.method, "-H", "Authorization: Bearer " + other});
        EXPECT_TRUE(std::ranges::find(w.statuses, reply.status) != w.statuses.end())
            << w.path << ": " << reply.status << " " << reply.body;
        EXPECT_EQ(stalled.held->answered(), 0u) << w.path << " waited for another user's browses";
    }
    stalled.release();
}

// Sign-ins, the device list and the security and OPC UA server administration wait on no browse
// of a stalled server: each is answered while every browse is still waiting. (A device's state read
// once waited for the browse in flight, holding the event loop that served it.)
TEST(OpcUaProcess, BrowsesOfAStalledDeviceHoldNoSignInOrServerAdministration) {
    StalledServerGateway stalled;
    auto& gw = stalled.gw;
    const auto bearer = [](const std::string& token) {
        return std::vector<std::string>{"-H", "Authorization: Bearer " + token};
    };

    // Three times the general workers.
    ASSERT_TRUE(stalled.holdBrowses(12));

    const auto login = gw.post("/api/auth/login", {{"username", "admin"}, {"password", "correct horse"}});
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the sign-in waited for the browses";
    const auto refreshed =
        gw.post("/api/auth/refresh", {{"refreshToken", json::parse(login.body)["refreshToken"]}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the token refresh waited for the browses";
    const std::string token = json::parse(refreshed.body)["token"].get<std::string>();

    const struct {
        const char* method;
        const char* path;
        int status;
    } administration[] = {
        {"GET", "/api/devices", 200},
        {"GET", "/api/config/security-profile", 200},
        {"GET", "/api/opcua-server/status", 200},
        {"GET", "/api/opcua-server/client-certificates", 200},
        {"POST", "/api/opcua-server/client-certificates/00/reject", 404},
    };
    for (const auto& request : administration) {
        auto args = bearer(token);
        args.insert(args.end(), {"-X", request.method});
        const auto reply = httpRequest(gw.url(request.path), args);
        EXPECT_EQ(reply.status, request.status) << request.path << ": " << reply.body;
        EXPECT_EQ(stalled.held->answered(), 0u) << request.path << " waited for the browses";
    }

    const auto out = gw.post("/api/auth/logout", json::object(), bearer(token));
    EXPECT_EQ(out.status, 204) << out.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the sign-out waited for the browses";
    stalled.release();
}

// A write of a device tag is answered without waiting on the device: with the device's I/O held
// by browses of a stalled server, the write is answered while every browse is still waiting, and
// it reaches the server once the server goes on. (It once waited for the I/O thread on the event
// loop that served it, seconds, and gave up with the write not sent.)
TEST(OpcUaProcess, BrowsesOfAStalledDeviceHoldNoTagWrite) {
    StalledServerGateway stalled;
    auto& gw = stalled.gw;
    ASSERT_TRUE(stalled.holdBrowses(12));

    const auto write = gw.post("/api/tags/%5BDEFAULT%5DLine%2FSetpoint", {{"value", 7.75}},
                               {"-H", "Authorization: Bearer " + gw.token});
    EXPECT_EQ(write.status, 200) << write.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the write waited for the browses";
    EXPECT_EQ(gw.process->out().find("write to '[DEFAULT]Line/Setpoint' was not executed"), std::string::npos);

    stalled.peer.process->signal(SIGCONT);
    BareClient bare(stalled.peer.endpoint());
    ASSERT_TRUE(bare.connected());
    EXPECT_TRUE(ostrel::test::eventually([&] { return bare.readNumber("Plant", "Setpoint") == 7.75; }))
        << gw.process->out();
    stalled.release();
}

// Signed writes (their passwords checked again), the signature chain's check and the steps of a
// single sign-on wait on no browse of a stalled server either: each is answered while every
// browse is still waiting.
TEST(OpcUaProcess, BrowsesOfAStalledDeviceHoldNoSignedWriteChainCheckOrSingleSignOn) {
    TempDir fixture;
    Process provider({"/usr/bin/python3", sourceDir() + "/kestor/tests/support/oidc_provider.py", "--port-file",
                      fixture / "port", "--user", "maria", "--groups", "ops", "--client-secret", "s3cret"});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(fixture / "port"); })) << provider.err();
    const std::string base = "https://gw.test";
    StalledServerGateway stalled({{"sso",
                                   {{"enabled", true},
                                    {"issuer", "http://127.0.0.1:" + readWholeFile(fixture / "port")},
                                    {"clientId", "ostrel"},
                                    {"clientSecret", "s3cret"},
                                    {"publicBaseUrl", base},
                                    {"roleMappings", {{{"group", "ops"}, {"role", "Operator"}}}}}}});
    auto& gw = stalled.gw;
    const std::vector<std::string> bearer{"-H", "Authorization: Bearer " + gw.token};

    // Three times the general workers.
    ASSERT_TRUE(stalled.holdBrowses(12));

    const auto signedWrite = gw.post("/api/audit/sign-and-execute",
                                     {{"action", "tagWrite"}, {"meaning", "approved"},
                                      {"targetPath", "[DEFAULT]Line/Target"}, {"value", 42},
                                      {"username", "admin"}, {"password", "correct horse"}},
                                     bearer);
    EXPECT_EQ(signedWrite.status, 200) << signedWrite.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the signed write waited for the browses";
    const auto chain = httpRequest(gw.url("/api/audit/esign/verify"), bearer);
    EXPECT_EQ(chain.status, 200) << chain.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the chain check waited for the browses";

    const auto login = httpRequest(gw.url("/api/auth/oidc/login"));
    ASSERT_EQ(login.status, 302) << login.body;
    EXPECT_EQ(stalled.held->answered(), 0u) << "the sign-on's start waited for the browses";
    const std::string binding = login.header("set-cookie").substr(0, login.header("set-cookie").find(';'));
    const std::string callback = httpRequest(login.header("location")).header("location");
    ASSERT_TRUE(callback.starts_with(base + "/api/auth/oidc/callback?")) << callback;
    const auto back = httpRequest(gw.url(callback.substr(base.size())), {"-H", "Cookie: " + binding});
    EXPECT_TRUE(back.header("location").starts_with(base + "/login#sso=")) << back.header("location");
    EXPECT_EQ(stalled.held->answered(), 0u) << "the sign-on's callback waited for the browses";
    stalled.release();
}

// At shutdown every output goes to its safe state on the server, one write after another. A
// server gone quiet (its connection open, nothing answered) is waited on once, not for each of
// them in turn; the writes left are told and marked as refused ones are.
TEST(OpcUaProcess, AShutdownWaitsOnAQuietServerOnceNotForEverySafeState) {
    constexpr int kOutputs = 12;
    OpcUaPeer peer;
    json tags = json::array();
    std::vector<std::string> paths;
    for (int i = 0; i < kOutputs; ++i) {
        tags.push_back({{"path", "Line/Out" + std::to_string(i)}, {"type", "device"}, {"device", "UA1"},
                        {"address", "Objects/Plant/Setpoint"}, {"dataType", "double"}, {"safeState", i + 0.5}});
        paths.push_back("[DEFAULT]Line/Out" + std::to_string(i));
    }
    DeviceGateway gw(json::array({{{"name", "UA1"}, {"driver", "opc-ua"}, {"endpoint", peer.endpoint()},
                                   {"security", {{"mode", "None"}}}}}),
                     tags);
    ASSERT_FALSE(gw.token.empty());
    ASSERT_TRUE(gw.eventually(paths, [&](auto& s) {
        return std::all_of(paths.begin(), paths.end(), [&](const auto& p) { return s[p]["quality"] == "Good"; });
    }, std::chrono::seconds(30))) << gw.lastFrames;

    peer.process->signal(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(20 * kOutputs)), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    peer.process->signal(SIGCONT);
    const std::string out = gw.process->out();
    // Told once, by the stop or, when the stop came later than the first write's time-out, by the running rule.
    EXPECT_NE(out.find("[DeviceConnection] Device 'UA1' does not answer; the writes "), std::string::npos);
    // Each write once waited out the client's time-out (5 s) in turn.
    EXPECT_LT(took, std::chrono::seconds(2 * kOutputs)) << out.substr(out.size() > 20000 ? out.size() - 20000 : 0);
}

// A write is a command of its moment. Writes made while an OPC UA server is quiet (its
// connection open, nothing answered) are refused once one of them goes unanswered: each is no
// longer sent after the one before has waited out the client's time-out (5 s), the last reaching
// the server a minute after it was made, when it comes back. Once it answers again, writes go out.
TEST(OpcUaProcess, WritesMadeWhileAServerIsQuietAreRefusedNotSentWhenItComesBack) {
    constexpr int kWrites = 12;
    StalledServerGateway stalled;
    auto& gw = stalled.gw;
    ASSERT_FALSE(gw.token.empty());
    const std::string setpoint = "[DEFAULT]Line/Setpoint";
    ASSERT_TRUE(gw.eventually({setpoint}, [&](auto& s) { return s[setpoint]["quality"] == "Good"; },
                              std::chrono::seconds(30)))
        << gw.lastFrames;
    const auto refusals = [&] {
        const std::string out = gw.process->out();
        int n = 0;
        for (const std::string line : {"write to '[DEFAULT]Line/Setpoint' failed.",
                                       "write to '[DEFAULT]Line/Setpoint' not sent",
                                       "write to '[DEFAULT]Line/Setpoint' was not executed."})
            for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    };

    stalled.peer.process->signal(SIGSTOP);
    for (int i = 0; i < kWrites; ++i) {
        const auto r = gw.post("/api/tags/%5BDEFAULT%5DLine%2FSetpoint", {{"value", 10.5 + i}},
                               {"-H", "Authorization: Bearer " + gw.token});
        EXPECT_EQ(r.status, 200) << r.body;
    }
    // Sent one after another, each waited out the time-out: a minute for them all.
    EXPECT_TRUE(eventually([&] { return refusals() == kWrites; }, std::chrono::seconds(3 * kWrites / 2)))
        << refusals() << " of " << kWrites << " refused";
    stalled.peer.process->signal(SIGCONT);

    BareClient bare(stalled.peer.endpoint());
    ASSERT_TRUE(bare.connected());
    ASSERT_TRUE(gw.eventually({setpoint}, [&](auto& s) { return s[setpoint]["quality"] == "Good"; },
                              std::chrono::seconds(30)))
        << gw.lastFrames;
    const auto r = gw.post("/api/tags/%5BDEFAULT%5DLine%2FSetpoint", {{"value", 2.25}},
                           {"-H", "Authorization: Bearer " + gw.token});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(eventually([&] { return bare.readNumber("Plant", "Setpoint") == 2.25; })) << gw.process->out();
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0);
    EXPECT_EQ(refusals(), kWrites) << "refused: the writes made while the server was quiet, and only those";
}
