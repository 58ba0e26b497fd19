// Live data over the real gateway's /ws/tags: signed-in subscriptions fed by
// the tag engine through the saved bindings' chains, and the connection
// security that follows sign-out, expiry and session termination.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/Eventually.h"
#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kBin = ostrel::test::kestorBinary();
const std::string kWatch = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_watch.py";
const std::string kClient = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_client.py";
const std::string kJwtSecret(64, 'k');
const std::string kPassword = "correct horse";

// Binding keys of the saved screen below (no project name, screen "Main").
const std::string kLevelKey = std::string("\x1f") + "Main" + "\x1f" + "w1.text";
const std::string kBeatKey = std::string("\x1f") + "Main" + "\x1f" + "w1.beat";


struct Gateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;

    Gateway() {
        json project = json::parse(R"({
            "defaultTagAccess": "restricted",
            "providers": [{"name": "Plant", "tags": [{"path": "Level", "dataType": "double", "initialValue": 21.5}]}],
            "screens": [{"name": "Main", "widgets": [{"id": "w1", "bindings": {
                "text": {"type": "tag", "transforms": [{"type": "expression", "expression": "value * 2"},
                                                       {"type": "format", "pattern": "0.0"}]},
                "beat": {"type": "tag", "transforms": [{"type": "expression", "expression": "value * 10"}]}}}]}]})");
        project["kestor"] = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true},
                              {"originCheck", "enforce"}, {"maxSubscriptionsPerClient", 3}};
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        process = std::make_unique<Process>(std::vector<std::string>{kBin, "--data-dir", dir.path()},
                                            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""},
                                                                               {"OSTREL_PROJECT", ""},
                                                                               {"OSTREL_WEB_DIST", ""},
                                                                               {"OSTREL_JWT_SECRET", kJwtSecret}});
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
    }

    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string ws(const std::string& query) const {
        return "ws://127.0.0.1:" + std::to_string(port) + "/ws/tags" + query;
    }
    HttpReply request(const std::string& method, const std::string& path, const std::string& token = {},
                      const json& body = nullptr, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"-X", method};
        if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        if (!body.is_null()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body.dump()});
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(http(path), args);
    }

    std::string firstBootToken() const {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line;
        const std::regex hex("^    ([0-9a-f]{64})$");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, hex)) return m[1];
        return {};
    }
    // Commissions "admin" once; answers a fresh sign-in (token and refresh token).
    json signIn() {
        if (!commissioned) {
            const auto r = request("POST", "/api/commissioning/admin", {},
                                   {{"username", "admin"}, {"password", kPassword}},
                                   {"-H", "X-Ostrel-Commissioning-Token: " + firstBootToken()});
            EXPECT_EQ(r.status, 201) << r.body;
            commissioned = true;
        }
        const auto r = request("POST", "/api/auth/login", {}, {{"username", "admin"}, {"password", kPassword}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    bool commissioned = false;
};

// A token like `token` whose expiry is `exp` (seconds since 1970), signed with the gateway's secret.
std::string withExpiry(const std::string& token, std::int64_t exp) {
    const std::string script = R"(
import base64, hashlib, hmac, json, sys
token, secret, exp = sys.argv[1], sys.argv[2], int(sys.argv[3])
head, body, _ = token.split('.')
claims = json.loads(base64.urlsafe_b64decode(body + '=' * (-len(body) % 4)))
claims['exp'] = exp
enc = lambda b: base64.urlsafe_b64encode(b).rstrip(b'=').decode()
payload = enc(json.dumps(claims, separators=(',', ':')).encode())
sig = hmac.new(secret.encode(), (head + '.' + payload).encode(), hashlib.sha256).digest()
print(head + '.' + payload + '.' + enc(sig))
)";
    auto r = runProcess({"/usr/bin/python3", "-c", script, token, kJwtSecret, std::to_string(exp)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One watched connection: frames as they arrive, and the close once it came.
struct Watch {
    std::unique_ptr<Process> client;

    Watch(const Gateway& gw, const std::string& query, const json& messages, double seconds = 18) {
        client = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", kWatch, gw.ws(query), "", messages.dump(), std::to_string(seconds)});
    }
    std::vector<json> frames() const {
        std::vector<json> out;
        std::istringstream in(client->out());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("frame ")) out.push_back(json::parse(line.substr(6)));
        return out;
    }
    std::vector<json> framesFor(const std::string& id) const {
        std::vector<json> out;
        for (auto& f : frames())
            if (f.value("id", "") == id) out.push_back(f);
        return out;
    }
    std::optional<std::string> close() const {
        const std::string out = client->out();
        const auto at = out.find("close ");
        if (at == std::string::npos) return std::nullopt;
        return out.substr(at + 6, out.find('\n', at) - at - 6);
    }
    bool has(const std::function<bool(const json&)>& test) const {
        for (const auto& f : frames())
            if (test(f)) return true;
        return false;
    }
};

json subscribe(const std::string& id, const std::string& path, const std::string& bindingKey = {}) {
    json m = {{"type", "subscribe"}, {"id", id}, {"path", path}};
    if (!bindingKey.empty()) m["bindingKey"] = bindingKey;
    return m.dump();
}

}  // namespace

TEST(WsLiveProcess, SignedInSubscriptionsGetMetaThenValuesThroughTheSavedChain) {
    Gateway gw;
    const std::string token = gw.signIn()["token"];

    // Nothing is public to anonymous clients: the tag exists, the answer is the same.
    {
        Process anon({"/usr/bin/python3", kClient, gw.ws("?protocol=1"), "",
                      json::array({subscribe("a", "[Plant]Level", kLevelKey)}).dump(), "0.5"});
        ASSERT_EQ(anon.wait(std::chrono::seconds(20)), 0) << anon.err();
        const auto out = json::parse(anon.out().substr(anon.out().find("{\"frames\"")));
        ASSERT_EQ(out["frames"].size(), 1u) << out.dump();
        const auto frame = json::parse(out["frames"][0].get<std::string>());
        EXPECT_EQ(frame["code"], "authentication_required");
        EXPECT_EQ(frame["id"], "a");
    }

    Watch watch(gw, "?protocol=1&token=" + token,
                json::array({subscribe("lvl", "[Plant]Level", kLevelKey), subscribe("raw", "[Plant]Level"),
                             subscribe("hb", "[SYSTEM]Heartbeat", kBeatKey), subscribe("over", "[SYSTEM]Status"),
                             json{{"type", "evalTransform"}, {"reqId", "r1"}, {"key", kLevelKey}, {"value", 4}}.dump()}));
    // The heartbeat is written through the tag manager once a second: two
    // updates after the first value show the live feed.
    ASSERT_TRUE(eventually([&] { return watch.framesFor("hb").size() >= 4; }, std::chrono::seconds(60)))
        << watch.client->out() << watch.client->err() << gw.process->out();

    const auto level = watch.framesFor("lvl");
    ASSERT_GE(level.size(), 2u);
    EXPECT_EQ(level[0]["type"], "tagMeta");
    EXPECT_TRUE(level[0]["members"].is_object());
    EXPECT_EQ(level[1]["type"], "tagUpdate");
    EXPECT_EQ(level[1]["value"], "43.0");  // 21.5 * 2, formatted
    EXPECT_EQ(level[1]["quality"], "Good");
    EXPECT_FALSE(level[1].contains("transformError"));

    // The project's cap and the saved chain reach the server.
    const auto over = watch.framesFor("over");
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0]["code"], "subscription_limit_reached");
    EXPECT_TRUE(watch.has([](const json& f) {
        return f["type"] == "transformResult" && f["reqId"] == "r1" && f["value"] == "8.0";
    })) << watch.client->out();

    const auto raw = watch.framesFor("raw");
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[0]["type"], "tagMeta");
    EXPECT_EQ(raw[1]["value"], 21.5);

    const auto beat = watch.framesFor("hb");
    EXPECT_EQ(beat[0]["type"], "tagMeta");
    std::set<double> values;
    for (std::size_t i = 1; i < beat.size(); ++i) {
        ASSERT_EQ(beat[i]["type"], "tagUpdate") << beat[i].dump();
        const double v = beat[i]["value"].get<double>();
        EXPECT_EQ(std::fmod(v, 10.0), 0.0) << beat[i].dump();
        values.insert(v);
    }
    EXPECT_GE(values.size(), 2u) << "the heartbeat did not move";
    EXPECT_FALSE(watch.close());

    // Stopping with live subscriptions and updates in flight ends cleanly.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(15)), 0) << gw.process->err();
    ASSERT_TRUE(eventually([&] { return watch.close().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*watch.close(), "1001 Kestor is shutting down");
}

TEST(WsLiveProcess, SignOutClosesOnlyThatTokensConnectionWithTokenRevoked) {
    Gateway gw;
    const json first = gw.signIn();
    const json second = gw.signIn();
    Watch leaving(gw, "?protocol=1&token=" + first["token"].get<std::string>(),
                  json::array({subscribe("hb", "[SYSTEM]Heartbeat")}));
    Watch staying(gw, "?protocol=1&token=" + second["token"].get<std::string>(),
                  json::array({subscribe("hb", "[SYSTEM]Heartbeat")}));
    ASSERT_TRUE(eventually([&] { return !leaving.framesFor("hb").empty() && !staying.framesFor("hb").empty(); }))
        << leaving.client->out() << staying.client->out();

    const auto r = gw.request("POST", "/api/auth/logout", first["token"], {{"refreshToken", first["refreshToken"]}});
    ASSERT_EQ(r.status, 204) << r.body;
    ASSERT_TRUE(eventually([&] { return leaving.close().has_value(); }, std::chrono::seconds(60)))
        << leaving.client->out();
    EXPECT_EQ(*leaving.close(), "1000 ");
    // A heartbeat update may still slip in between the error and the close.
    EXPECT_TRUE(leaving.has([](const json& f) { return f == json{{"type", "error"}, {"reason", "token_revoked"}}; }))
        << leaving.client->out();

    // The other sign-in of the same user keeps its connection and its updates.
    const std::size_t seen = staying.framesFor("hb").size();
    ASSERT_TRUE(eventually([&] { return staying.framesFor("hb").size() > seen; }, std::chrono::seconds(60)));
    EXPECT_FALSE(staying.close());
}

TEST(WsLiveProcess, ExpiredTokensAreRefusedAtTheHandshakeAndOnReauth) {
    Gateway gw;
    const std::string token = gw.signIn()["token"];

    Process stale({"/usr/bin/python3", kClient, gw.ws("?protocol=1&token=" + withExpiry(token, nowSeconds() - 5)), "",
                   "[]", "1"});
    ASSERT_EQ(stale.wait(std::chrono::seconds(20)), 0) << stale.err();
    const auto out = json::parse(stale.out().substr(stale.out().find("{\"frames\"")));
    ASSERT_EQ(out["frames"].size(), 1u) << out.dump();
    EXPECT_EQ(json::parse(out["frames"][0].get<std::string>())["reason"], "token_invalid");
    EXPECT_EQ(out["close"], json::array({1000, ""}));

    // Admitted while valid; once it has run out, presenting it again ends the connection.
    // Long enough for a slow client start on a loaded machine to still be admitted.
    const std::int64_t exp = nowSeconds() + 6;
    const std::string shortLived = withExpiry(token, exp);
    const json reauth = {{"type", "auth"}, {"token", shortLived}};
    Watch watch(gw, "?protocol=1&token=" + shortLived,
                json::array({subscribe("lvl", "[Plant]Level"), json{{"at", 8.5}, {"text", reauth.dump()}}}));
    ASSERT_TRUE(eventually([&] { return watch.framesFor("lvl").size() >= 2; })) << watch.client->out();
    EXPECT_EQ(watch.framesFor("lvl")[1]["value"], 21.5);
    ASSERT_TRUE(eventually([&] { return watch.close().has_value(); }, std::chrono::seconds(60)))
        << watch.client->out();
    EXPECT_GT(nowSeconds(), exp);
    EXPECT_EQ(*watch.close(), "1000 ");
    EXPECT_TRUE(watch.has([](const json& f) { return f["type"] == "authFailed"; })) << watch.client->out();
    EXPECT_EQ(watch.frames().back()["reason"], "token_invalid");
}

TEST(WsLiveProcess, SessionsAreListedAndTerminatingOneClosesItsSockets) {
    Gateway gw;
    const std::string token = gw.signIn()["token"];
    Watch watch(gw, "?protocol=1&sessionId=tab-7&client=oculan&token=" + token,
                json::array({subscribe("lvl", "[Plant]Level")}));
    ASSERT_TRUE(eventually([&] { return watch.framesFor("lvl").size() >= 2; })) << watch.client->out();

    EXPECT_EQ(gw.request("GET", "/api/sessions").status, 401);
    auto r = gw.request("GET", "/api/sessions", token);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto sessions = json::parse(r.body)["sessions"];
    ASSERT_EQ(sessions.size(), 1u) << r.body;
    EXPECT_EQ(sessions[0]["id"], "tab-7");
    EXPECT_EQ(sessions[0]["username"], "admin");
    EXPECT_EQ(sessions[0]["client"], "oculan");
    EXPECT_EQ(sessions[0]["connections"], 1);
    EXPECT_EQ(sessions[0]["remoteAddress"], "127.0.0.1");

    EXPECT_EQ(gw.request("DELETE", "/api/sessions/tab-7").status, 401);
    r = gw.request("DELETE", "/api/sessions/tab-7", token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body), (json{{"terminated", true}, {"id", "tab-7"}}));
    ASSERT_TRUE(eventually([&] { return watch.close().has_value(); }, std::chrono::seconds(60))) << watch.client->out();
    EXPECT_EQ(*watch.close(), "1000 ");
    EXPECT_EQ(watch.frames().back(), (json{{"type", "error"}, {"reason", "session_terminated"}}));

    EXPECT_EQ(gw.request("DELETE", "/api/sessions/tab-7", token).status, 404);
    ASSERT_TRUE(eventually([&] {
        const auto list = gw.request("GET", "/api/sessions", token);
        return list.status == 200 && json::parse(list.body)["sessions"].empty();
    }));
    EXPECT_TRUE(gw.process->waitForOutput("[WebSocketServer] Session 'tab-7' terminated by 'admin'"));
}

// The provider is configured as "Plant": its changes reach subscribers however they wrote its name.
TEST(WsLiveProcess, ChangesOfAProviderNotNamedInCapitalsReachItsSubscribers) {
    Gateway gw;
    const std::string token = gw.signIn()["token"];
    Watch watch(gw, "?protocol=1&token=" + token,
                json::array({subscribe("a", "[Plant]Level"), subscribe("b", "[plant]Level"), subscribe("c", "[PLANT]Level")}));
    const auto got = [&](double value) {
        for (const char* id : {"a", "b", "c"})
            if (!watch.has([&](const json& f) { return f["id"] == id && f["type"] == "tagUpdate" && f["value"] == value; }))
                return false;
        return true;
    };
    ASSERT_TRUE(eventually([&] { return got(21.5); })) << watch.client->out();
    const auto w = gw.request("POST", "/api/tags/%5BPlant%5DLevel", token, {{"value", 3.5}});
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_TRUE(eventually([&] { return got(3.5); })) << watch.client->out();
}

// A role that loses RuntimeAccess hears nothing more of the tags it may no longer read, from the
// moment the change is answered, not only once a later pass drops its subscriptions; it is then
// told, and its connection stays open.
TEST(WsLiveProcess, ARoleThatLosesRuntimeAccessGetsNoPrivateValueAfterTheChange) {
    Gateway gw;
    const std::string admin = gw.signIn()["token"];
    auto r = gw.request("POST", "/api/config/roles", admin, {{"name", "Watch"}, {"capabilities", {"RuntimeAccess"}}});
    ASSERT_TRUE(r.status == 200 || r.status == 201) << r.body;
    r = gw.request("POST", "/api/config/users", admin,
                   {{"username", "watcher"}, {"password", kPassword}, {"role", "Watch"}});
    ASSERT_TRUE(r.status == 200 || r.status == 201) << r.body;
    r = gw.request("POST", "/api/auth/login", {}, {{"username", "watcher"}, {"password", kPassword}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = json::parse(r.body)["token"];
    const auto write = [&](double value) {
        const auto w = gw.request("POST", "/api/tags/%5BPlant%5DLevel", admin, {{"value", value}});
        ASSERT_EQ(w.status, 200) << w.body;
    };
    const auto sawValue = [](const Watch& watch, double value) {
        return watch.has([value](const json& f) {
            return f["type"] == "tagUpdate" && f["id"] == "lvl" && f["value"].is_number() && f["value"] == value;
        });
    };

    // Level is not public: only RuntimeAccess lets it through.
    Watch watch(gw, "?protocol=1&token=" + token, json::array({subscribe("lvl", "[Plant]Level")}), 150);
    ASSERT_TRUE(eventually([&] { return sawValue(watch, 21.5); })) << watch.client->out() << gw.process->out();
    write(1.25);
    ASSERT_TRUE(eventually([&] { return sawValue(watch, 1.25); })) << watch.client->out();

    r = gw.request("PUT", "/api/config/roles/Watch", admin, {{"capabilities", {"HistoryRead"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    write(777.5);
    ASSERT_TRUE(eventually(
        [&] {
            return watch.has([](const json& f) { return f["type"] == "error" && f["code"] == "forbidden" && f["id"] == "lvl"; });
        },
        std::chrono::seconds(120)))
        << watch.client->out();
    EXPECT_FALSE(sawValue(watch, 777.5)) << watch.client->out();
    EXPECT_FALSE(watch.close());
}
