// The real gateway's /ws/tags with a real WebSocket client.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kBin = ostrel::test::kestorBinary();
const std::string kClient = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_client.py";

struct Gateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;

    Gateway() {
        std::filesystem::create_directories(dir / "dist");
        std::ofstream(dir / "dist/index.html") << "<!doctype html>";
        // An older file would be migrated to the lenient origin check; this one enforces it.
        writeProjectFile(dir / "ostrel_project.json", port, 0, R"("tlsDisable": true, "originCheck": "enforce")");
        // No tag is public to clients that have not signed in.
        auto project = nlohmann::json::parse(std::ifstream(dir / "ostrel_project.json"));
        project["defaultTagAccess"] = "restricted";
        std::ofstream(dir / "ostrel_project.json") << project.dump();
        process = std::make_unique<Process>(
            std::vector<std::string>{kBin, "--data-dir", dir.path(), "--web-dist", dir / "dist"},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""}});
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
    }
    std::string url(const std::string& query) const {
        return "ws://127.0.0.1:" + std::to_string(port) + "/ws/tags" + query;
    }
};

struct Exchange {
    std::vector<json> frames;
    std::optional<std::pair<int, std::string>> close;
};

Exchange parse(const std::string& out) {
    Exchange ex;
    const auto j = json::parse(out.substr(out.find("{\"frames\"")));
    for (const auto& f : j["frames"]) ex.frames.push_back(json::parse(f.get<std::string>()));
    if (!j["close"].is_null()) ex.close = {j["close"][0].get<int>(), j["close"][1].get<std::string>()};
    return ex;
}

Exchange talk(const Gateway& gw, const std::string& query, const std::vector<std::string>& messages,
              const std::string& origin = "", double quietSeconds = 1.0) {
    Process client({"/usr/bin/python3", kClient, gw.url(query), origin, json(messages).dump(),
                    std::to_string(quietSeconds)});
    EXPECT_EQ(client.wait(std::chrono::seconds(20)), 0) << client.err();
    return parse(client.out());
}

}  // namespace

TEST(WsProcess, RefusedHandshakesSendTheirErrorAndClose1000) {
    Gateway gw;
    auto ex = talk(gw, "?protocol=2", {});
    ASSERT_EQ(ex.frames.size(), 1u);
    EXPECT_EQ(ex.frames[0]["reason"], "protocol_mismatch");
    EXPECT_EQ(ex.frames[0]["protocol"], 1);
    EXPECT_EQ(ex.close, (std::pair<int, std::string>{1000, ""}));

    ex = talk(gw, "?protocol=1", {}, "https://evil.example");
    ASSERT_EQ(ex.frames.size(), 1u);
    EXPECT_EQ(ex.frames[0]["reason"], "origin_refused");
    EXPECT_EQ(ex.close, (std::pair<int, std::string>{1000, ""}));

    ex = talk(gw, "?protocol=1&token=not-a-token", {});
    ASSERT_EQ(ex.frames.size(), 1u);
    EXPECT_EQ(ex.frames[0]["reason"], "token_invalid");
    EXPECT_EQ(ex.close, (std::pair<int, std::string>{1000, ""}));
    // The token in the query never reaches the log.
    EXPECT_EQ(gw.process->out().find("not-a-token"), std::string::npos);
    EXPECT_EQ(gw.process->err().find("not-a-token"), std::string::npos);
}

TEST(WsProcess, MessagesPingUnknownSubscribeAndInvalidJson) {
    Gateway gw;
    const std::string origin = "http://127.0.0.1:" + std::to_string(gw.port);
    auto ex = talk(gw, "?protocol=1&sessionId=tab-1",
                   {R"({"type":"ping","t":17})", R"({"type":"nope"})",
                    R"({"type":"subscribe","id":"a","path":"[DEFAULT]Secret"})", "{"},
                   origin);
    ASSERT_EQ(ex.frames.size(), 4u);
    EXPECT_EQ(ex.frames[0], (json{{"type", "pong"}, {"t", 17}}));
    EXPECT_EQ(ex.frames[1]["reason"], "Unknown message type: nope");
    EXPECT_EQ(ex.frames[2]["code"], "authentication_required");
    EXPECT_EQ(ex.frames[3]["reason"], "Invalid JSON");
    EXPECT_EQ(ex.close, (std::pair<int, std::string>{1000, ""}));

    // Without a signed-in administrator the session list stays closed.
    EXPECT_EQ(httpRequest("http://127.0.0.1:" + std::to_string(gw.port) + "/api/sessions").status, 401);
}

TEST(WsProcess, ShutdownClosesWith1001) {
    Gateway gw;
    Process client({"/usr/bin/python3", kClient, gw.url("?protocol=1"), "", R"(["{\"type\":\"ping\"}"])", "15"});
    // The pong means the connection is admitted.
    ASSERT_TRUE(client.waitForOutput("connected", std::chrono::seconds(10))) << client.err();
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0);
    ASSERT_EQ(client.wait(std::chrono::seconds(20)), 0) << client.err();
    const auto ex = parse(client.out());
    ASSERT_EQ(ex.frames.size(), 1u);
    EXPECT_EQ(ex.close, (std::pair<int, std::string>{1001, "Kestor is shutting down"}));
}
