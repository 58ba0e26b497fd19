// The /ws/tags protocol handled in-process against a real tag manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <json/json.h>
#include <nlohmann/json.hpp>

#include "core/AlarmRecord.h"
#include "core/EventBus.h"
#include "core/IAlarmManager.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "scriptdefs/IScriptEngine.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "tagapi/TagAccessPolicy.h"
#include "websocket/WebSocketServer.h"

using namespace ostrel::api;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;

namespace {

struct FakeConnection : IWsConnection {
    mutable std::mutex m;
    std::condition_variable sent;
    std::vector<std::string> frames;
    std::optional<std::pair<int, std::string>> closed;

    void sendText(const std::string& text) override {
        {
            std::lock_guard l(m);
            if (!closed) frames.push_back(text);
        }
        sent.notify_all();
    }
    // Whether a frame `holds` arrives within the deadline, for a test that cannot wait for the server to be idle.
    bool waitForFrame(const std::function<bool(const std::string&)>& holds, std::chrono::seconds deadline) {
        std::unique_lock l(m);
        return sent.wait_for(l, deadline, [&] { return std::any_of(frames.begin(), frames.end(), holds); });
    }
    void close(int code, const std::string& reason) override {
        std::lock_guard l(m);
        if (!closed) closed = {code, reason};
    }
    bool connected() const override {
        std::lock_guard l(m);
        return !closed;
    }
    std::vector<Json::Value> messages() const {
        std::lock_guard l(m);
        std::vector<Json::Value> out;
        for (const auto& f : frames) {
            Json::Value v;
            Json::Reader().parse(f, v);
            out.push_back(v);
        }
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& v : messages()) out.push_back(v["type"].asString());
        return out;
    }
    Json::Value last() const { return messages().back(); }
    void clear() {
        std::lock_guard l(m);
        frames.clear();
    }
};

// Tokens are "user:role:expiry"; roles "admin" hold everything, "viewer" nothing,
// and neither does a user named in `demoted`; one named in `notDesigners` holds
// everything but DesignerAccess.
struct FakeVerifier : ITokenVerifier {
    std::set<std::string> revoked;
    std::set<std::string> demoted;
    std::set<std::string> notDesigners;
    // Runs once, at the next question about a right.
    mutable std::function<void()> onNextCheck;
    // Runs at every question about a right, on the thread that asks, with whose right it is; set
    // before any is asked.
    std::function<void(const TokenClaims&)> onEveryCheck;
    // Runs after each token is checked, before its answer is given.
    mutable std::function<void(const std::string&)> afterVerify;
    std::atomic<std::uint64_t> generation{0};
    std::optional<TokenClaims> verifyToken(const std::string& token) const override {
        const auto a = token.find(':');
        const auto b = token.rfind(':');
        if (a == std::string::npos || a == b) return std::nullopt;
        TokenClaims c;
        c.username = token.substr(0, a);
        c.role = token.substr(a + 1, b - a - 1);
        c.expiresAt = std::stoll(token.substr(b + 1));
        c.tokenId = token;
        const bool accepted = !revoked.contains(token);
        if (afterVerify) afterVerify(token);
        if (!accepted) return std::nullopt;
        return c;
    }
    bool hasCapability(const TokenClaims& claims, Capability capability) const override {
        if (auto hook = std::exchange(onNextCheck, nullptr)) hook();
        if (onEveryCheck) onEveryCheck(claims);
        if (capability == Capability::DesignerAccess && notDesigners.contains(claims.username)) return false;
        return claims.role == "admin" && !demoted.contains(claims.username);
    }
    bool isTokenRevoked(const TokenClaims& claims) const override { return revoked.contains(claims.tokenId); }
    std::uint64_t revocationGeneration() const override { return generation.load(); }
};

constexpr ostrel::core::Ticks kNow = 1'700'000'000'000'0000;

// A provider that runs a hook while the tags are listed, as browse does.
struct ListingHook : ostrel::core::InternalProvider {
    using InternalProvider::InternalProvider;
    std::function<void()> onList;
    std::vector<std::pair<std::string, ostrel::core::TagSample>> listTags() override {
        if (onList) onList();
        return InternalProvider::listTags();
    }
};

// Holds every script step until the test answers it, as a busy script engine would.
struct PausedScripts : ostrel::scripting::IScriptEngine {
    std::mutex m;
    std::vector<BodyCompletion> waiting;
    void evaluateFunctionBody(const std::string&, const std::string&, BodyCompletion completion,
                              const ostrel::scripting::ScriptCaller&, const std::string&) override {
        std::lock_guard l(m);
        waiting.push_back(std::move(completion));
    }
    void postUserWork(std::function<void()> work, const ostrel::scripting::ScriptCaller&) override { work(); }
    void queueProjectScripts(std::vector<ostrel::scripting::ProjectScriptSource>) override {}
    void requestSync(std::vector<ostrel::scripting::ScriptDefinition>) override {}
    bool hasProjectModule(const std::string&) const override { return false; }
    void evaluateEventScript(const std::string&, const std::string&, const std::string&, EventCompletion completion,
                             const ostrel::scripting::ScriptCaller&, bool) override {
        completion(false, "script engine not running");
    }
    std::size_t pending() {
        std::lock_guard l(m);
        return waiting.size();
    }
    void answerAll(const std::string& json) {
        std::vector<BodyCompletion> taken;
        {
            std::lock_guard l(m);
            taken.swap(waiting);
        }
        for (auto& done : taken) done(json, true, "");
    }
};

// An alarm manager with no alarms: every summary counts nothing.
struct NoAlarms : ostrel::core::IAlarmManager {
    bool hasAlarmConfig(const std::string&) override { return false; }
    void evaluate(const std::string&, double) override {}
    bool suspendEvaluation(const std::string&, bool) override { return false; }
    void raisePlausibility(const std::string&, ostrel::core::AlarmPriority, const std::string&) override {}
    bool clearPlausibility(const std::string&, const std::string&) override { return false; }
};

struct Server : ::testing::Test {
    ostrel::test::TempDir dir;
    std::unique_ptr<ostrel::core::TagManager> tags;
    FakeVerifier verifier;
    ostrel::core::Ticks now = kNow;
    std::set<std::string> publicTags;
    std::unique_ptr<WebSocketServer> server;
    std::vector<std::string> audit;

    Server() {
        using namespace ostrel::core;
        auto bus = std::make_unique<EventBus>();
        auto provider = std::make_unique<InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
        provider->setChangeCallback([b = bus.get()](const TagChangeEvent& e) { b->publish(e); });
        tags = std::make_unique<TagManager>(std::move(provider), std::move(bus));
        tags->registerTagInProvider("DEFAULT", "Tank/Level", {TagValue(21.0), TagQuality::Good, kNow}, false, "");
        tags->registerTagInProvider("DEFAULT", "Open/Temp", {TagValue(5), TagQuality::Good, kNow}, false, "");
        publicTags = {"[DEFAULT]Open/Temp"};
        server = std::make_unique<WebSocketServer>(tags.get(), &verifier, [this] { return now; });
        server->setTagReadPolicy([this](const std::string& p) { return publicTags.contains(p); });
        server->setAuditSink([this](auto& user, auto&, auto& action, auto& target, auto&, auto&) {
            audit.push_back(user + " " + action + " " + target);
        });
        tags->subscribeAll([this](const TagChangeEvent& e) { server->onTagChange(e); });
    }
    ~Server() override { server.reset(); }

    std::shared_ptr<FakeConnection> connect(WsHandshake h = {}) {
        if (h.protocol.empty()) h.protocol = "1";
        if (h.peerIp.empty()) h.peerIp = "10.0.0.5";
        auto c = std::make_shared<FakeConnection>();
        server->handleNewConnection(c, h);
        server->waitIdle();  // replies reach the connection through its outbox
        return c;
    }
    static std::string tokenOf(const std::string& user, const std::string& role = "admin") {
        return user + ":" + role + ":" + std::to_string(kNow + 36'000'000'000);
    }
    std::shared_ptr<FakeConnection> signedIn(const std::string& user = "ann", const std::string& role = "admin") {
        WsHandshake h;
        h.token = tokenOf(user, role);
        return connect(h);
    }
    void send(const std::shared_ptr<FakeConnection>& c, const std::string& text) {
        server->handleMessage(c, text);
        server->waitIdle();
    }
    void write(const std::string& path, TagValue v) {
        tags->writeTag(path, {std::move(v), TagQuality::Good, kNow + 1});
        server->waitIdle();
    }
    // Closes `leaving` on a thread of its own: whether the close ends while another question is held.
    bool closesMeanwhile(const std::shared_ptr<FakeConnection>& leaving) {
        auto closing = std::async(std::launch::async, [&] { server->handleConnectionClosed(leaving.get()); });
        return closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    // Writes Pump/Runs and says whether the watcher's "w" is told the value, with no wait for the
    // server to be idle: while a question is held, idle never comes.
    bool updateReaches(FakeConnection& watcher, int v) {
        tags->writeTag("[DEFAULT]Pump/Runs", {TagValue(v), TagQuality::Good, kNow + 1});
        return watcher.waitForFrame(
            [v](const std::string& frame) {
                Json::Value m;
                return Json::Reader().parse(frame, m) && m["type"].asString() == "tagUpdate" &&
                       m["id"].asString() == "w" && m["value"].asInt() == v;
            },
            std::chrono::seconds(20));
    }
};

}  // namespace

TEST_F(Server, HandshakeRefusalsSendTheirErrorAndClose) {
    WsHandshake h;
    h.protocol = "2";
    auto c = connect(h);
    ASSERT_TRUE(c->closed);
    EXPECT_EQ(c->closed->first, 1000);
    EXPECT_EQ(c->last()["reason"].asString(), "protocol_mismatch");
    EXPECT_EQ(c->last()["protocol"].asInt(), 1);

    h = {};
    h.origin = "https://evil.example";
    h.host = "gw.local";
    c = connect(h);
    ASSERT_TRUE(c->closed);
    EXPECT_EQ(c->last()["reason"].asString(), "origin_refused");
    EXPECT_EQ(server->originWarnings().size(), 1u);

    h = {};
    h.token = "garbage";
    c = connect(h);
    ASSERT_TRUE(c->closed);
    EXPECT_EQ(c->closed->first, 1000);
    EXPECT_EQ(c->last()["reason"].asString(), "token_invalid");
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_TRUE(server->listClientSessions().empty());

    h = {};
    h.origin = "https://gw.local";
    h.host = "gw.local";
    c = connect(h);
    EXPECT_FALSE(c->closed);
    EXPECT_TRUE(c->frames.empty());
    EXPECT_EQ(server->connectionCount(), 1u);
}

TEST_F(Server, DispatchPingJsonAndUnknownTypes) {
    auto c = connect();
    send(c, R"({"type":"ping","t":{"a":[1,2]}})");
    EXPECT_EQ(c->frames.back(), R"({"t":{"a":[1,2]},"type":"pong"})");
    send(c, R"({"type":"ping"})");
    EXPECT_EQ(c->frames.back(), R"({"type":"pong"})");
    c->clear();
    send(c, R"({"no":"type"})");
    send(c, R"({"type":5})");
    send(c, R"({"type":"subscribe","path":"[DEFAULT]Open/Temp"})");
    EXPECT_TRUE(c->frames.empty());
    send(c, R"({"type":"PING"})");
    EXPECT_EQ(c->last()["reason"].asString(), "Unknown message type: PING");
    EXPECT_FALSE(c->closed);
    send(c, R"({"type":"evalTransform","reqId":{}})");
    EXPECT_TRUE(c->last()["reason"].asString().starts_with("Request failed: ")) << c->frames.back();
    send(c, "{");
    EXPECT_EQ(c->last()["reason"].asString(), "Invalid JSON");
    ASSERT_TRUE(c->closed);
    EXPECT_EQ(c->closed->first, 1000);
}

TEST_F(Server, MessagesThatCannotBeReadEndTheConnectionWithoutEchoingThem) {
    std::string deep;
    for (int i = 0; i < 1001; ++i) deep += '[';
    for (int i = 0; i < 1001; ++i) deep += ']';
    const std::pair<std::string, std::string> cases[] = {
        {deep, "JSON nested too deeply"},
        {std::string(R"({"type":"subscribe","id":"a","path":"[DEFAULT])") + "\xff" + R"("})", "Invalid UTF-8"},
        // A lone surrogate escape would come back as bytes that are not UTF-8.
        {R"({"type":"subscribe","id":"a","path":"\udc00"})", "Invalid UTF-8"},
        {R"({"type":"nope\udc00x"})", "Invalid UTF-8"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(reason);
        auto c = connect();
        EXPECT_NO_THROW(send(c, text));
        ASSERT_EQ(c->frames.size(), 1u);
        EXPECT_EQ(c->last()["reason"].asString(), reason);
        ASSERT_TRUE(c->closed);
        EXPECT_EQ(c->closed->first, 1000);
    }
    // Nesting within the bound is read as usual.
    std::string nested = R"({"type":"ping","t":)";
    for (int i = 0; i < 100; ++i) nested += '[';
    for (int i = 0; i < 100; ++i) nested += ']';
    auto c = connect();
    send(c, nested + "}");
    EXPECT_EQ(c->last()["type"].asString(), "pong");
    EXPECT_FALSE(c->closed);
}

TEST_F(Server, SilentAnonymousConnectionsAreClosedAndStoredFieldsAreCapped) {
    WsHandshake h;
    h.project = std::string(10000, 'p');
    auto silent = connect(h);
    auto talking = connect();
    auto subscribed = connect();
    send(subscribed, R"({"type":"subscribe","id":"a","path":"[DEFAULT]Open/Temp"})");
    auto member = signedIn();
    ASSERT_EQ(server->listClientSessions().size(), 4u);
    for (const auto& s : server->listClientSessions()) EXPECT_LE(s.project.size(), 128u);

    now += 9 * 60 * 10'000'000LL;
    send(talking, R"({"type":"ping"})");
    now += 2 * 60 * 10'000'000LL;
    server->runExpirySweep();
    server->waitIdle();
    ASSERT_TRUE(silent->closed);
    EXPECT_EQ(silent->last()["reason"].asString(), "session_idle");
    EXPECT_FALSE(talking->closed);
    EXPECT_FALSE(subscribed->closed);
    EXPECT_FALSE(member->closed);
}

TEST_F(Server, SubscribeSendsMetaThenValueAndTransformedChanges) {
    auto c = signedIn();
    tags->setTagProperty("[DEFAULT]Tank/Level", "EngUnit", TagValue(std::string("m")));
    server->waitIdle();
    send(c, R"({"type":"subscribe","id":"s1","path":"[DEFAULT]Tank/Level",
               "transforms":[{"type":"expression","expression":"value * 2"}]})");
    ASSERT_EQ(c->types(), (std::vector<std::string>{"tagMeta", "tagUpdate"}));
    EXPECT_EQ(c->messages()[0]["members"]["EngUnit"].asString(), "m");
    EXPECT_EQ(c->last()["value"].asDouble(), 42.0);
    EXPECT_EQ(c->last()["quality"].asString(), "Good");
    EXPECT_EQ(c->last()["timestamp"].asInt64(), kNow / 10000);

    write("[DEFAULT]Tank/Level", TagValue(5.0));
    EXPECT_EQ(c->last()["id"].asString(), "s1");
    EXPECT_EQ(c->last()["value"].asDouble(), 10.0);

    // A second id on the same path gets its own copy; a member subscription gets no meta.
    send(c, R"({"type":"subscribe","id":"s2","path":"[DEFAULT]Tank/Level.EngUnit"})");
    EXPECT_EQ(c->last()["type"].asString(), "tagUpdate");
    EXPECT_EQ(c->last()["value"].asString(), "m");
    EXPECT_EQ(c->last()["path"].asString(), "[DEFAULT]Tank/Level");
    c->clear();
    write("[DEFAULT]Tank/Level", TagValue(6.0));
    ASSERT_EQ(c->messages().size(), 2u);

    // Unsubscribe stops the updates; a commanded write sends nothing.
    send(c, R"({"type":"unsubscribe_all"})");
    c->clear();
    write("[DEFAULT]Tank/Level", TagValue(7.0));
    EXPECT_TRUE(c->frames.empty());
}

TEST_F(Server, OneChangeIsWrittenOncePerChainWithEachSubscribersOwnId) {
    auto plain = signedIn();
    auto doubled = signedIn("bob");
    send(plain, R"({"type":"subscribe","id":"q\"1\u00e9","path":"[DEFAULT]Tank/Level"})");
    const std::string chain = R"(,"transforms":[{"type":"expression","expression":"value * 2"}]})";
    send(doubled, R"({"type":"subscribe","id":"d1","path":"[DEFAULT]Tank/Level")" + chain);
    send(doubled, R"({"type":"subscribe","id":"d2","path":"[DEFAULT]Tank/Level")" + chain);
    plain->clear();
    doubled->clear();
    write("[DEFAULT]Tank/Level", TagValue(4.0));
    const ChangeRecord change{"[DEFAULT]Tank/Level", 0, kNow + 1};
    EXPECT_EQ(plain->frames,
              std::vector<std::string>{buildTagUpdateMessage(change, "q\"1\u00e9", Json::Value(4.0), std::nullopt)});
    std::set<std::string> got(doubled->frames.begin(), doubled->frames.end());
    EXPECT_EQ(got, (std::set<std::string>{buildTagUpdateMessage(change, "d1", Json::Value(8), std::nullopt),
                                          buildTagUpdateMessage(change, "d2", Json::Value(8), std::nullopt)}));
}

// Every change runs the chains of all its subscriptions on the one notifier thread: a chain a
// client sends is bounded, and so is what one connection sends in all. A chain past a bound is
// refused as a subscription past the cap is, and nothing of it stays; one at the bound is taken.
TEST_F(Server, ATransformChainPastItsBoundsIsRefused) {
    auto chainOf = [](std::size_t n, const Json::Value& step) {
        Json::Value chain(Json::arrayValue);
        for (std::size_t i = 0; i < n; ++i) chain.append(step);
        return chain;
    };
    auto expression = [](std::size_t bytes) {
        Json::Value step(Json::objectValue);
        step["type"] = "expression";
        step["expression"] = "value" + std::string(bytes - 5, ' ');
        return step;
    };
    auto pattern = [](std::size_t bytes) {
        Json::Value step(Json::objectValue);
        step["type"] = "format";
        step["pattern"] = "#0" + std::string(bytes - 2, ' ');
        return step;
    };
    // A map of `rows` rows, each matching a text of `bytes` bytes, quotes included.
    auto map = [](std::size_t rows, std::size_t bytes = 4) {
        Json::Value step(Json::objectValue);
        step["type"] = "map";
        step["entries"] = Json::Value(Json::arrayValue);
        for (std::size_t i = 0; i < rows; ++i) {
            Json::Value row(Json::objectValue);
            row["from"] = "'" + std::string(bytes - 2, 'a') + "'";
            row["to"] = "x";
            step["entries"].append(row);
        }
        return step;
    };
    const Json::Value small = expression(5);
    const Json::Value longest = chainOf(64, expression(8 * 1024));
    const struct {
        const char* bound;
        std::vector<Json::Value> before;  // taken first, on the same connection
        Json::Value over;
        Json::Value at;
    } cases[] = {
        {"steps in a chain", {}, chainOf(65, small), chainOf(64, small)},
        {"entries in a map", {}, chainOf(1, map(1025)), chainOf(1, map(1024))},
        {"bytes in an expression", {}, chainOf(1, expression(8 * 1024 + 1)), chainOf(1, expression(8 * 1024))},
        {"bytes in a pattern", {}, chainOf(1, pattern(8 * 1024 + 1)), chainOf(1, pattern(8 * 1024))},
        {"bytes in a map row", {}, chainOf(1, map(1, 8 * 1024 + 1)), chainOf(1, map(1, 8 * 1024))},
        {"steps on a connection", std::vector<Json::Value>(312, chainOf(64, small)), chainOf(33, small),
         chainOf(32, small)},
        {"map entries on a connection", std::vector<Json::Value>(97, chainOf(1, map(1024))), chainOf(1, map(673)),
         chainOf(1, map(672))},
        {"step text on a connection", std::vector<Json::Value>(15, longest), chainOf(1, map(65, 8 * 1024)), longest},
    };
    auto subscribe = [&](const std::shared_ptr<FakeConnection>& c, const std::string& id, const Json::Value& chain) {
        Json::Value m(Json::objectValue);
        m["type"] = "subscribe";
        m["id"] = id;
        m["path"] = "[DEFAULT]Tank/Level";
        m["transforms"] = chain;
        send(c, writeCompactJson(m));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        auto client = signedIn();
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            subscribe(client, "b" + std::to_string(i), c.before[i]);
            ASSERT_EQ(client->last()["type"].asString(), "tagUpdate") << i;
        }
        client->clear();
        subscribe(client, "s", c.over);
        ASSERT_EQ(client->types(), std::vector<std::string>{"error"});
        EXPECT_EQ(client->last()["code"].asString(), "subscription_limit_reached");
        EXPECT_EQ(client->last()["id"].asString(), "s");
        write("[DEFAULT]Tank/Level", TagValue(3.0));
        for (const auto& m : client->messages())
            if (m["type"].asString() != "error") EXPECT_NE(m["id"].asString(), "s") << m["type"].asString();

        client->clear();
        subscribe(client, "s", c.at);
        ASSERT_EQ(client->types(), (std::vector<std::string>{"tagMeta", "tagUpdate"}));
        EXPECT_EQ(client->last()["id"].asString(), "s");
        server->handleConnectionClosed(client.get());
    }
}

// Any client allowed to subscribe, anonymous ones on a public tag too, may send expression steps;
// one of them can ask for minutes of work, which the subscribe and then every change of the tag
// would do while others wait. Its evaluation stops at the client's budget, answered as a failing
// step is, and another client's update is not held up. The same chain from a designer keeps no
// such budget, and the two are not given each other's result.
TEST_F(Server, ACostlyChainFromAClientStopsAtItsBudgetAndHoldsUpNoOtherClient) {
    const std::string term = R"(len(padLeft(repeat(\"x\",999999),1000000)))";
    std::string costly = term;
    while (costly.size() + 1 + term.size() <= 8 * 1024) costly += "+" + term;
    std::string chain = "[";
    for (int i = 0; i < 64; ++i)
        chain += std::string(i ? "," : "") + R"({"type":"expression","expression":")" + costly + "\"}";
    chain += "]";
    const std::string modest = R"([{"type":"expression","expression":")" + term + "+" + term + "+" + term + "\"}]";

    auto watcher = signedIn("wes");
    send(watcher, R"({"type":"subscribe","id":"w","path":"[DEFAULT]Open/Temp"})");
    auto designer = signedIn("dee");
    send(designer, R"({"type":"subscribe","id":"d","path":"[DEFAULT]Open/Temp","transforms":)" + modest + "}");
    auto anonymous = connect();
    auto subscribing = std::async(std::launch::async, [&] {
        server->handleMessage(anonymous, R"({"type":"subscribe","id":"c","path":"[DEFAULT]Open/Temp","transforms":)" +
                                             chain + "}");
        server->handleMessage(anonymous, R"({"type":"subscribe","id":"m","path":"[DEFAULT]Open/Temp","transforms":)" +
                                             modest + "}");
    });
    ASSERT_EQ(subscribing.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    tags->writeTag("[DEFAULT]Open/Temp", {TagValue(9), TagQuality::Good, kNow + 1});
    EXPECT_TRUE(watcher->waitForFrame(
        [](const std::string& frame) {
            Json::Value m;
            return Json::Reader().parse(frame, m) && m["id"].asString() == "w" && m["value"].asInt() == 9;
        },
        std::chrono::seconds(30)));
    server->waitIdle();

    std::map<std::string, std::vector<Json::Value>> updates;
    for (const auto& c : {anonymous, designer})
        for (const auto& m : c->messages())
            if (m["type"].asString() == "tagUpdate") updates[m["id"].asString()].push_back(m);
    for (const char* id : {"c", "m"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(updates[id].size(), 2u);  // the first value and the change
        for (const auto& m : updates[id]) {
            EXPECT_TRUE(m["value"].isNull());
            EXPECT_EQ(m["transformError"]["code"].asString(), "E_TRANSFORM");
            EXPECT_EQ(m["transformError"]["kind"].asString(), "expression");
        }
    }
    ASSERT_EQ(updates["d"].size(), 2u);
    for (const auto& m : updates["d"]) {
        EXPECT_EQ(m["value"].asInt(), 3000000);
        EXPECT_FALSE(m.isMember("transformError"));
    }
}

// Once stalled, holds every batch after the next one until released, like a
// client that stops reading.
struct StalledConnection : FakeConnection {
    std::mutex held;
    std::function<void()> taken;
    bool stalled = false;
    void stall() {
        std::lock_guard l(held);
        stalled = true;
    }
    void sendTexts(std::vector<std::string> texts, std::optional<WsClose> closeAfter,
                   std::function<void()> done) override {
        for (const auto& t : texts) sendText(t);
        if (closeAfter) close(closeAfter->code, closeAfter->reason);
        std::lock_guard l(held);
        if (stalled) taken = std::move(done);
        else done();
    }
    void release() {
        std::function<void()> done;
        {
            std::lock_guard l(held);
            stalled = false;
            done = std::move(taken);
        }
        if (done) done();
    }
};

TEST_F(Server, AStalledConnectionHoldsOnlyTheNewestValueOfEachSubscription) {
    auto slow = std::make_shared<StalledConnection>();
    WsHandshake h;
    h.protocol = "1";
    h.token = "ann:admin:" + std::to_string(kNow + 36'000'000'000);
    server->handleNewConnection(slow, h);
    auto fast = signedIn("bob");
    for (const auto& c : {std::static_pointer_cast<FakeConnection>(slow), fast}) {
        send(c, R"({"type":"subscribe","id":"a","path":"[DEFAULT]Tank/Level"})");
        send(c, R"({"type":"subscribe","id":"b","path":"[DEFAULT]Open/Temp"})");
        c->clear();
    }
    slow->stall();
    write("[DEFAULT]Tank/Level", TagValue(0.0));  // its batch is never taken
    ASSERT_EQ(slow->frames.size(), 1u);

    std::size_t most = 0;
    for (int i = 1; i <= 2000; ++i) {
        tags->writeTag("[DEFAULT]Tank/Level", {TagValue(static_cast<double>(i)), TagQuality::Good, kNow + 1});
        tags->writeTag("[DEFAULT]Open/Temp", {TagValue(i), TagQuality::Good, kNow + 1});
        most = std::max(most, server->queuedWork());
    }
    server->waitIdle();
    // One waiting change per tag and one waiting frame per subscription at most,
    // whatever the number of writes; afterwards only the stalled one's two wait.
    EXPECT_LE(most, 6u);
    EXPECT_EQ(server->queuedWork(), 2u);
    EXPECT_EQ(slow->frames.size(), 1u);
    EXPECT_EQ(fast->last()["value"].asInt(), 2000);

    slow->release();
    server->waitIdle();
    ASSERT_EQ(slow->frames.size(), 3u);
    std::map<std::string, double> newest;
    for (const auto& m : slow->messages()) newest[m["id"].asString()] = m["value"].asDouble();
    EXPECT_EQ(newest, (std::map<std::string, double>{{"a", 2000.0}, {"b", 2000.0}}));
    EXPECT_EQ(server->queuedWork(), 0u);
}

// Replies wait in the outbox like tag updates; a client that asks and never
// reads is ended once they pass the outbox's budget, and nothing more is kept.
TEST_F(Server, AClientThatDoesNotReadIsEndedOnceItsOutboxPassesItsBudget) {
    auto slow = std::make_shared<StalledConnection>();
    WsHandshake h;
    h.protocol = "1";
    server->handleNewConnection(slow, h);
    server->waitIdle();
    slow->stall();
    LogCapture log;
    const std::string ping = R"({"type":"ping","t":")" + std::string(200, 't') + R"("})";
    int sent = 0;
    for (; sent < 20000 && slow->connected(); ++sent) server->handleMessage(slow, ping);
    server->waitIdle();
    ASSERT_TRUE(slow->closed);
    EXPECT_EQ(slow->closed->first, 1008);
    EXPECT_LT(sent, 20000);
    EXPECT_EQ(server->queuedWork(), 0u);
    EXPECT_EQ(log.countContaining("of messages are waiting for it and it is not reading them"), 1);
    // A bulky "t" is not echoed at all.
    auto other = connect();
    send(other, R"({"type":"ping","t":")" + std::string(300, 'u') + R"("})");
    EXPECT_EQ(other->frames.back(), R"({"type":"pong"})");
}

TEST_F(Server, AWaitingOutboxDrainsInBatchesAndForgetsEndedSubscriptions) {
    auto slow = std::make_shared<StalledConnection>();
    WsHandshake h;
    h.protocol = "1";
    h.token = "ann:admin:" + std::to_string(kNow + 36'000'000'000);
    server->handleNewConnection(slow, h);
    constexpr int kIds = 300;
    for (int i = 0; i < kIds; ++i)
        send(slow, R"({"type":"subscribe","id":"s)" + std::to_string(i) + R"(","path":"[DEFAULT]Tank/Level"})");
    slow->clear();
    slow->stall();
    write("[DEFAULT]Tank/Level", TagValue(1.0));  // the first batch goes out and is never taken
    const std::size_t first = slow->frames.size();
    ASSERT_GT(first, 0u);
    ASSERT_LT(first, static_cast<std::size_t>(kIds));
    write("[DEFAULT]Tank/Level", TagValue(2.0));
    EXPECT_EQ(server->queuedWork(), static_cast<std::size_t>(kIds));
    send(slow, R"({"type":"unsubscribe","id":"s0"})");
    send(slow, R"({"type":"unsubscribe","id":"s299"})");
    EXPECT_EQ(server->queuedWork(), static_cast<std::size_t>(kIds - 2));

    slow->release();
    server->waitIdle();
    const auto messages = slow->messages();
    ASSERT_EQ(messages.size(), first + kIds - 2);
    std::map<std::string, double> newest;
    for (std::size_t i = first; i < messages.size(); ++i)
        newest[messages[i]["id"].asString()] = messages[i]["value"].asDouble();
    EXPECT_EQ(newest.size(), static_cast<std::size_t>(kIds - 2));
    EXPECT_FALSE(newest.contains("s0"));
    EXPECT_FALSE(newest.contains("s299"));
    for (const auto& [id, value] : newest) EXPECT_EQ(value, 2.0) << id;
    EXPECT_EQ(server->queuedWork(), 0u);
}

TEST_F(Server, SubscriptionChurnDuringAFloodLeavesLiveSubscriptionsWithTheNewestValue) {
    auto steady = signedIn("steady");
    send(steady, R"({"type":"subscribe","id":"t","path":"[DEFAULT]Tank/Level"})");
    // The writer floods while messages are handled, and holds still while the test waits for the
    // server to go idle: on a quiet host a writer on a core of its own never lets it.
    std::mutex floodMutex;
    std::condition_variable floodChanged;
    bool hold = false;
    bool held = false;
    bool stop = false;
    std::thread writer([&] {
        for (int i = 0;; ++i) {
            {
                std::unique_lock lock(floodMutex);
                if (hold) {
                    held = true;
                    floodChanged.notify_all();
                    floodChanged.wait(lock, [&] { return !hold || stop; });
                    held = false;
                }
                if (stop) return;
            }
            tags->writeTag("[DEFAULT]Tank/Level", {TagValue(static_cast<double>(i)), TagQuality::Good, kNow + 1});
            tags->writeTag("[DEFAULT]Open/Temp", {TagValue(i), TagQuality::Good, kNow + 1});
        }
    });
    const auto quietly = [&](const std::function<void()>& step) {
        {
            std::unique_lock lock(floodMutex);
            hold = true;
            ASSERT_TRUE(floodChanged.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
        }
        step();
        std::lock_guard lock(floodMutex);
        hold = false;
        floodChanged.notify_all();
    };
    const auto floodSend = [&](const std::shared_ptr<FakeConnection>& c, const std::string& text) {
        server->handleMessage(c, text);
        quietly([&] { server->waitIdle(); });
    };
    std::shared_ptr<FakeConnection> churn;
    quietly([&] { churn = signedIn("churn"); });
    for (int round = 0; round < 200; ++round) {
        const char* path = round % 2 ? "[DEFAULT]Tank/Level" : "[DEFAULT]Open/Temp";
        floodSend(churn, std::string(R"({"type":"subscribe","id":"x","path":")") + path + R"("})");
        floodSend(churn, R"({"type":"subscribe","id":"y","path":"[DEFAULT]Tank/Level"})");
        if (round % 3 == 0) floodSend(churn, R"({"type":"unsubscribe","id":"y"})");
        if (round % 5 == 0) floodSend(churn, R"({"type":"unsubscribe_all"})");
        if (round % 7 == 0) floodSend(churn, R"({"type":"browse"})");
        std::shared_ptr<FakeConnection> brief;
        quietly([&] { brief = signedIn("brief"); });
        floodSend(brief, R"({"type":"subscribe","id":"b","path":"[DEFAULT]Tank/Level"})");
        server->handleConnectionClosed(brief.get());
    }
    {
        std::lock_guard lock(floodMutex);
        stop = true;
        floodChanged.notify_all();
    }
    writer.join();
    write("[DEFAULT]Tank/Level", TagValue(-1.0));
    EXPECT_EQ(steady->last()["id"].asString(), "t");
    EXPECT_EQ(steady->last()["value"].asDouble(), -1.0);
    send(churn, R"({"type":"subscribe","id":"x","path":"[DEFAULT]Tank/Level"})");
    write("[DEFAULT]Tank/Level", TagValue(-2.0));
    EXPECT_EQ(churn->last()["value"].asDouble(), -2.0);
}

TEST_F(Server, AccessChecksOnSubscribe) {
    auto anon = connect();
    send(anon, R"({"type":"subscribe","id":"a","path":"[DEFAULT]Tank/Level"})");
    EXPECT_EQ(anon->last()["code"].asString(), "authentication_required");
    EXPECT_EQ(anon->last()["reason"].asString(), "authentication required to subscribe to '[DEFAULT]Tank/Level'");
    send(anon, R"({"type":"subscribe","id":"b","path":"[DEFAULT]Open/Temp.ReadOnly"})");
    EXPECT_EQ(anon->last()["code"].asString(), "authentication_required");
    EXPECT_EQ(anon->last()["path"].asString(), "[DEFAULT]Open/Temp.ReadOnly");
    anon->clear();
    send(anon, R"({"type":"subscribe","id":"c","path":"[DEFAULT]Open/Temp"})");
    EXPECT_EQ(anon->last()["value"].asInt(), 5);

    auto viewer = signedIn("vic", "viewer");
    send(viewer, R"({"type":"subscribe","id":"a","path":"[DEFAULT]Tank/Level"})");
    EXPECT_EQ(viewer->last()["code"].asString(), "forbidden");
    send(viewer, R"({"type":"browse"})");
    EXPECT_EQ(viewer->last()["reason"].asString(), "forbidden");
    send(anon, R"({"type":"browse"})");
    EXPECT_EQ(anon->last()["reason"].asString(), "browse requires authentication");

    for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
             {"Tank", "Invalid tag path: Tank"},
             {"[", "Invalid tag path (missing closing ']' after the provider name): ["},
             {"[]x", "Invalid tag path (empty provider name): []x"}}) {
        send(viewer, R"({"type":"subscribe","id":"p","path":")" + path + R"("})");
        EXPECT_EQ(viewer->last()["reason"].asString(), reason);
    }
}

// The project file's origins are quoted when refused: each reaches the log escaped, on one line.
TEST_F(Server, ARefusedOriginReachesTheLogEscaped) {
    LogCapture log;
    server->reloadPolicy(nlohmann::json{{"kestor", {{"allowedOrigins", {"https://a\n[error] forged", 5}}}}});
    EXPECT_EQ(log.countContaining("kestor.allowedOrigins: 'https://a\\n[error] forged' is not an origin"), 1);
    EXPECT_EQ(log.countContaining("kestor.allowedOrigins: Entry 5 is not text. Skipped."), 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(Server, CapHoldsForSubscribeAndBrowse) {
    server->reloadPolicy(nlohmann::json{{"kestor", {{"maxSubscriptionsPerClient", 1}}}});
    auto c = signedIn();
    send(c, R"({"type":"subscribe","id":"a","path":"[DEFAULT]Tank/Level"})");
    send(c, R"({"type":"subscribe","id":"b","path":"[DEFAULT]Open/Temp"})");
    EXPECT_EQ(c->last()["code"].asString(), "subscription_limit_reached");
    send(c, R"({"type":"subscribe","id":"a","path":"[DEFAULT]Open/Temp"})");
    EXPECT_EQ(c->last()["type"].asString(), "tagUpdate");
    send(c, R"({"type":"unsubscribe_all"})");
    c->clear();
    send(c, R"({"type":"browse"})");
    EXPECT_EQ(c->last()["tags"].size(), 2u);
    c->clear();
    write("[DEFAULT]Tank/Level", TagValue(1.0));
    write("[DEFAULT]Open/Temp", TagValue(2));
    EXPECT_EQ(c->messages().size(), 1u);  // only one tag fits under the cap
}

TEST_F(Server, ABrowseDuringAChangeEndsOnTheTagsValue) {
    // Each round writes once while the browse runs; whatever the client saw last must be that value.
    for (int round = 0; round < 300; ++round) {
        auto c = signedIn();
        const double value = 1000.0 + round;
        std::thread writer([&] { tags->writeTag("[DEFAULT]Tank/Level", {TagValue(value), TagQuality::Good, kNow + 2 + round}); });
        send(c, R"({"type":"browse"})");
        writer.join();
        server->waitIdle();
        double seen = -1;
        for (const auto& m : c->messages()) {
            if (m["type"] == "browseResponse") {
                for (const auto& t : m["tags"])
                    if (t["path"] == "[DEFAULT]Tank/Level") seen = t["data"]["value"].asDouble();
            } else if (m["type"] == "tagUpdate" && m["id"] == "[DEFAULT]Tank/Level") {
                seen = m["value"].asDouble();
            }
        }
        ASSERT_EQ(seen, value) << "round " << round;
        server->handleConnectionClosed(c.get());
    }
}

TEST_F(Server, AuthChangesIdentityAndRechecksSubscriptions) {
    auto c = signedIn();
    send(c, R"({"type":"subscribe","id":"a","path":"[DEFAULT]Tank/Level"})");
    send(c, R"({"type":"subscribe","id":"b","path":"[DEFAULT]Open/Temp"})");
    send(c, R"({"type":"auth","token":5})");
    EXPECT_EQ(c->last()["reason"].asString(), "Auth missing token");
    send(c, R"({"type":"auth","token":"vic:viewer:)" + std::to_string(kNow + 1'000'000'000) + R"("})");
    EXPECT_EQ(c->last()["type"].asString(), "authOk");
    c->clear();
    write("[DEFAULT]Tank/Level", TagValue(1.0));
    write("[DEFAULT]Open/Temp", TagValue(3));
    ASSERT_EQ(c->messages().size(), 1u);
    EXPECT_EQ(c->last()["id"].asString(), "b");

    send(c, R"({"type":"auth","token":"bad"})");
    EXPECT_EQ(c->types(), (std::vector<std::string>{"tagUpdate", "authFailed", "error"}));
    ASSERT_TRUE(c->closed);
    EXPECT_EQ(c->closed->first, 1000);
}

TEST_F(Server, ExpiryRevocationIdleTerminationAndShutdown) {
    WsHandshake h;
    h.token = "ann:admin:" + std::to_string(kNow + 10);
    h.sessionId = "kiosk-1";
    auto expiring = connect(h);
    auto revoked = signedIn("bob");
    WsHandshake sh;
    sh.sessionId = "kiosk-1";
    auto otherUser = connect(sh);  // anonymous: same id, other user, own session
    auto anon = connect();

    now = kNow + 20;
    server->runExpirySweep();
    server->waitIdle();
    ASSERT_TRUE(expiring->closed);
    EXPECT_EQ(expiring->last()["reason"].asString(), "token_expired");
    EXPECT_FALSE(anon->closed);

    verifier.revoked.insert("bob:admin:" + std::to_string(kNow + 36'000'000'000));
    EXPECT_EQ(server->onTokenRevoked(), 1);
    server->waitIdle();
    EXPECT_EQ(revoked->last()["reason"].asString(), "token_revoked");

    now = kNow + 86'400'000LL * 10000;
    server->runExpirySweep();
    server->waitIdle();
    EXPECT_EQ(anon->last()["reason"].asString(), "session_idle");
    EXPECT_EQ(audit.back().substr(0, 33), "anonymous CLIENT_SESSION_RECYCLED");

    server->handleConnectionClosed(expiring.get());
    WsHandshake k;
    k.token = "ann:admin:" + std::to_string(now + 1'000'000);
    k.sessionId = "kiosk-2";
    auto second = connect(k);
    EXPECT_FALSE(server->terminateSession("nope", "root", "admin", "::1"));
    EXPECT_TRUE(server->terminateSession("kiosk-2", "root", "admin", "::1"));
    server->waitIdle();
    EXPECT_EQ(second->last()["reason"].asString(), "session_terminated");
    EXPECT_EQ(audit.back(), "root CLIENT_SESSION_TERMINATED kiosk-2");
    (void)otherUser;

    auto live = signedIn("carl");
    server->closeAllForShutdown();
    ASSERT_TRUE(live->closed);
    EXPECT_EQ(*live->closed, (std::pair<int, std::string>{1001, "Kestor is shutting down"}));
    auto late = connect();
    EXPECT_EQ(*late->closed, (std::pair<int, std::string>{1001, "Kestor is shutting down"}));
    EXPECT_EQ(server->connectionCount(), 0u);
}

// A token that lapses between sweeps grants nothing more: the next message that
// acts with its rights ends the connection as the sweep would, while a fresh
// "auth" still carries the connection over.
TEST_F(Server, MessagesOnALapsedTokenEndTheConnection) {
    server->loadBindingRegistry(nlohmann::json::parse(R"J({"screens": [{"name": "Main", "widgets": [{"id": "w1",
        "bindings": {"run": {"type": "script", "source": "return ostrel.read_tag('[DEFAULT]Tank/Level')"}}}]}]})J"));
    const std::string token = "ann:admin:" + std::to_string(kNow + 10);
    const std::vector<std::string> requests = {
        R"({"type":"subscribe","id":"a","path":"[DEFAULT]Tank/Level"})",
        R"({"type":"browse"})",
        R"({"type":"evalTransform","reqId":"r","key":"k","value":1})",
        std::string(R"({"type":"evalScriptBinding","reqId":"r","key":"\u001fMain\u001fw1.run"})"),
    };
    struct Lapse {
        const char* name;
        bool revoke;
        const char* reason;
    };
    for (const Lapse& lapse : {Lapse{"expired", false, "token_expired"}, Lapse{"revoked", true, "token_revoked"}}) {
        for (const auto& request : requests) {
            SCOPED_TRACE(std::string(lapse.name) + " " + request);
            now = kNow;
            verifier.revoked.clear();
            WsHandshake h;
            h.token = token;
            auto c = connect(h);
            if (lapse.revoke) verifier.revoked.insert(token);
            else now = kNow + 10;
            send(c, request);
            EXPECT_EQ(c->types(), std::vector<std::string>{"error"});
            EXPECT_EQ(c->last()["reason"].asString(), lapse.reason);
            ASSERT_TRUE(c->closed);
            EXPECT_EQ(c->closed->first, 1000);
            server->handleConnectionClosed(c.get());
        }
    }

    verifier.revoked.clear();
    now = kNow;
    WsHandshake h;
    h.token = token;
    auto renewed = connect(h);
    now = kNow + 20;
    send(renewed, R"({"type":"auth","token":"ann:admin:)" + std::to_string(kNow + 1'000'000) + R"("})");
    send(renewed, requests[0]);
    EXPECT_EQ(renewed->types(), (std::vector<std::string>{"authOk", "tagMeta", "tagUpdate"}));
    EXPECT_FALSE(renewed->closed);
}

// A tag made private by a tag or settings edit, which asks no client to reload,
// stops reaching the connections that may no longer read it, once per change.
TEST_F(Server, ATagMadePrivateStopsReachingThoseWhoMayNoLongerReadIt) {
    std::atomic<std::uint64_t> generation{7};
    server->setTagPolicyGeneration([&generation] { return generation.load(); });
    auto anon = connect();
    auto viewer = signedIn("vic", "viewer");
    auto admin = signedIn();
    for (const auto& c : {anon, viewer, admin}) {
        send(c, R"({"type":"subscribe","id":"t","path":"[DEFAULT]Open/Temp"})");
        ASSERT_EQ(c->last()["type"].asString(), "tagUpdate");
    }
    EXPECT_EQ(server->applyTagPolicyChange(), 0);

    publicTags.clear();
    generation = 8;
    EXPECT_EQ(server->applyTagPolicyChange(), 2);
    EXPECT_EQ(server->applyTagPolicyChange(), 0);
    server->waitIdle();  // the drops are told to their clients first
    for (const auto& c : {anon, viewer, admin}) c->clear();
    write("[DEFAULT]Open/Temp", TagValue(9));
    EXPECT_TRUE(anon->frames.empty());
    EXPECT_TRUE(viewer->frames.empty());
    ASSERT_EQ(admin->messages().size(), 1u);
    EXPECT_EQ(admin->last()["value"].asInt(), 9);
    EXPECT_FALSE(anon->closed);
}

// The tag access policy is rebuilt on every tag edit and project save. Only a
// rebuild that changes what may be read looks through the subscriptions, and
// each subscription it ends is told to its client, which would otherwise go on
// showing the last value as good.
TEST_F(Server, OnlyAPolicyChangeRescansAndEachDroppedSubscriptionIsTold) {
    server->setTagReadPolicy([](const std::string& p) { return isTagPublicRead(p); },
                             [](const nlohmann::json& d) { reloadTagAccessPolicy(d); });
    server->setTagPolicyGeneration([] { return tagAccessPolicyGeneration(); });
    auto project = [](bool tempPublic, int extraTags) {
        auto list = nlohmann::json::array({{{"path", "Open/Temp"}, {"publicRead", tempPublic}}, {{"path", "Tank/Level"}}});
        for (int i = 0; i < extraTags; ++i) list.push_back({{"path", "Extra/T" + std::to_string(i)}});
        return nlohmann::json{{"defaultTagAccess", "restricted"},
                              {"providers", nlohmann::json::array({{{"name", "default"}, {"tags", list}}})}};
    };
    server->reloadPolicy(project(true, 0));
    server->applyTagPolicyChange();
    auto anon = connect();
    auto viewer = signedIn("vic", "viewer");
    auto admin = signedIn();
    for (const auto& c : {anon, viewer, admin}) {
        send(c, R"({"type":"subscribe","id":"t","path":"[DEFAULT]Open/Temp"})");
        ASSERT_EQ(c->last()["type"].asString(), "tagUpdate");
        c->clear();
    }

    const std::uint64_t rescans = server->tagPolicyRescans();
    for (int made = 1; made <= 3; ++made) {  // tags made, then saved: no one may read more or less
        server->reloadPolicy(project(true, made));
        EXPECT_EQ(server->applyTagPolicyChange(), 0);
    }
    EXPECT_EQ(server->tagPolicyRescans(), rescans);

    server->reloadPolicy(project(false, 3));
    EXPECT_EQ(server->applyTagPolicyChange(), 2);
    EXPECT_EQ(server->tagPolicyRescans(), rescans + 1);
    server->waitIdle();
    struct Told {
        std::shared_ptr<FakeConnection> connection;
        const char* code;
    };
    for (const auto& [c, code] : {Told{anon, "authentication_required"}, Told{viewer, "forbidden"}}) {
        SCOPED_TRACE(code);
        const auto m = c->messages();
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m[0]["type"].asString(), "tagUpdate");
        EXPECT_EQ(m[0]["id"].asString(), "t");
        EXPECT_EQ(m[0]["path"].asString(), "[DEFAULT]Open/Temp");
        EXPECT_EQ(m[0]["quality"].asString(), "Bad");
        EXPECT_TRUE(m[0]["value"].isNull());
        EXPECT_EQ(m[1]["type"].asString(), "error");
        EXPECT_EQ(m[1]["code"].asString(), code);
        EXPECT_EQ(m[1]["id"].asString(), "t");
        EXPECT_EQ(m[1]["path"].asString(), "[DEFAULT]Open/Temp");
        c->clear();
    }
    EXPECT_TRUE(admin->frames.empty());
    write("[DEFAULT]Open/Temp", TagValue(9));
    EXPECT_TRUE(anon->frames.empty());
    EXPECT_TRUE(viewer->frames.empty());
    ASSERT_EQ(admin->messages().size(), 1u);
    EXPECT_EQ(admin->last()["value"].asInt(), 9);
}

// Browse lists every tag before it subscribes to them; rights that end while it
// lists leave neither the listing nor a subscription behind.
TEST_F(Server, RightsThatEndWhileBrowseListsLeaveNothingSubscribed) {
    auto hook = std::make_shared<ListingHook>("HOOK", dir / "hook.db");
    tags->registerProvider("HOOK", hook);
    const std::string token = "ann:admin:" + std::to_string(kNow + 1000);
    struct Case {
        const char* name;
        std::function<void()> lapse;
        const char* reason;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"token revoked", [&] { verifier.revoked.insert(token); }, "token_revoked", true},
        {"token expired", [&] { now = kNow + 1000; }, "token_expired", true},
        {"RuntimeAccess taken away", [&] { verifier.demoted.insert("ann"); }, "forbidden", false},
    };
    double level = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        now = kNow;
        verifier.revoked.clear();
        verifier.demoted.clear();
        WsHandshake h;
        h.token = token;
        auto client = connect(h);
        hook->onList = c.lapse;
        send(client, R"({"type":"browse"})");
        hook->onList = nullptr;
        EXPECT_EQ(client->types(), std::vector<std::string>{"error"});
        EXPECT_EQ(client->last()["reason"].asString(), c.reason);
        EXPECT_EQ(client->closed.has_value(), c.closes);
        write("[DEFAULT]Tank/Level", TagValue(++level));
        EXPECT_EQ(client->types(), std::vector<std::string>{"error"});
        server->handleConnectionClosed(client.get());
    }
}

// The revocation pass runs after every sign-out or password change and once a
// minute. Each connection keeps what its rights still allow; what they no longer
// allow ends, and the client is told of each subscription that ended, alarm
// summaries too, which would otherwise go on showing their last counts.
TEST_F(Server, ARevocationPassEndsWhatLostRightsNoLongerAllowAndTellsTheClient) {
    NoAlarms alarms;
    PausedScripts scripts;
    server->setAlarmManager(&alarms);
    server->setScriptEngine(&scripts);
    const std::string script = R"(,"transforms":[{"type":"script","source":"return value"}]})";
    auto keeps = signedIn("ann");
    auto demoted = signedIn("dan");
    auto revoked = signedIn("rob");
    auto undesigned = signedIn("des");
    for (const auto& c : {keeps, demoted}) {
        send(c, R"({"type":"subscribe","id":"p","path":"[DEFAULT]Tank/Level"})");
        send(c, R"({"type":"subscribe","id":"o","path":"[DEFAULT]Open/Temp"})");
        send(c, R"({"type":"subscribe","id":"al","path":"[@ALARMS]Area1"})");
        ASSERT_EQ(c->last()["type"].asString(), "tagUpdate");
    }
    for (const auto& c : {keeps, undesigned})
        send(c, R"({"type":"subscribe","id":"s","path":"[DEFAULT]Open/Temp")" + script);
    send(revoked, R"({"type":"subscribe","id":"p","path":"[DEFAULT]Tank/Level"})");
    scripts.answerAll("0");
    server->waitIdle();
    const auto all = {keeps, demoted, revoked, undesigned};
    for (const auto& c : all) c->clear();

    verifier.demoted.insert("dan");
    verifier.notDesigners.insert("des");
    verifier.revoked.insert(tokenOf("rob"));
    server->runRevocationPass();
    server->waitIdle();

    EXPECT_TRUE(keeps->frames.empty());
    EXPECT_TRUE(undesigned->frames.empty());
    EXPECT_FALSE(undesigned->closed);
    EXPECT_EQ(revoked->types(), std::vector<std::string>{"error"});
    EXPECT_EQ(revoked->last()["reason"].asString(), "token_revoked");
    EXPECT_TRUE(revoked->closed);
    const auto told = demoted->messages();
    ASSERT_EQ(told.size(), 3u) << testing::PrintToString(demoted->frames);
    EXPECT_EQ(told[0]["type"].asString(), "tagUpdate");
    EXPECT_EQ(told[0]["id"].asString(), "p");
    EXPECT_EQ(told[0]["quality"].asString(), "Bad");
    EXPECT_TRUE(told[0]["value"].isNull());
    EXPECT_EQ(told[1]["code"].asString(), "forbidden");
    EXPECT_EQ(told[1]["id"].asString(), "p");
    EXPECT_EQ(told[2]["type"].asString(), "error");
    EXPECT_EQ(told[2]["code"].asString(), "alarm_summary_refused");
    EXPECT_EQ(told[2]["id"].asString(), "al");
    EXPECT_EQ(told[2]["path"].asString(), "[@ALARMS]Area1");
    EXPECT_EQ(told[2]["reason"].asString(), "alarm summary refused for '[@ALARMS]Area1': forbidden");
    EXPECT_FALSE(demoted->closed);

    // Nothing is ended or told twice.
    for (const auto& c : all) c->clear();
    server->runRevocationPass();
    server->waitIdle();
    for (const auto& c : all) EXPECT_TRUE(c->frames.empty()) << testing::PrintToString(c->frames);

    // The public tag stays with the demoted user; the chain the designer no longer
    // may run is gone, so its value comes without a script.
    write("[DEFAULT]Tank/Level", TagValue(1.0));
    write("[DEFAULT]Open/Temp", TagValue(9));
    EXPECT_EQ(demoted->types(), std::vector<std::string>{"tagUpdate"});
    EXPECT_EQ(demoted->last()["id"].asString(), "o");
    ASSERT_EQ(undesigned->types(), std::vector<std::string>{"tagUpdate"});
    EXPECT_EQ(undesigned->last()["id"].asString(), "s");
    EXPECT_EQ(undesigned->last()["value"].asInt(), 9);
    EXPECT_EQ(scripts.pending(), 1u);  // the designer who kept the right still runs it
    std::set<std::string> kept;
    for (const auto& m : keeps->messages()) kept.insert(m["id"].asString());
    EXPECT_EQ(kept, (std::set<std::string>{"p", "o"}));
}

// The pass asks about rights without holding the connections. One that signs in
// again meanwhile was checked by that sign-in, and keeps what its new rights allow,
// and no more: a fresh token of the same user and role holds no right the old lost.
TEST_F(Server, AConnectionThatSignsInAgainWhileThePassAsksKeepsWhatItsNewRightsAllow) {
    struct Case {
        const char* name;
        std::string token;
        std::vector<std::string> told;
        bool keeps;
    };
    const std::vector<Case> cases = {
        {"as a user who holds the right", tokenOf("ann"), {"authOk"}, true},
        {"with a fresh token of the same user and role",
         "dan:admin:" + std::to_string(kNow + 36'000'000'001), {"tagUpdate", "error", "authOk"}, false},
    };
    double level = 3.0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        verifier.demoted.clear();
        auto c = signedIn("dan");
        send(c, R"({"type":"subscribe","id":"p","path":"[DEFAULT]Tank/Level"})");
        verifier.demoted.insert("dan");
        verifier.onNextCheck = [&] { send(c, R"({"type":"auth","token":")" + k.token + R"("})"); };
        c->clear();
        EXPECT_EQ(server->dropSubscriptionsWithoutRuntimeAccess(), 0);
        server->waitIdle();
        EXPECT_EQ(c->types(), k.told);
        c->clear();
        write("[DEFAULT]Tank/Level", TagValue(++level));
        if (k.keeps) {
            ASSERT_EQ(c->messages().size(), 1u);
            EXPECT_EQ(c->last()["id"].asString(), "p");
            EXPECT_EQ(c->last()["value"].asDouble(), level);
        } else {
            EXPECT_TRUE(c->frames.empty()) << testing::PrintToString(c->frames);
        }
        server->handleConnectionClosed(c.get());
    }
}

// Tightening anonymous access ends, on every anonymous connection, the tags it no
// longer may read and its alarm summaries, and tells the client of each. The
// policy is asked without holding the connections: one that signs in meanwhile
// was checked by that sign-in and keeps what its new rights allow.
TEST_F(Server, TighteningAnonymousAccessEndsWhatItNoLongerAllowsAndTellsTheClient) {
    NoAlarms alarms;
    server->setAlarmManager(&alarms);
    struct Case {
        const char* name;
        std::string token;  // signs in with it while the policy is asked; empty stays anonymous
        int dropped;
        std::vector<std::string> told;
        std::set<std::string> keeps;
    };
    const std::vector<Case> cases = {
        {"stays anonymous", "", 1, {"tagUpdate", "error", "error"}, {"o"}},
        {"signs in as a user who may read it", tokenOf("ann"), 0, {"authOk"}, {"p", "o"}},
        {"signs in as a role without RuntimeAccess", tokenOf("vic", "viewer"), 0,
         {"tagUpdate", "error", "error", "authOk"}, {"o"}},
    };
    double level = 1.0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        publicTags = {"[DEFAULT]Open/Temp", "[DEFAULT]Tank/Level"};
        auto c = connect();
        send(c, R"({"type":"subscribe","id":"p","path":"[DEFAULT]Tank/Level"})");
        send(c, R"({"type":"subscribe","id":"o","path":"[DEFAULT]Open/Temp"})");
        send(c, R"({"type":"subscribe","id":"al","path":"[@ALARMS]Area1"})");
        ASSERT_EQ(c->last()["type"].asString(), "tagUpdate");
        c->clear();
        publicTags.erase("[DEFAULT]Tank/Level");

        bool signedInWhileAsked = k.token.empty();
        std::future<void> signIn;
        std::function<void()> onAsk = [&] {
            if (k.token.empty()) return;
            // Another thread, as a client's own message would come: it waits for any lock the drop holds.
            signIn = std::async(std::launch::async,
                                [&] { send(c, R"({"type":"auth","token":")" + k.token + R"("})"); });
            signedInWhileAsked = signIn.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        };
        server->setTagReadPolicy([&](const std::string& path) {
            if (auto hook = std::exchange(onAsk, nullptr)) hook();
            return publicTags.contains(path);
        });
        EXPECT_EQ(server->dropDisallowedAnonymousSubscriptions(), k.dropped);
        if (signIn.valid()) signIn.wait();
        server->waitIdle();
        EXPECT_TRUE(signedInWhileAsked) << "the drop held the connections while it asked the policy";
        EXPECT_EQ(c->types(), k.told) << testing::PrintToString(c->frames);
        const auto told = c->messages();
        if (!k.keeps.contains("p")) {
            ASSERT_GE(told.size(), 3u);
            EXPECT_EQ(told[0]["id"].asString(), "p");
            EXPECT_EQ(told[0]["quality"].asString(), "Bad");
            EXPECT_TRUE(told[0]["value"].isNull());
            EXPECT_EQ(told[1]["id"].asString(), "p");
            EXPECT_EQ(told[1]["code"].asString(), k.token.empty() ? "authentication_required" : "forbidden");
            EXPECT_EQ(told[2]["id"].asString(), "al");
            EXPECT_EQ(told[2]["code"].asString(), "alarm_summary_refused");
            EXPECT_EQ(told[2]["reason"].asString(), "alarm summary refused for '[@ALARMS]Area1': forbidden");
        }

        c->clear();
        write("[DEFAULT]Tank/Level", TagValue(++level));
        write("[DEFAULT]Open/Temp", TagValue(static_cast<int>(level)));
        std::set<std::string> kept;
        for (const auto& m : c->messages()) kept.insert(m["id"].asString());
        EXPECT_EQ(kept, k.keeps);
        server->handleConnectionClosed(c.get());
    }
}

namespace {

// A tag access policy whose answers, on the thread of the pass under test, each wait
// until the test lets them go, as a large tree or a busy lock would make them.
struct SlowPolicy {
    std::mutex m;
    std::condition_variable changed;
    std::set<std::string> publicTags;
    std::thread::id slow;
    int waiting = 0;   // questions the pass has asked
    int released = 0;  // of them, answered
    bool passDone = false;

    bool answer(const std::string& path) {
        std::unique_lock l(m);
        if (std::this_thread::get_id() == slow) {
            const int ticket = ++waiting;
            changed.notify_all();
            changed.wait_for(l, std::chrono::seconds(60), [&] { return released >= ticket; });
        }
        return publicTags.contains(path);
    }
    void release(int upTo) {
        {
            std::lock_guard l(m);
            released = upTo;
        }
        changed.notify_all();
    }
};

}  // namespace

// A pass that applies narrower access asks the policy with no connection waiting on
// it: another connection's tag updates go on arriving at every question. A path
// subscribed to while it asks is asked too, and dropped and told when not allowed.
TEST_F(Server, APassAskingASlowPolicyHoldsNoConnectionAndStillEndsWhatIsSubscribedMeanwhile) {
    NoAlarms alarms;
    server->setAlarmManager(&alarms);
    tags->registerTagInProvider("DEFAULT", "Line/Speed", {TagValue(1), TagQuality::Good, kNow}, false, "");
    tags->registerTagInProvider("DEFAULT", "Pump/Runs", {TagValue(1), TagQuality::Good, kNow}, false, "");
    std::atomic<std::uint64_t> generation{1};
    server->setTagPolicyGeneration([&generation] { return generation.load(); });
    SlowPolicy policy;
    server->setTagReadPolicy([&policy](const std::string& path) { return policy.answer(path); });
    struct Case {
        const char* name;
        std::string token;  // of the connection that loses access; empty stays anonymous
        std::function<void()> narrow;
        std::function<int()> pass;
        const char* code;
        bool endsSummaries;
    };
    const std::vector<Case> cases = {
        {"anonymous access tightened", "", [] {}, [&] { return server->dropDisallowedAnonymousSubscriptions(); },
         "authentication_required", true},
        {"tag access policy changed", "", [&] { ++generation; }, [&] { return server->applyTagPolicyChange(); },
         "authentication_required", false},
        {"RuntimeAccess taken away", tokenOf("dan"), [&] { verifier.demoted.insert("dan"); },
         [&] { return server->dropSubscriptionsWithoutRuntimeAccess(); }, "forbidden", true},
    };
    int value = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        verifier.demoted.clear();
        {
            std::lock_guard l(policy.m);
            policy.publicTags = {"[DEFAULT]Open/Temp", "[DEFAULT]Tank/Level", "[DEFAULT]Line/Speed"};
            policy.slow = {};
            policy.waiting = policy.released = 0;
            policy.passDone = false;
        }
        auto watcher = signedIn("ann");
        send(watcher, R"({"type":"subscribe","id":"w","path":"[DEFAULT]Pump/Runs"})");
        auto c = k.token.empty() ? connect() : signedIn("dan");
        send(c, R"({"type":"subscribe","id":"p","path":"[DEFAULT]Tank/Level"})");
        send(c, R"({"type":"subscribe","id":"o","path":"[DEFAULT]Open/Temp"})");
        send(c, R"({"type":"subscribe","id":"al","path":"[@ALARMS]Area1"})");
        ASSERT_EQ(c->last()["type"].asString(), "tagUpdate");
        c->clear();
        {
            std::lock_guard l(policy.m);
            policy.publicTags.erase("[DEFAULT]Tank/Level");
        }
        k.narrow();

        auto pass = std::async(std::launch::async, [&] {
            {
                std::lock_guard l(policy.m);
                policy.slow = std::this_thread::get_id();
            }
            const int dropped = k.pass();
            {
                std::lock_guard l(policy.m);
                policy.passDone = true;
            }
            policy.changed.notify_all();
            return dropped;
        });
        int asked = 0;
        int stalled = 0;
        for (;;) {
            bool done = false;
            bool waits = false;
            {
                std::unique_lock l(policy.m);
                waits = policy.changed.wait_for(l, std::chrono::seconds(30), [&] {
                    return policy.passDone || policy.waiting > policy.released;
                });
                done = policy.passDone;
            }
            if (!waits) {
                policy.release(1 << 30);
                FAIL() << "the pass neither asked nor ended";
            }
            if (done) break;
            ++asked;
            if (stalled == 0 && !updateReaches(*watcher, ++value)) ++stalled;
            if (asked == 1) {
                // Subscribed to while the pass asks, and made private before the pass looks again.
                send(c, R"({"type":"subscribe","id":"n","path":"[DEFAULT]Line/Speed"})");
                EXPECT_EQ(c->last()["type"].asString(), "tagUpdate");
                c->clear();
                std::lock_guard l(policy.m);
                policy.publicTags.erase("[DEFAULT]Line/Speed");
            }
            policy.release(asked);
        }
        EXPECT_EQ(pass.get(), 2);
        EXPECT_EQ(stalled, 0) << "a question to the policy held the connections";
        EXPECT_GE(asked, 3);  // the two tags held first, then the one subscribed meanwhile
        server->waitIdle();

        std::multiset<std::string> told;
        for (const auto& m : c->messages()) {
            const std::string type = m["type"].asString();
            if (type == "tagUpdate")
                told.insert(m["id"].asString() + " " + m["quality"].asString() + (m["value"].isNull() ? "" : " valued"));
            else if (type == "error")
                told.insert(m["id"].asString() + " " + m["code"].asString());
        }
        std::multiset<std::string> want = {"p Bad", std::string("p ") + k.code, "n Bad", std::string("n ") + k.code};
        if (k.endsSummaries) want.insert("al alarm_summary_refused");
        EXPECT_EQ(told, want);

        c->clear();
        write("[DEFAULT]Tank/Level", TagValue(static_cast<double>(++value)));
        write("[DEFAULT]Line/Speed", TagValue(++value));
        write("[DEFAULT]Open/Temp", TagValue(++value));
        std::set<std::string> kept;
        for (const auto& m : c->messages())
            if (m["type"].asString() == "tagUpdate") kept.insert(m["id"].asString());
        EXPECT_EQ(kept, std::set<std::string>{"o"});
        server->handleConnectionClosed(c.get());
        server->handleConnectionClosed(watcher.get());
    }
}

namespace {

// A tag access policy that answers, on one thread, as it stood when asked, once the test lets
// the answer go: a slow answer, gone stale if the policy changed while it was held.
struct HeldPolicy {
    std::mutex m;
    std::condition_variable changed;
    std::set<std::string> publicTags;
    std::thread::id slow;
    int asked = 0;
    bool open = false;

    bool answer(const std::string& path) {
        std::unique_lock l(m);
        const bool allowed = publicTags.contains(path);
        if (std::this_thread::get_id() == slow) hold(l);
        return allowed;
    }
    // Counts the question and holds it, its lock `l` held, until the test lets it go.
    void hold(std::unique_lock<std::mutex>& l) {
        if (open) return;
        ++asked;
        changed.notify_all();
        changed.wait_for(l, std::chrono::seconds(60), [&] { return open; });
    }
    void release() {
        {
            std::lock_guard l(m);
            open = true;
        }
        changed.notify_all();
    }
};

struct Held {
    bool asked = false;  // the question was held
    bool ended = false;  // and what asked it ended once let go
};

// Runs `ask` on a thread of its own (the one `held` holds, when `marked`), waits until its
// question is held, runs `meanwhile` while it is, then lets the answer go.
Held askWhileHeld(HeldPolicy& held, const std::function<void()>& ask, const std::function<void()>& meanwhile,
                  bool marked = true) {
    auto asking = std::async(std::launch::async, [&] {
        if (marked) {
            std::lock_guard l(held.m);
            held.slow = std::this_thread::get_id();
        }
        ask();
    });
    Held out;
    {
        std::unique_lock l(held.m);
        out.asked = held.changed.wait_for(l, std::chrono::seconds(30), [&] { return held.asked > 0; });
    }
    if (out.asked) meanwhile();
    held.release();
    out.ended = asking.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (out.ended) asking.get();
    return out;
}

}  // namespace

// A subscribe or a sign-in asks the policy with no connection waiting on it: another
// connection's tag updates go on arriving while it asks. What it then applies is what the
// access in force allows: an answer asked before the policy changed is asked again.
TEST_F(Server, ASubscribeOrSignInAskingASlowPolicyHoldsNoConnectionAndAppliesTheAccessInForce) {
    tags->registerTagInProvider("DEFAULT", "Line/Speed", {TagValue(1), TagQuality::Good, kNow}, false, "");
    tags->registerTagInProvider("DEFAULT", "Pump/Runs", {TagValue(1), TagQuality::Good, kNow}, false, "");
    std::atomic<std::uint64_t> generation{1};
    server->setTagPolicyGeneration([&generation] { return generation.load(); });
    HeldPolicy policy;
    server->setTagReadPolicy([&policy](const std::string& path) { return policy.answer(path); });
    const std::string level = R"({"type":"subscribe","id":"p","path":"[DEFAULT]Tank/Level"})";
    const std::string temp = R"({"type":"subscribe","id":"o","path":"[DEFAULT]Open/Temp"})";
    const auto closeTag = [&](const std::string& path) {
        return [&, path] {
            {
                std::lock_guard l(policy.m);
                policy.publicTags.erase(path);
            }
            ++generation;
            // Its pass finds nothing yet to drop.
            EXPECT_EQ(server->applyTagPolicyChange(), 0);
        };
    };
    struct Case {
        const char* name;
        std::string user;                 // signed in as, with RuntimeAccess; empty stays anonymous
        std::vector<std::string> before;  // subscribes sent first
        bool demoted;                     // RuntimeAccess taken away before the message
        std::string message;              // the one that asks the slow policy
        std::function<void()> meanwhile;
        std::multiset<std::string> told;
        std::set<std::string> kept;  // ids that go on getting updates
        bool closes;
    };
    const std::vector<Case> cases = {
        {"subscribe", "", {}, false, R"({"type":"subscribe","id":"n","path":"[DEFAULT]Line/Speed"})", [] {},
         {"n Good valued"}, {"n"}, false},
        {"subscribe to a tag closed meanwhile", "", {}, false,
         R"({"type":"subscribe","id":"n","path":"[DEFAULT]Line/Speed"})", closeTag("[DEFAULT]Line/Speed"),
         {"n authentication_required"}, {}, false},
        {"sign-in without RuntimeAccess", "dan", {level, temp}, true, R"({"type":"auth","token":")" + tokenOf("dan") + R"("})",
         [] {}, {"p Bad", "p forbidden", "authOk"}, {"o"}, false},
        {"failed sign-in, its tag closed meanwhile", "dan", {temp}, false, R"({"type":"auth","token":"garbage"})",
         closeTag("[DEFAULT]Open/Temp"), {"o Bad", "o authentication_required", "authFailed", "error token_invalid"}, {},
         true},
    };
    int value = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        verifier.demoted.clear();
        {
            std::lock_guard l(policy.m);
            policy.publicTags = {"[DEFAULT]Open/Temp", "[DEFAULT]Line/Speed"};
            policy.slow = {};
            policy.asked = 0;
            policy.open = false;
        }
        auto watcher = signedIn("ann");
        send(watcher, R"({"type":"subscribe","id":"w","path":"[DEFAULT]Pump/Runs"})");
        auto c = k.user.empty() ? connect() : signedIn(k.user);
        for (const auto& m : k.before) send(c, m);
        c->clear();
        if (k.demoted) verifier.demoted.insert(k.user);

        bool arrived = false;
        const Held held = askWhileHeld(policy, [&] { server->handleMessage(c, k.message); }, [&] {
            arrived = updateReaches(*watcher, ++value);
            // With the lock held meanwhile, a pass would wait on it for ever.
            if (arrived) k.meanwhile();
        });
        ASSERT_TRUE(held.ended);
        EXPECT_TRUE(held.asked) << "the policy was not asked";
        EXPECT_TRUE(arrived) << "a question to the policy held the other connections";
        server->waitIdle();

        std::multiset<std::string> told;
        for (const auto& m : c->messages()) {
            const std::string type = m["type"].asString();
            if (type == "tagUpdate")
                told.insert(m["id"].asString() + " " + m["quality"].asString() + (m["value"].isNull() ? "" : " valued"));
            else if (type == "error")
                told.insert((m["id"].isString() ? m["id"].asString() + " " + m["code"].asString()
                                                : "error " + m["reason"].asString()));
            else if (type != "tagMeta")
                told.insert(type);
        }
        EXPECT_EQ(told, k.told);
        EXPECT_EQ(c->closed.has_value(), k.closes);

        c->clear();
        write("[DEFAULT]Tank/Level", TagValue(static_cast<double>(++value)));
        write("[DEFAULT]Line/Speed", TagValue(++value));
        write("[DEFAULT]Open/Temp", TagValue(++value));
        std::set<std::string> kept;
        for (const auto& m : c->messages())
            if (m["type"].asString() == "tagUpdate") kept.insert(m["id"].asString());
        EXPECT_EQ(kept, k.kept);
        server->handleConnectionClosed(c.get());
        server->handleConnectionClosed(watcher.get());
    }
}

namespace {

// One raised alarm, in Area1, on a tag the summary's filter is asked about.
struct OneAlarm : NoAlarms {
    ostrel::core::AlarmFolderSummary folderSummary(const ostrel::core::AlarmFolder& folder,
                                                   const std::function<bool(const std::string&)>& filter) override {
        ostrel::core::AlarmFolderSummary summary;
        const std::string tag = "[DEFAULT]Area1/Pump";
        if (ostrel::core::alarmFolderContains(folder, tag) && (!filter || filter(tag))) summary.active[1] = 1;
        return summary;
    }
};

}  // namespace

// An alarm summary's first answer asks the policy about each alarm it counts: with no connection
// waiting on it, so another connection's updates arrive and another connection closes meanwhile.
// An answer asked before the policy changed is not sent after the one asked since.
TEST_F(Server, AnAlarmSummaryAskingASlowPolicyHoldsNoConnection) {
    tags->registerTagInProvider("DEFAULT", "Pump/Runs", {TagValue(1), TagQuality::Good, kNow}, false, "");
    OneAlarm alarms;
    server->setAlarmManager(&alarms);
    std::atomic<std::uint64_t> generation{1};
    server->setTagPolicyGeneration([&generation] { return generation.load(); });
    HeldPolicy policy;
    server->setTagReadPolicy([&policy](const std::string& path) { return policy.answer(path); });
    const struct {
        const char* name;
        bool closedMeanwhile;  // the alarm's tag stops being public while the first answer is asked
        std::vector<int> told;  // the active high-priority count of each summary sent
    } cases[] = {{"an open tag", false, {1}}, {"a tag closed meanwhile", true, {0}}};
    int value = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        {
            std::lock_guard l(policy.m);
            policy.publicTags = {"[DEFAULT]Area1/Pump"};
            policy.slow = {};
            policy.asked = 0;
            policy.open = false;
        }
        auto watcher = signedIn("ann");
        send(watcher, R"({"type":"subscribe","id":"w","path":"[DEFAULT]Pump/Runs"})");
        auto leaving = connect();
        auto c = connect();
        bool arrived = false;
        bool closed = false;
        const Held held = askWhileHeld(
            policy, [&] { server->handleMessage(c, R"({"type":"subscribe","id":"al","path":"[@ALARMS]Area1"})"); },
            [&] {
                arrived = updateReaches(*watcher, ++value);
                closed = closesMeanwhile(leaving);
                if (closed && k.closedMeanwhile) {
                    {
                        std::lock_guard l(policy.m);
                        policy.publicTags.clear();
                    }
                    ++generation;
                    EXPECT_EQ(server->applyTagPolicyChange(), 0);
                }
            });
        ASSERT_TRUE(held.ended);
        EXPECT_TRUE(held.asked) << "the policy was not asked";
        EXPECT_TRUE(arrived) << "a question to the policy held the other connections' updates";
        EXPECT_TRUE(closed) << "a question to the policy held another connection's close";
        server->waitIdle();

        std::vector<int> told;
        for (const auto& m : c->messages())
            if (m["type"].asString() == "tagUpdate" && m["id"].asString() == "al")
                told.push_back(m["value"]["active"][1].asInt());
        EXPECT_EQ(told, k.told);
        server->handleConnectionClosed(c.get());
        server->handleConnectionClosed(watcher.get());
    }
}

// A subscribe asks the role with no connection waiting on it either, for a tag, an alarm summary or
// a browse: another connection's updates arrive and another connection closes while the role is slow
// to answer.
TEST_F(Server, ASubscribeAskingASlowRoleHoldsNoConnection) {
    tags->registerTagInProvider("DEFAULT", "Pump/Runs", {TagValue(1), TagQuality::Good, kNow}, false, "");
    OneAlarm alarms;
    server->setAlarmManager(&alarms);
    HeldPolicy role;  // its lock, its count of questions held and its release, here for the role
    verifier.onEveryCheck = [&role](const TokenClaims&) {
        std::unique_lock l(role.m);
        if (std::this_thread::get_id() == role.slow) role.hold(l);
    };
    const struct {
        const char* name;
        std::string message;
        std::string told;  // what the subscriber is then told
    } cases[] = {
        {"a tag", R"({"type":"subscribe","id":"n","path":"[DEFAULT]Tank/Level"})", "n Good"},
        {"an alarm summary", R"({"type":"subscribe","id":"al","path":"[@ALARMS]Area1"})", "al Good"},
        {"a browse", R"({"type":"browse"})", "browseResponse"},
    };
    int value = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        {
            std::lock_guard l(role.m);
            role.slow = {};
            role.asked = 0;
            role.open = false;
        }
        auto watcher = signedIn("ann");
        send(watcher, R"({"type":"subscribe","id":"w","path":"[DEFAULT]Pump/Runs"})");
        auto leaving = connect();
        auto c = signedIn("dan");
        c->clear();
        bool arrived = false;
        bool closed = false;
        const Held held = askWhileHeld(role, [&] { server->handleMessage(c, k.message); }, [&] {
            arrived = updateReaches(*watcher, ++value);
            closed = closesMeanwhile(leaving);
        });
        ASSERT_TRUE(held.ended);
        EXPECT_TRUE(held.asked) << "the role was not asked";
        EXPECT_TRUE(arrived) << "a question about the role held the other connections' updates";
        EXPECT_TRUE(closed) << "a question about the role held another connection's close";
        server->waitIdle();
        std::vector<std::string> told;
        for (const auto& m : c->messages()) {
            const std::string type = m["type"].asString();
            if (type == "tagUpdate") told.push_back(m["id"].asString() + " " + m["quality"].asString());
            else if (type != "tagMeta") told.push_back(type);
        }
        EXPECT_EQ(told, std::vector<std::string>{k.told});
        server->handleConnectionClosed(c.get());
        server->handleConnectionClosed(watcher.get());
    }
    verifier.onEveryCheck = nullptr;
}

// An alarm event, a reload of the saved bindings and an evaluation ask a connection's role (or its
// designer authority) with no other connection waiting on it: another one subscribes and another
// one closes while the answer is slow to come, and the answer is then applied.
TEST_F(Server, AnAlarmEventReloadOrEvaluationAskingASlowRoleHoldsNoConnection) {
    tags->registerTagInProvider("DEFAULT", "Pump/Runs", {TagValue(1), TagQuality::Good, kNow}, false, "");
    const std::string key = std::string("P\x1fMain\x1fw1.text");
    const auto doc = nlohmann::json::parse(R"J({"projects": [{"name": "P", "screens": [{"name": "Main", "widgets": [
        {"id": "w1", "bindings": {"text": {"type": "tag", "transforms": [{"type": "expression", "expression": "value + 1"}]}}}
        ]}]}]})J");
    server->loadBindingRegistry(doc);
    HeldPolicy role;  // its lock, its count of questions held and its release, here for the role of "dan"
    role.open = true;
    verifier.onEveryCheck = [&role](const TokenClaims& claims) {
        std::unique_lock l(role.m);
        if (claims.username == "dan") role.hold(l);
    };
    ostrel::core::AlarmRecord alarm;
    alarm.id = "1";
    alarm.tagPath = "[DEFAULT]Tank/Level";  // not public, so the role is asked
    Json::Value eval(Json::objectValue);
    eval["type"] = "evalTransform";
    eval["key"] = key;
    eval["value"] = 41;
    // A keyed subscription with a preview chain, which a designer keeps over the saved one.
    Json::Value preview(Json::objectValue);
    preview["type"] = "subscribe";
    preview["id"] = "k";
    preview["path"] = "[DEFAULT]Open/Temp";
    preview["bindingKey"] = key;
    preview["transforms"][0]["type"] = "expression";
    preview["transforms"][0]["expression"] = "value * 100";
    using Asking = std::function<void(const std::shared_ptr<FakeConnection>&)>;
    const struct {
        const char* name;
        Asking ask;
        std::string told;  // what the asking connection is told, before the preview chain's next value
    } cases[] = {
        {"an alarm event", [&](const auto&) { server->broadcastAlarmEvent(alarm); }, "alarmEvent"},
        {"a bindings reload", [&](const auto&) { server->loadBindingRegistry(doc); }, ""},
        {"an evaluation", [&](const auto& c) { server->handleMessage(c, writeCompactJson(eval)); },
         "transformResult 42"},
    };
    int value = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        {
            std::lock_guard l(role.m);
            role.asked = 0;
            role.open = true;
        }
        auto watcher = signedIn("ann");
        auto leaving = connect();
        auto c = signedIn("dan");
        send(c, writeCompactJson(preview));
        c->clear();
        {
            std::lock_guard l(role.m);
            role.open = false;
        }
        bool subscribed = false;
        bool closed = false;
        std::future<void> subscribing;
        // The role is held by who asks, not by the thread.
        const Held held = askWhileHeld(
            role, [&] { k.ask(c); },
            [&] {
                const std::string id = "w" + std::to_string(++value);
                subscribing = std::async(std::launch::async, [&, id] {
                    server->handleMessage(watcher,
                                          R"({"type":"subscribe","id":")" + id + R"(","path":"[DEFAULT]Pump/Runs"})");
                });
                subscribed = watcher->waitForFrame(
                    [id](const std::string& frame) {
                        Json::Value m;
                        return Json::Reader().parse(frame, m) && m["type"].asString() == "tagUpdate" &&
                               m["id"].asString() == id;
                    },
                    std::chrono::seconds(20));
                closed = closesMeanwhile(leaving);
            },
            false);
        ASSERT_TRUE(held.ended);
        if (subscribing.valid()) subscribing.get();
        EXPECT_TRUE(held.asked) << "the role was not asked";
        EXPECT_TRUE(subscribed) << "a question about the role held another connection's subscribe";
        EXPECT_TRUE(closed) << "a question about the role held another connection's close";
        server->waitIdle();
        write("[DEFAULT]Open/Temp", TagValue(7));
        std::vector<std::string> told;
        for (const auto& m : c->messages()) {
            const std::string type = m["type"].asString();
            if (type == "tagUpdate") told.push_back(m["id"].asString() + " " + std::to_string(m["value"].asInt()));
            else if (type == "transformResult") told.push_back(type + " " + std::to_string(m["value"].asInt()));
            else if (type != "tagMeta") told.push_back(type);
        }
        std::vector<std::string> expected;
        if (!k.told.empty()) expected.push_back(k.told);
        expected.push_back("k 700");
        EXPECT_EQ(told, expected);
        server->handleConnectionClosed(c.get());
        server->handleConnectionClosed(watcher.get());
    }
    verifier.onEveryCheck = nullptr;
}

// A token revoked while a sign-in checks it: the revocation pass that runs meanwhile finds the
// connection not yet signed in with it, so the sign-in must not apply the answer it got before.
TEST_F(Server, ASignInWhoseTokenIsRevokedWhileItIsCheckedFails) {
    std::atomic<std::uint64_t> generation{1};
    struct Case {
        const char* name;
        bool policyChurns;  // every look finds the tag policy changed again
    };
    for (const Case& k : {Case{"revoked", false}, Case{"revoked while the tag policy keeps changing", true}}) {
        SCOPED_TRACE(k.name);
        server->setTagPolicyGeneration([&generation, churns = k.policyChurns] {
            return churns ? ++generation : generation.load();
        });
        const std::string token = tokenOf("eve");
        auto c = connect();
        send(c, R"({"type":"subscribe","id":"o","path":"[DEFAULT]Open/Temp"})");
        c->clear();
        int passes = 0;
        verifier.afterVerify = [&](const std::string& checked) {
            if (checked != token || verifier.revoked.contains(checked)) return;
            verifier.revoked.insert(checked);
            ++verifier.generation;
            server->runRevocationPass();
            ++passes;
        };
        send(c, R"({"type":"auth","token":")" + token + R"("})");
        verifier.afterVerify = nullptr;
        EXPECT_EQ(passes, 1);
        EXPECT_EQ(c->types(), (std::vector<std::string>{"authFailed", "error"}));
        EXPECT_TRUE(c->closed.has_value());
        // Nor does a later pass find it signed in with the revoked token.
        EXPECT_EQ(server->onTokenRevoked(), 0);
        verifier.revoked.clear();
        server->handleConnectionClosed(c.get());
    }
    server->setTagPolicyGeneration([] { return std::uint64_t{1}; });
}

// With the access changing at every look, a subscribe runs out of looks and asks what is left
// under the clients lock, the rights too: it is still answered, as the rights in force allow.
TEST_F(Server, ASubscribeWhileTheAccessKeepsChangingIsStillAnswered) {
    OneAlarm alarms;
    server->setAlarmManager(&alarms);
    std::atomic<std::uint64_t> generation{1};
    server->setTagPolicyGeneration([&generation] { return ++generation; });
    const struct {
        const char* name;
        std::string message;
        bool demoted;  // RuntimeAccess taken away before the subscribe
        std::string told;
    } cases[] = {
        {"a tag", R"({"type":"subscribe","id":"n","path":"[DEFAULT]Tank/Level"})", false, "n Good"},
        {"a tag without RuntimeAccess", R"({"type":"subscribe","id":"n","path":"[DEFAULT]Tank/Level"})", true,
         "n forbidden"},
        {"an alarm summary", R"({"type":"subscribe","id":"al","path":"[@ALARMS]Area1"})", false, "al Good"},
        {"a browse", R"({"type":"browse"})", false, "browseResponse"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        verifier.demoted.clear();
        auto c = signedIn("dan");
        c->clear();
        if (k.demoted) verifier.demoted.insert("dan");
        send(c, k.message);
        server->waitIdle();
        std::vector<std::string> told;
        for (const auto& m : c->messages()) {
            const std::string type = m["type"].asString();
            if (type == "tagUpdate") told.push_back(m["id"].asString() + " " + m["quality"].asString());
            else if (type == "error") told.push_back(m["id"].asString() + " " + m["code"].asString());
            else if (type != "tagMeta") told.push_back(type);
        }
        EXPECT_EQ(told, std::vector<std::string>{k.told});
        server->handleConnectionClosed(c.get());
    }
    verifier.demoted.clear();
    server->setTagPolicyGeneration([] { return std::uint64_t{1}; });
}

// One cap, counted as the protocol says: a new alarm summary counts the tag
// subscriptions and the alarm summaries, a new tag subscription the tag
// subscriptions only, so a kiosk whose summaries came first still takes its tags.
// An id already held is replaced whatever the count.
TEST_F(Server, TheCapCountsWhatEachKindOfSubscribeSays) {
    NoAlarms alarms;
    server->setAlarmManager(&alarms);
    server->reloadPolicy(nlohmann::json{{"kestor", {{"maxSubscriptionsPerClient", 3}}}});
    const auto tag = [](const std::string& id, const std::string& path) {
        return R"({"type":"subscribe","id":")" + id + R"(","path":")" + path + R"("})";
    };
    const std::string level = "[DEFAULT]Tank/Level";
    const std::string temp = "[DEFAULT]Open/Temp";
    const std::string area = "[@ALARMS]Area1";
    struct Step {
        std::string id;
        std::string path;
        bool refused;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"summary after two tags",
         {{"t1", level, false}, {"t2", temp, false}, {"a1", area, false},
          {"a2", area, true},     // three held
          {"a1", area, false},    // replaced
          {"t2", area, false},    // a tag's id taken by a summary
          {"t3", level, false},   // one tag, two summaries: summaries are not counted here
          {"t4", temp, false},
          {"t5", temp, true},     // three tags
          {"t4", level, false}}}, // replaced
        {"summaries first",
         {{"a1", area, false}, {"a2", area, false}, {"a3", area, false}, {"a4", area, true},
          {"t1", level, false}, {"t2", temp, false}, {"t3", level, false}, {"t4", temp, true},
          {"a5", area, true}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = signedIn();
        for (const auto& step : k.steps) {
            SCOPED_TRACE(step.id + " " + step.path);
            c->clear();
            send(c, tag(step.id, step.path));
            ASSERT_FALSE(c->frames.empty());
            const auto answer = c->last();
            if (step.refused) {
                EXPECT_EQ(c->types(), std::vector<std::string>{"error"});
                EXPECT_EQ(answer["code"].asString(), "subscription_limit_reached");
                EXPECT_EQ(answer["reason"].asString(), "Subscription limit reached");
                EXPECT_EQ(answer["id"].asString(), step.id);
                EXPECT_EQ(answer["path"].asString(), step.path);
            } else {
                EXPECT_EQ(answer["type"].asString(), "tagUpdate");
                EXPECT_EQ(answer["id"].asString(), step.id);
            }
        }
        server->handleConnectionClosed(c.get());
    }
}

// A script step takes a while; a subscription that ends meanwhile gets no value
// from it, after its client was told it ended or under the id of its successor,
// nor does one whose chain was taken away with its designer rights.
TEST_F(Server, AScriptValueWorkedOutForAnEndedSubscriptionIsNotSent) {
    PausedScripts scripts;
    server->setScriptEngine(&scripts);
    struct Case {
        const char* user;
        std::function<void(const std::shared_ptr<FakeConnection>&)> end;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {"unsubscribed", [&](auto& c) { send(c, R"({"type":"unsubscribe","id":"s"})"); }, {}},
        {"unsubscribedAll", [&](auto& c) { send(c, R"({"type":"unsubscribe_all"})"); }, {}},
        {"replaced",
         [&](auto& c) { send(c, R"({"type":"subscribe","id":"s","path":"[DEFAULT]Tank/Level"})"); },
         {"tagMeta", "tagUpdate"}},
        {"demoted",
         [&](auto&) {
             verifier.demoted.insert("demoted");
             server->dropSubscriptionsWithoutRuntimeAccess();
         },
         {"tagUpdate", "error"}},
        {"undesigned",
         [&](auto&) {
             verifier.notDesigners.insert("undesigned");
             server->clearAllDesignerTransforms();
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto client = signedIn(c.user);
        send(client, R"({"type":"subscribe","id":"s","path":"[DEFAULT]Tank/Level",
                        "transforms":[{"type":"script","source":"return 77"}]})");
        ASSERT_EQ(scripts.pending(), 1u);  // the first value waits on the script
        client->clear();
        c.end(client);
        scripts.answerAll("77");
        server->waitIdle();
        EXPECT_EQ(client->types(), c.told);
        for (const auto& m : client->messages()) EXPECT_NE(m["value"], Json::Value(77));
        write("[DEFAULT]Tank/Level", TagValue(3.0));
        EXPECT_EQ(scripts.pending(), 0u);
        server->handleConnectionClosed(client.get());
    }
}

// A client that stops reading while a request of its own posts more than its outbox
// holds is ended. Ending it runs its close handler at once, as the framework does on
// the connection's own thread; the request that overflowed it still finishes, and
// the close leaves nothing of the connection behind.
TEST_F(Server, AnOutboxThatOverflowsInsideARequestEndsItsConnectionCleanly) {
    // Stops taking frames when told, and ends through the close handler.
    struct Unread : FakeConnection {
        WebSocketServer* server = nullptr;
        std::atomic<bool> stalled{false};
        std::promise<std::string> ended;
        void sendTexts(std::vector<std::string> texts, std::optional<WsClose> closeAfter,
                       std::function<void()> taken) override {
            if (!stalled) IWsConnection::sendTexts(std::move(texts), std::move(closeAfter), std::move(taken));
        }
        void abort() override {
            close(1008, "too slow");
            std::string error;
            try {
                server->handleConnectionClosed(this);
            } catch (const std::exception& e) {
                error = e.what();
            }
            ended.set_value(error);
        }
    };
    struct Many : ostrel::core::InternalProvider {
        using InternalProvider::InternalProvider;
        std::vector<std::pair<std::string, ostrel::core::TagSample>> listed;
        std::vector<std::pair<std::string, ostrel::core::TagSample>> listTags() override { return listed; }
    };
    auto many = std::make_shared<Many>("MANY", dir / "many.db");
    for (int i = 0; i < 2500; ++i)
        many->listed.emplace_back("Line/" + std::string(300, 'x') + std::to_string(i),
                                  ostrel::core::TagSample{TagValue(1.0), TagQuality::Good, kNow});
    tags->registerProvider("MANY", many);
    const std::string pad(60, 'p');
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<Unread>&)> prepare;
        std::string request;
        const char* finished;  // logged as the request ends
    };
    const std::vector<Case> cases = {
        {"a failed sign-in drops thousands of subscriptions",
         [&](auto& c) {
             for (int i = 0; i < 4000; ++i)
                 send(c, R"({"type":"subscribe","id":")" + pad + std::to_string(i) +
                             R"(","path":"[DEFAULT]Tank/Level"})");
         },
         R"({"type":"auth","token":"garbage"})", "its auth token is invalid"},
        {"a browse lists more than the outbox holds", [](auto&) {}, R"({"type":"browse"})", "browsed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        auto client = std::make_shared<Unread>();
        client->server = server.get();
        WsHandshake h;
        h.protocol = "1";
        h.peerIp = "10.0.0.9";
        h.token = tokenOf("kim");
        server->handleNewConnection(client, h);
        server->waitIdle();
        c.prepare(client);
        ASSERT_EQ(server->connectionCount(), 1u);
        client->stalled = true;
        auto ended = client->ended.get_future();
        server->handleMessage(client, c.request);
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(ended.get(), "");
        server->waitIdle();
        EXPECT_EQ(server->connectionCount(), 0u);
        EXPECT_TRUE(server->listClientSessions().empty());
        EXPECT_EQ(logs.countContaining("Exception handling message"), 0);
        EXPECT_EQ(logs.countContaining(c.finished), 1);
        EXPECT_EQ(logs.countContaining("messages are waiting for it and it is not reading them"), 1);
    }
}

TEST_F(Server, AlarmSummariesEventsAndNotices) {
    auto anon = connect();
    auto admin = signedIn();
    send(admin, R"({"type":"subscribe","id":"al","path":"[@ALARMS]Area1"})");
    EXPECT_EQ(admin->last()["reason"].asString(), "alarm summary refused for '[@ALARMS]Area1': alarm manager not available");
    EXPECT_EQ(admin->last()["code"].asString(), "alarm_summary_refused");
    send(admin, R"({"type":"subscribe","id":"al","path":"[@ALARMS][bad name]"})");
    EXPECT_EQ(admin->last()["reason"].asString(), "alarm summary refused for '[@ALARMS][bad name]': malformed alarm folder");

    ostrel::core::AlarmRecord r;
    r.id = "1";
    r.tagPath = "[DEFAULT]Tank/Level";
    anon->clear();
    admin->clear();
    server->broadcastAlarmEvent(r);
    server->waitIdle();
    EXPECT_TRUE(anon->frames.empty());
    EXPECT_EQ(admin->last()["type"].asString(), "alarmEvent");
    r.tagPath = "[DEFAULT]Open/Temp";
    server->broadcastAlarmEvent(r);
    server->waitIdle();
    EXPECT_EQ(anon->last()["type"].asString(), "alarmEvent");

    server->broadcastScriptError("tick", "Traceback: /srv/secret.py line 3");
    server->waitIdle();
    EXPECT_EQ(anon->last()["message"].asString(), "A project script failed.");
    EXPECT_EQ(admin->last()["message"].asString(), "Traceback: /srv/secret.py line 3");
    server->broadcastReloadClient();
    server->waitIdle();
    EXPECT_EQ(anon->frames.back(), R"({"type":"reloadClient"})");
}

// A saved screen nested far deeper than any designer makes neither crashes the
// registry nor loses the bindings above the cut.
TEST_F(Server, BindingRegistrySurvivesADeepScreen) {
    LogCapture logs;
    nlohmann::json doc;
    auto& screen = doc["screens"][0];
    screen["name"] = "Main";
    nlohmann::json* widget = &screen["root"];
    const nlohmann::json step = {{"type", "expression"}, {"expression", "value + 1"}};
    for (int level = 0; level < 100'000; ++level) {
        if (level < 200) {
            (*widget)["id"] = "w" + std::to_string(level);
            (*widget)["bindings"]["text"] = {{"type", "tag"}, {"transforms", nlohmann::json::array({step})}};
        }
        auto& children = (*widget)["children"] = nlohmann::json::array();
        children.push_back(nlohmann::json::object());
        widget = &children.back();
    }
    server->loadBindingRegistry(doc);
    EXPECT_EQ(logs.countContaining("screen 'Main' of project '' nests widgets deeper than 128 levels"), 1);

    auto anon = connect();
    for (const char* id : {"w0", "w127"}) {
        Json::Value m(Json::objectValue);
        m["type"] = "evalTransform";
        m["key"] = std::string("\x1fMain\x1f") + id + ".text";
        m["value"] = 41;
        send(anon, writeCompactJson(m));
        EXPECT_EQ(anon->last()["value"].asInt(), 42) << id;
    }
    Json::Value m(Json::objectValue);
    m["type"] = "evalTransform";
    m["key"] = "\x1fMain\x1fw128.text";
    m["value"] = 41;
    send(anon, writeCompactJson(m));
    EXPECT_EQ(anon->last()["value"].asInt(), 41);
}

TEST_F(Server, BindingRegistryAndEvaluationRequests) {
    const std::string key = std::string("P\x1fMain\x1fw1.text");
    const auto doc = nlohmann::json::parse(R"J({"projects": [{"name": "P", "screens": [{"name": "Main", "widgets": [
        {"id": "w1", "bindings": {
            "text": {"type": "tag", "transforms": [{"type": "expression", "expression": "value + 1"}]},
            "run": {"type": "script", "source": "return ostrel.read_tag('[DEFAULT]Tank/Level')"}},
         "children": [{"id": "w2", "bindings": {"x": {"type": "odd"}}}]}]}]}]})J");
    server->loadBindingRegistry(doc);
    auto anon = connect();
    Json::Value m(Json::objectValue);
    m["type"] = "evalTransform";
    m["reqId"] = "r1";
    m["key"] = key;
    m["value"] = 41;
    send(anon, writeCompactJson(m));
    EXPECT_EQ(anon->last()["value"].asInt(), 42);
    EXPECT_EQ(anon->last()["reqId"].asString(), "r1");
    send(anon, R"({"type":"evalTransform"})");
    EXPECT_EQ(anon->frames.back(), R"({"key":"","reqId":"","type":"transformResult","value":null})");

    m = Json::Value(Json::objectValue);
    m["type"] = "evalScriptBinding";
    m["reqId"] = "r2";
    m["key"] = "P\x1fMain\x1fw1.run";
    send(anon, writeCompactJson(m));
    EXPECT_EQ(anon->last()["error"].asString(), "Not permitted: sign in to read [DEFAULT]Tank/Level");
    EXPECT_EQ(anon->last()["deps"][0].asString(), "[DEFAULT]Tank/Level");
    auto admin = signedIn();
    send(admin, writeCompactJson(m));
    EXPECT_EQ(admin->last()["error"].asString(), "Script engine unavailable");
    m["key"] = "nope";
    send(admin, writeCompactJson(m));
    EXPECT_EQ(admin->last()["error"].asString(), "unknown binding");

    // A keyed subscription runs the saved chain, not the client's.
    Json::Value s(Json::objectValue);
    s["type"] = "subscribe";
    s["id"] = "k";
    s["path"] = "[DEFAULT]Open/Temp";
    s["bindingKey"] = key;
    Json::Value chain(Json::arrayValue);
    Json::Value step(Json::objectValue);
    step["type"] = "expression";
    step["expression"] = "value * 100";
    chain.append(step);
    s["transforms"] = chain;
    send(anon, writeCompactJson(s));
    EXPECT_EQ(anon->last()["value"].asInt(), 6);
}
