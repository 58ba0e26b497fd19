// Subscribers of UDT member tags over the real gateway's /ws/tags: rebuilding an
// instance (a changed definition, new overrides, a delete) raises no tag change of
// its own, yet every subscriber must learn the member's new state, or that it is gone.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "support/Http.h"
#include "support/Process.h"
#include "support/WsWatch.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kBin = ostrel::test::kestorBinary();
const std::string kPassword = "correct horse";
// Percent-encoded because it goes into a query string: %5B and %5D are the brackets, %2F the
// slash, giving [DEFAULT]Line/M1. The WebSocket subscriptions use the plain form.
const std::string kInstance = "%5BDEFAULT%5DLine%2FM1";

// Members are destroyed in reverse order, so process must stay last: the gateway's handle goes
// before the directory it was started on. The constructor body needs dir and port already set.
struct Gateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;

    Gateway() {
        json project = json::parse(R"({
            "udtDefinitions": [{"name": "Motor", "description": "", "members": [
                {"name": "Speed", "type": "double", "default": 10},
                {"name": "Running", "type": "bool", "default": true},
                {"name": "Amps", "type": "float", "units": "A", "default": 2.5}]}],
            "udtInstances": [{"path": "[DEFAULT]Line/M1", "udtType": "Motor", "overrides": {}}]})");
        // Added apart from the literal because the port is known only at run time. TLS is off
        // since request() speaks plain http.
        project["kestor"] = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}};
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the process that reads it starts.
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        process = std::make_unique<Process>(std::vector<std::string>{kBin, "--data-dir", dir.path()},
                                            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""},
                                                                               {"OSTREL_PROJECT", ""},
                                                                               {"OSTREL_WEB_DIST", ""},
                                                                               {"OSTREL_JWT_SECRET",
                                                                                std::string(64, 'u')}});
        // EXPECT, as a constructor cannot hold a fatal assertion. After a failed wait the test
        // still runs on into signIn().
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
    }

    // An empty token sends no Authorization header and a null body sends no data, whereas an empty
    // JSON object would still be sent. The extra arguments go last.
    HttpReply request(const std::string& method, const std::string& path, const std::string& token = {},
                      const json& body = nullptr, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"-X", method};
        if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        if (!body.is_null()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body.dump()});
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest("http://127.0.0.1:" + std::to_string(port) + path, args);
    }

    std::string signIn() const {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, bootToken;
        // The whole line must match: four spaces, then exactly 64 lowercase hex digits. If several
        // lines match, the last wins; if none does, the token stays empty and the 201 check below
        // reports it.
        const std::regex hex("^    ([0-9a-f]{64})$");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, hex)) bootToken = m[1];
        auto r = request("POST", "/api/commissioning/admin", {}, {{"username", "admin"}, {"password", kPassword}},
                         {"-H", "X-Ostrel-Commissioning-Token: " + bootToken});
        EXPECT_EQ(r.status, 201) << r.body;
        r = request("POST", "/api/auth/login", {}, {{"username", "admin"}, {"password", kPassword}});
        EXPECT_EQ(r.status, 200) << r.body;
        // A reply without a token yields an empty string, which request() then treats as signed
        // out.
        return json::parse(r.body).value("token", "");
    }
};

}  // namespace

TEST(UdtLiveProcess, RebuiltRemovedAndNewMembersReachTheirSubscribers) {
    Gateway gw;
    const std::string token = gw.signIn();
    WsWatch watch(gw.port, token,
                  json::array({wsSubscribe("speed", "[DEFAULT]Line/M1/Speed"),
                               wsSubscribe("run", "[DEFAULT]Line/M1/Running"),
                               wsSubscribe("amps", "[DEFAULT]Line/M1/Amps"),
                               wsSubscribe("torque", "[DEFAULT]Line/M1/Torque")}));
    // Torque has no value yet, so any frame will do for it. Waiting for that frame keeps the check
    // for no torque updates from passing merely because nothing has arrived.
    ASSERT_TRUE(eventually([&] {
        return !watch.updatesFrom("speed", 0).empty() && !watch.updatesFrom("run", 0).empty() &&
               !watch.updatesFrom("amps", 0).empty() && !watch.framesFor("torque").empty();
    })) << watch.client->out() << watch.client->err();
    EXPECT_EQ(watch.updatesFrom("speed", 0).front()["value"], 10.0);
    EXPECT_TRUE(watch.updatesFrom("torque", 0).empty()) << "no such member yet";

    // Speed's default changes, Running becomes a number, Amps goes and Torque comes.
    auto seen = [&](const std::string& id) { return watch.framesFor(id).size(); };
    // Counts must be taken before the request, or a quick frame would fall below the mark and the
    // wait would time out. With 2 frames seen, index 2 is the first one caused by the change.
    std::size_t speed = seen("speed"), run = seen("run"), amps = seen("amps"), torque = seen("torque");
    const json motor = {{"name", "Motor"},
                        {"members", json::array({{{"name", "Speed"}, {"type", "double"}, {"defaultValue", 25}},
                                                 {{"name", "Running"}, {"type", "int32"}, {"defaultValue", 7}},
                                                 {{"name", "Torque"}, {"type", "double"}, {"defaultValue", 5.5}}})}};
    auto r = gw.request("PUT", "/api/udts/Motor", token, motor);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(eventually([&] {
        return watch.updated("speed", speed, [](const json& f) { return f["value"] == 25.0; }) &&
               watch.updated("run", run, [](const json& f) { return f["value"] == 7; }) &&
               watch.updated("amps", amps, wsGone) &&
               watch.updated("torque", torque, [](const json& f) { return f["value"] == 5.5; });
    })) << watch.client->out();
    // Amps is left out, since its last update says it is gone.
    for (const auto& [id, from] : std::vector<std::pair<std::string, std::size_t>>{
             {"speed", speed}, {"run", run}, {"torque", torque}}) {
        const auto frames = watch.framesFor(id);
        // Fatal, because frames[from] below would otherwise read past the end.
        ASSERT_GT(frames.size(), from) << id;
        EXPECT_EQ(frames[from]["type"], "tagMeta") << id << ": the new member's metadata comes first";
        // Covers each update since the change, so a passing bad-quality value fails too, even if a
        // good one follows.
        for (const auto& f : watch.updatesFrom(id, from)) EXPECT_EQ(f["quality"], "Good") << f.dump();
    }
    EXPECT_EQ(watch.updatesFrom("amps", amps).back()["path"], "[DEFAULT]Line/M1/Amps");

    // New overrides rebuild the instance too.
    speed = seen("speed");
    // The override beats the definition's default: Speed goes from 25 to 40.
    r = gw.request("PUT", "/api/udts/instances/overrides?path=" + kInstance, token, {{"Speed", {{"default", 40}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(eventually([&] {
        return watch.updated("speed", speed, [](const json& f) { return f["value"] == 40.0; });
    })) << watch.client->out();

    // Deleting the instance takes every member away.
    speed = seen("speed");
    // Amps needs no new count, as the changed definition already removed it.
    run = seen("run");
    torque = seen("torque");
    r = gw.request("DELETE", "/api/udts/instances?path=" + kInstance, token);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(eventually([&] {
        return watch.updated("speed", speed, wsGone) && watch.updated("run", run, wsGone) &&
               watch.updated("torque", torque, wsGone);
    })) << watch.client->out();
}
