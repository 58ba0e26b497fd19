// The real gateway with a Modbus TCP device against a real Modbus server.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "ModbusServer.h"
#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kBin = ostrel::test::kestorBinary();
const std::string kClient = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_client.py";

struct DeviceGateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;
    std::string token;
    mutable std::string lastFrames;  // shown when a condition never held

    DeviceGateway(const json& devices, const json& tags) {
        const json doc = {
            {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
            {"deviceConnections", devices},
            {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
        };
        std::ofstream(dir / "ostrel_project.json") << doc.dump(2);
        process = std::make_unique<Process>(
            std::vector<std::string>{kBin, "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        signIn();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    HttpReply post(const std::string& path, const json& body, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-d", body.dump()};
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(url(path), args);
    }

    void signIn() {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        auto r = post("/api/commissioning/admin", {{"username", "admin"}, {"password", "correct horse"}},
                      {"-H", "X-Ostrel-Commissioning-Token: " + firstBoot});
        ASSERT_EQ(r.status, 201) << r.body;
        r = post("/api/auth/login", {{"username", "admin"}, {"password", "correct horse"}});
        ASSERT_EQ(r.status, 200) << r.body;
        token = json::parse(r.body)["token"].get<std::string>();
    }

    // The newest tagUpdate of each path, from a short subscription.
    std::map<std::string, json> snapshot(const std::vector<std::string>& paths) const {
        std::vector<std::string> messages;
        for (std::size_t i = 0; i < paths.size(); ++i)
            messages.push_back(json{{"type", "subscribe"}, {"id", "s" + std::to_string(i)}, {"path", paths[i]}}.dump());
        Process client({"/usr/bin/python3", kClient,
                        "ws://127.0.0.1:" + std::to_string(port) + "/ws/tags?protocol=1&token=" + token, "",
                        json(messages).dump(), "0.5"});
        EXPECT_EQ(client.wait(std::chrono::seconds(20)), 0) << client.err();
        std::map<std::string, json> latest;
        const std::string out = client.out();
        lastFrames = out + client.err();
        const auto start = out.find("{\"frames\"");
        if (start == std::string::npos) return latest;
        const json reply = json::parse(out.substr(start));
        for (const auto& f : reply["frames"]) {
            const json frame = json::parse(f.get<std::string>());
            if (frame["type"] == "tagUpdate") latest[frame["path"].get<std::string>()] = frame;
        }
        return latest;
    }

    // Polls the subscription until the condition holds over its snapshot.
    bool eventually(const std::vector<std::string>& paths, const std::function<bool(std::map<std::string, json>&)>& ok,
                    std::chrono::seconds limit = std::chrono::seconds(15)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto s = snapshot(paths);
            if (ok(s)) return true;
        }
        return false;
    }
};

const std::string kLevel = "[DEFAULT]Tank/Level";
const std::string kValve = "[DEFAULT]Tank/Valve";
const std::string kConnected = "[SYSTEM]Devices/tank/Connected";
const std::string kLastError = "[SYSTEM]Devices/tank/LastError";

}  // namespace

TEST(DevicesProcess, AModbusDeviceFeedsTagsSurvivesItsServerAndStopsInSafeState) {
    ModbusServer server({{{"area", "hr"}, {"offset", 10}, {"type", "float32"}, {"value", 21.5}},
                         {{"area", "hr"}, {"offset", 20}, {"type", "int16"}, {"value", 7}}});
    ASSERT_TRUE(server.running());
    const json devices = json::array({
        {{"name", "tank"}, {"driver", "modbus-tcp"}, {"endpoint", server.endpoint()}, {"pollRateMs", 50},
         {"reconnectDelayMs", 100}, {"timeoutMs", 300}},
        // Malformed entries are refused one by one; the good device still runs.
        {{"name", "broken"}, {"driver", "modbus-tcp"}, {"endpoint", server.endpoint()}, {"pollRateMs", "fast"}},
        {{"name", 7}, {"driver", "modbus-tcp"}, {"security", {{"password", "pw"}}}},
        42,
    });
    const json tags = json::array({
        {{"path", "Tank/Level"}, {"type", "device"}, {"device", "tank"}, {"address", "HR10:float32"},
         {"dataType", "double"}},
        {{"path", "Tank/Valve"}, {"type", "device"}, {"device", "tank"}, {"address", "HR20:int16"},
         {"dataType", "int"}, {"safeState", 3}},
    });
    DeviceGateway gw(devices, tags);
    ASSERT_FALSE(gw.token.empty());
    EXPECT_TRUE(gw.process->waitForOutput("[DeviceConnectionManager] Device 'broken': "));

    const std::vector<std::string> paths{kLevel, kValve, kConnected, kLastError};
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kLevel]["value"] == 21.5 && s[kLevel]["quality"] == "Good" && s[kValve]["value"] == 7 &&
               s[kConnected]["value"] == true;
    })) << gw.lastFrames;

    server.stop();
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kConnected]["value"] == false && s[kLastError]["value"].is_string() &&
               !s[kLastError]["value"].template get<std::string>().empty();
    })) << gw.lastFrames;
    EXPECT_TRUE(gw.process->waitForOutput("[PolledDeviceConnection] Device 'tank': connect attempt failed"));

    server.start();
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(gw.eventually(paths, [](auto& s) {
        return s[kConnected]["value"] == true && s[kLevel]["value"] == 21.5 && s[kLevel]["quality"] == "Good";
    })) << gw.lastFrames;

    // At shutdown the output goes to its safe state on the device itself, before the link closes.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0) << gw.lastFrames;
    ReferenceClient peer(server.port());
    ASSERT_TRUE(peer.connected());
    EXPECT_EQ(peer.holding(20, 1), std::vector<std::uint16_t>{3});
    EXPECT_NE(gw.process->out().find("[DeviceConnectionManager] Disconnecting 1 device(s) for shutdown."),
              std::string::npos);
}
