// The OPC UA client connection against a real OPC UA server on loopback, with a real tag
// manager; values written are checked with a bare library client.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/DeviceTagRegistry.h"
#include "core/TagManagerFixture.h"
#include "core/TagValuePrinter.h"
#include "drivers/BlackHoleListener.h"
#include "drivers/DeviceConnectionManager.h"
#include "drivers/DriverFactory.h"
#include "drivers/FakeDriver.h"
#include "drivers/opcua/DeviceConnection.h"
#include "drivers/opcua/OpcUaPeer.h"
#include "platform/AtomicFile.h"
#include "support/LogCapture.h"

using namespace ostrel;
using core::TagQuality;
using core::TagValue;
using drivers::DeviceConnection;
using nlohmann::json;
using test::eventually;

namespace {

constexpr const char* kRefused = "secure transport unavailable — check certificate and security-mode configuration";
const json kNone = {{"mode", "None"}};

struct OpcUaDevice : TagManagerFixture {
    LogCapture log;
    core::DeviceTagRegistry registry;
    std::shared_ptr<core::TagManager> shared{manager.get(), [](core::TagManager*) {}};
    ostrel::test::TempDir certs;
    std::unique_ptr<DeviceConnection> connection;

    ~OpcUaDevice() override {
        if (connection) connection->disconnect();
    }

    void bindTag(const std::string& path, const std::string& address, TagValue initial = 0.0) {
        addTag(path, std::move(initial));
        registry.bind({"[DEFAULT]" + path, "opc", address});
    }

    void make(const test::OpcUaPeer& peer, const json& security, std::int32_t reconnectDelayMs = 200) {
        const auto parsed = drivers::parseOpcEndpoint(peer.endpoint());
        connection = std::make_unique<DeviceConnection>("opc", parsed.host, parsed.port, parsed.protocol);
        json entry = {{"name", "opc"}, {"reconnectDelayMs", reconnectDelayMs}, {"publishingIntervalMs", 50}};
        if (!security.is_null()) entry["security"] = security;
        drivers::applyOpcUaSettings(*connection, entry, {});
        connection->setCertificateFolder(certs.path());
        connection->setTagRegistry(&registry);
        connection->setTagManager(shared);
    }

    std::optional<core::TagSample> tag(const std::string& path) { return manager->readTag("[DEFAULT]" + path); }
    bool tagIs(const std::string& path, const TagValue& v, TagQuality q = TagQuality::Good) {
        auto s = tag(path);
        return s && s->value == v && s->quality == q;
    }
    bool qualityIs(const std::string& path, TagQuality q) {
        auto s = tag(path);
        return s && s->quality == q;
    }
    bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return eventually([&] { return log.countContaining(text) > 0; }, limit);
    }
};

}  // namespace

TEST_F(OpcUaDevice, AnUnsecuredDeviceFollowsItsServerTakesWritesAndBrowses) {
    test::OpcUaPeer peer;
    bindTag("Counter", "Objects/Plant/Counter", 0);
    bindTag("Double", "Plant/Double");  // paths start at the Root folder: not found
    bindTag("Setpoint", "Objects/Plant/Setpoint");
    bindTag("Small", "Objects/Plant/SByte", 0);
    bindTag("Locked", "Objects/Plant/ReadOnly", 0);
    bindTag("Text", "Objects/Plant/LocalizedText", 7);
    bindTag("Wide", "/Objects//Plant/Wide/W249/", 0);
    bindTag("Bound", "Objects/Plant/BoundString", 0);
    bindTag("Over", "Objects/Plant/OverString", 0);
    make(peer, kNone);
    connection->connect();

    ASSERT_TRUE(eventually([&] { return connection->isConnected(); }, std::chrono::seconds(60))) << connection->lastError();
    EXPECT_TRUE(logged("uses OPC-UA SecurityPolicy None"));
    EXPECT_TRUE(logged("[DeviceConnection] Session 'opc' activated."));
    EXPECT_TRUE(logged("wired 8 new subscription(s), removed 0 no longer bound here, 1 failed (9 tag(s) bound)."));
    EXPECT_TRUE(logged("OPC-UA node 'Plant/Double' (tag '[DEFAULT]Double') not found."));

    // Following the server: the counter keeps changing, every bound type arrives Good.
    ASSERT_TRUE(eventually([&] { return qualityIs("Counter", TagQuality::Good); }, std::chrono::seconds(60)));
    const auto first = tag("Counter")->value;
    EXPECT_TRUE(eventually([&] { return tag("Counter")->value != first; }));
    EXPECT_TRUE(eventually([&] { return tagIs("Setpoint", 2.25) && tagIs("Small", -1) && tagIs("Wide", 249); }));
    // An unconvertible value only turns the quality Bad; the tag keeps its value.
    EXPECT_TRUE(eventually([&] { return tagIs("Text", 7, TagQuality::Bad); }));
    EXPECT_TRUE(logged("carried an unconvertible OPC-UA value (LocalizedText)"));
    // So does a text longer than the gateway takes from a device; one at the bound arrives whole.
    EXPECT_TRUE(eventually([&] { return tagIs("Over", 0, TagQuality::Bad); }));
    EXPECT_TRUE(eventually([&] { return tagIs("Bound", TagValue(std::string(64 * 1024, 'b'))); }));
    EXPECT_TRUE(logged("carried an unconvertible OPC-UA value (String of 65537 bytes, over 65536)"));

    test::BareClient bare(peer.endpoint());
    ASSERT_TRUE(bare.connected());
    manager->writeTag("[DEFAULT]Setpoint", good(12.5));
    EXPECT_TRUE(eventually([&] { return bare.readNumber("Plant", "Setpoint") == 12.5; }));

    struct Refusal {
        std::string path;
        TagValue value;
        std::string line;
    };
    for (const auto& r : std::vector<Refusal>{
             {"Small", 3.5, "write to '[DEFAULT]Small' failed — value does not match the node's OPC-UA type."},
             {"Locked", 5, "write to '[DEFAULT]Locked' failed: BadNotWritable"},
         }) {
        manager->writeTag("[DEFAULT]" + r.path, good(r.value));
        EXPECT_TRUE(logged(r.line)) << r.path;
        EXPECT_TRUE(eventually([&] { return qualityIs(r.path, TagQuality::Uncertain); })) << r.path;
    }
    EXPECT_EQ(bare.readNumber("Plant", "SByte"), -1);

    const auto root = connection->browseNodeOnce("");
    EXPECT_TRUE(std::any_of(root.begin(), root.end(),
                            [](auto& n) { return n.name == "Plant" && n.path == "Objects/Plant" && n.isFolder; }));
    const auto plant = connection->browseNodeOnce("Objects/Plant");
    auto find = [&](const std::string& name) {
        auto it = std::find_if(plant.begin(), plant.end(), [&](auto& n) { return n.name == name; });
        return it == plant.end() ? std::optional<drivers::DeviceNodeInfo>{} : std::optional(*it);
    };
    ASSERT_TRUE(find("Int32"));
    EXPECT_EQ(find("Int32")->dataType, "Int32");
    EXPECT_FALSE(find("Int32")->isFolder);
    EXPECT_EQ(find("DateTime")->dataType, "Unknown");
    EXPECT_FALSE(find("Reset")) << "methods are not listed";
    EXPECT_EQ(connection->browseNodeOnce("Objects/Plant/Wide").size(), 250u) << "continuation points are followed";
    EXPECT_TRUE(connection->browseNodeOnce("objects").empty());

    const auto status = connection->statusJson();
    EXPECT_EQ(status["endpoint"], peer.endpoint());
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["port"], std::to_string(peer.port));
    const auto config = connection->configJson();
    EXPECT_EQ(config["security"]["mode"], "None");
    EXPECT_FALSE(config["security"].contains("username"));
}

// A message over the bound is refused while its chunks arrive, before it is put together whole:
// its text never gets as far as the conversion's own bound.
TEST_F(OpcUaDevice, AMessageOverTheBoundIsRefusedBeforeItIsTakenWhole) {
    test::OpcUaPeer peer;
    bindTag("Huge", "Objects/Plant/HugeString", 0);
    spdlog::default_logger()->set_level(spdlog::level::info);  // the library's trace lines would crowd ours out
    make(peer, kNone);
    connection->connect();
    EXPECT_TRUE(logged("BadTcpMessageTooLarge"));
    EXPECT_EQ(log.countContaining("carried an unconvertible OPC-UA value (String of"), 0);
    // The session it came in ends (the refusal is logged a moment before): the tag leaves its
    // initial Good and never takes the string.
    EXPECT_TRUE(eventually([&] { return !qualityIs("Huge", TagQuality::Good); }));
    EXPECT_EQ(tag("Huge")->value, TagValue(0));
}

// A server that ends every session with a value over the bound is not asked again at the reconnect
// rate forever: each quick loss doubles the pause, and the cause is on the status and logged once.
TEST_F(OpcUaDevice, SessionsEndedByAValueOverTheBoundAreTriedAgainLessAndLessOften) {
    test::OpcUaPeer peer;
    bindTag("Huge", "Objects/Plant/HugeString", 0);
    spdlog::default_logger()->set_level(spdlog::level::info);
    make(peer, kNone, 50);
    const auto start = std::chrono::steady_clock::now();
    connection->connect();
    // Seven losses between eight sessions: pauses of at least 50, 100, ... 3200 ms.
    ASSERT_TRUE(eventually([&] { return log.countContaining("[DeviceConnection] Session 'opc' activated.") >= 8; },
                           std::chrono::seconds(120)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6350));
    EXPECT_TRUE(eventually([&] { return connection->lastError() == "connection lost — BadTcpMessageTooLarge"; }))
        << connection->lastError();
    EXPECT_EQ(log.countContaining("[DeviceConnection] Device 'opc': connection lost: BadTcpMessageTooLarge;"), 1);
    EXPECT_EQ(log.countContaining("[DeviceConnection] Client 'opc' disconnected."), 1);
}

TEST_F(OpcUaDevice, ASecuredDeviceTrustsOnFirstUseAndRefusesARenewedServerCertificate) {
    test::OpcUaPeer peer;
    bindTag("Double", "Objects/Plant/Double");
    make(peer, nullptr);  // no "security": SignAndEncrypt, trust on first use
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Double", 2.25); }, std::chrono::seconds(60))) << connection->lastError();
    EXPECT_EQ(log.countContaining("TRUSTING server certificate on FIRST USE"), 1);
    EXPECT_TRUE(log.countContaining("OPC-UA SignAndEncrypt / Basic256Sha256 enabled (1 trusted cert(s))."));
    // The channel of the endpoint selection closes before the secured one opens: no loss.
    EXPECT_EQ(log.countContaining("Client 'opc' disconnected."), 0);

    const auto crt = certs / "opcua-client.crt";
    const auto key = certs / "opcua-client.key";
    EXPECT_TRUE(platform::isOwnerOnly(key));
    std::ifstream pinFile(certs / "opcua-client-trust.json");
    const auto pins = json::parse(pinFile);
    EXPECT_TRUE(pins.contains(peer.endpoint() + "|urn:ostrel:test:opcua-server")) << pins.dump();

    connection->disconnect();
    EXPECT_TRUE(qualityIs("Double", TagQuality::Bad));
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Double", 2.25); }, std::chrono::seconds(60)));
    EXPECT_EQ(log.countContaining("TRUSTING server certificate on FIRST USE"), 1) << "a known server is not re-trusted";

    connection->disconnect();
    peer.stop();
    peer.newCertificate();
    peer.start();
    connection->connect();
    EXPECT_EQ(connection->lastError(), kRefused);
    EXPECT_TRUE(logged("the server's certificate has CHANGED since it was first trusted"));
    EXPECT_FALSE(connection->isConnected());
    EXPECT_TRUE(tagIs("Double", 2.25, TagQuality::Bad)) << "the value is kept";
}

TEST_F(OpcUaDevice, RefusedSetUpsNameTheirCauseOnceAndAreRetried) {
    test::OpcUaPeer peer;
    const std::string mismatchedKey = certs / "other.key";
    std::filesystem::copy_file(peer.keyPem(), mismatchedKey);
    const std::string hostile = "x\n[error] forged \x1b[31m" + std::string(10000, 'A');
    const std::string shown = R"(x\n[error] forged \x1b[31mAAAA)";
    const std::string reused = "info [OpcUaCert] reusing existing application certificate '" +
                               (certs / "opcua-client.crt") + "'";
    const auto unreadable = [](const std::string& file) {
        return "warning [DeviceConnection] Device 'opc': trusted cert '/nonexistent/" + file;
    };
    // Paths where no pair can be written: in a folder that takes no new file, under a name too
    // long for a file, below a file.
    const std::string unfit = "/proc/ostrel-client.key", overlong = std::string(300, 'n');
    std::ofstream(certs / "plain") << "a file, not a folder";
    struct Case {
        json security;
        std::string line;
        std::vector<std::string> once;  // what the set-up tells of its certificate and trust list
    };
    const std::vector<Case> cases{
        {{{"trustList", json::array({"/nonexistent/a.der", "/nonexistent/b.der"})}},
         "security.trustList names 2 file(s) but none could be read",
         {unreadable("a.der' not readable"), unreadable("b.der' not readable"), reused}},
        {{{"policy", "Basic999"}}, "security.policy 'Basic999' is not a supported security policy", {}},
        {{{"policy", hostile}}, "security.policy '" + shown, {}},
        {{{"trustList", json::array({"/nonexistent/" + hostile})}},
         "security.trustList names 1 file(s) but none could be read", {unreadable(shown), reused}},
        {{{"certPath", peer.certDer()}, {"keyPath", certs / "missing.key"}},
         "", {}},  // generated at the configured paths: not a refusal
        {{{"certPath", certs / "client.der"}, {"keyPath", mismatchedKey}},
         "failed to prepare the OPC-UA client application certificate",
         {"error [OpcUaCert] certificate '" + (certs / "client.der") + "' and key '" + mismatchedKey +
          "' are not a usable pair"}},
        {{{"certPath", certs / "made.crt"}, {"keyPath", unfit}},
         "failed to prepare the OPC-UA client application certificate",
         {"error [OpcUaCert] failed writing private key to '" + unfit + "'"}},
        {{{"certPath", certs / overlong}, {"keyPath", certs / "made.key"}},
         "failed to prepare the OPC-UA client application certificate",
         {"error [OpcUaCert] failed writing certificate to '" + (certs / overlong.substr(0, 20))}},
        {{{"certPath", certs / "plain/c.crt"}, {"keyPath", certs / "plain/c.key"}},
         "failed to prepare the OPC-UA client application certificate",
         {"error [OpcUaCert] cannot create directory '" + (certs / "plain") + "'"}},
    };
    // The certificate of a pair that does not match is kept as it is.
    std::ofstream(certs / "client.der") << "not a certificate";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.security.dump());
        std::vector<int> before;
        for (const auto& line : c.once) before.push_back(log.countContaining(line));
        const int refusedBefore = log.countContaining("error [DeviceConnection] Device 'opc': " + c.line);
        const int retriedBefore = log.countContaining("debug [DeviceConnection] Device 'opc': " + c.line);
        make(peer, c.security, 50);
        connection->connect();
        if (c.line.empty()) {
            EXPECT_NE(connection->lastError(), kRefused);
            // The I/O thread connects meanwhile; until its session is up the last error may
            // tell of its steps, so the connection is waited for, not read at once.
            EXPECT_TRUE(eventually([&] { return connection->isConnected(); }, std::chrono::seconds(60)))
                << connection->lastError();
            connection->disconnect();
            continue;
        }
        EXPECT_EQ(connection->lastError(), kRefused);
        // Retried on the I/O thread, each retry at debug.
        const std::string retry = "debug [DeviceConnection] Device 'opc': " + c.line;
        const auto retried = [&] { return log.countContaining(retry) - retriedBefore >= 2; };
        EXPECT_TRUE(eventually(retried, std::chrono::seconds(60)));
        EXPECT_EQ(log.countContaining("error [DeviceConnection] Device 'opc': " + c.line) - refusedBefore, 1)
            << "an unchanged refusal is logged at error once";
        for (std::size_t i = 0; i < c.once.size(); ++i)
            EXPECT_EQ(log.countContaining(c.once[i]) - before[i], 1) << c.once[i] << " is told once, retries at debug";
        EXPECT_EQ(connection->lastError(), kRefused);
        connection->disconnect();
    }
    EXPECT_EQ(test::readWholeFile(certs / "client.der"), "not a certificate");
    EXPECT_GE(log.countContaining("warning [DeviceConnection] Device 'opc': trusted cert '/nonexistent/" + shown), 1);
    // The project's texts reach the log escaped and cut short.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        EXPECT_LT(line.size(), 2000u) << line.substr(0, 200);
    }
}

TEST_F(OpcUaDevice, AMalformedPinFileRefusesFirstUseAndIsKept) {
    test::OpcUaPeer peer;
    std::ofstream(certs / "opcua-client-trust.json") << "{\"half\": ";
    make(peer, nullptr);
    connection->connect();
    EXPECT_EQ(connection->lastError(), kRefused);
    EXPECT_TRUE(logged("cannot be used — refusing to trust a server certificate"));
    EXPECT_EQ(test::readWholeFile(certs / "opcua-client-trust.json"), "{\"half\": ");
}

TEST_F(OpcUaDevice, ALostServerTurnsTagsBadAppliesSafeStatesAndIsFollowedBackUp) {
    test::OpcUaPeer peer;
    bindTag("Counter", "Objects/Plant/Counter", 0);
    bindTag("Setpoint", "Objects/Plant/Setpoint");
    manager->setSafeStateValue("[DEFAULT]Setpoint", good(-1.0));
    make(peer, kNone);
    connection->connect();
    ASSERT_TRUE(eventually([&] { return qualityIs("Counter", TagQuality::Good) && tagIs("Setpoint", 2.25); },
                           std::chrono::seconds(60)));
    const auto before = tag("Counter")->value;

    peer.kill();
    ASSERT_TRUE(eventually([&] { return !connection->isConnected(); }, std::chrono::seconds(60)));
    EXPECT_EQ(connection->lastError(), "connection lost — client disconnected");
    EXPECT_TRUE(eventually([&] { return qualityIs("Counter", TagQuality::Bad); }));
    EXPECT_NE(tag("Counter")->value, TagValue(false)) << "a loss never stores a made-up value";
    EXPECT_TRUE(logged("disconnected — applying declared safe-state(s) to its local tags"));
    EXPECT_EQ(log.countContaining("disconnected — applying declared safe-state(s)"), 1);
    EXPECT_TRUE(eventually([&] { return tag("Setpoint")->value == TagValue(-1.0); }));

    peer.start();
    // The restarted server counts from zero again, so its first reading can equal the old one.
    ASSERT_TRUE(eventually([&] { return qualityIs("Counter", TagQuality::Good) && tag("Counter")->value != before; },
                           std::chrono::seconds(60)));
    // The safe-state value stayed local: the server kept its own value.
    test::BareClient bare(peer.endpoint());
    EXPECT_EQ(bare.readNumber("Plant", "Setpoint"), 2.25);
}

// A write made while the I/O thread announces a reading of the same tag is announced on the I/O
// thread's turn; it still reaches the server.
TEST_F(OpcUaDevice, AWriteMadeWhileAReadingIsAnnouncedReachesTheServer) {
    test::OpcUaPeer peer;
    bindTag("Setpoint", "Objects/Plant/Setpoint");
    std::atomic<bool> done{false};
    const auto id = manager->subscribe("[DEFAULT]Setpoint", [&](const core::TagChangeEvent& e) {
        if (!e.fromSource || done.exchange(true)) return;
        std::thread([&] { manager->writeTag("[DEFAULT]Setpoint", good(12.5)); }).join();
    });
    make(peer, kNone);
    connection->connect();
    ASSERT_TRUE(eventually([&] { return done.load(); }, std::chrono::seconds(60))) << connection->lastError();
    test::BareClient bare(peer.endpoint());
    ASSERT_TRUE(bare.connected());
    EXPECT_TRUE(eventually([&] { return bare.readNumber("Plant", "Setpoint") == 12.5; }));
    manager->unsubscribe(id);
}

// Once its caller has stopped waiting, a browse does not walk the rest of a wide level on the
// connection's one I/O thread: a write made after the browse gave up still reaches the server.
TEST_F(OpcUaDevice, ABrowseGivenUpDoesNotHoldBackTheWritesAfterIt) {
    test::OpcUaPeer peer({"--flat", "100000"});
    bindTag("Setpoint", "Objects/Plant/Setpoint");
    make(peer, kNone);
    connection->connect();
    ASSERT_TRUE(eventually([&] { return tagIs("Setpoint", 2.25); }, std::chrono::seconds(60))) << connection->lastError();
    // Each child costs its own reads: a level this wide outlasts the caller's wait.
    connection->browseNodeOnce("Objects/Flat");
    manager->writeTag("[DEFAULT]Setpoint", good(12.5));
    test::BareClient bare(peer.endpoint());
    ASSERT_TRUE(bare.connected());
    EXPECT_TRUE(eventually([&] { return bare.readNumber("Plant", "Setpoint") == 12.5; }, std::chrono::seconds(30)));
    EXPECT_EQ(log.countContaining("was not executed"), 0);
}

// A server that drops the connect: the first-use check's endpoint discovery would wait out its
// time-out on the thread that connects; a disconnect meanwhile ends it, and nothing counts the
// stopped set-up as a refusal.
TEST_F(OpcUaDevice, ADisconnectEndsAConnectWaitingOnTheEndpointDiscovery) {
    using namespace std::chrono_literals;
    test::BlackHoleListener hole;
    connection = std::make_unique<DeviceConnection>("opc", "127.0.0.1", std::to_string(hole.port()), "tcp");
    drivers::applyOpcUaSettings(*connection, {{"name", "opc"}, {"reconnectDelayMs", 200}}, {});
    connection->setCertificateFolder(certs.path());
    auto connecting = std::async(std::launch::async, [&] { connection->connect(); });
    ASSERT_TRUE(eventually([&] { return hole.connectHangs(); }));
    auto stopping = std::async(std::launch::async, [&] { connection->disconnect(); });
    ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(connection->lastError(), "");
    EXPECT_EQ(log.countContaining("could not discover endpoints"), 0);
    EXPECT_TRUE(log.has("debug [DeviceConnection] Device 'opc': set-up aborted (stopping)."));
    EXPECT_FALSE(connection->isConnected());
}

TEST_F(OpcUaDevice, AFirstUseDeviceWhoseServerStartsLaterConnectsOnceItIsUp) {
    test::OpcUaPeer peer({}, false);
    bindTag("Double", "Objects/Plant/Double");
    make(peer, nullptr, 100);
    connection->connect();
    EXPECT_EQ(connection->lastError(), kRefused);
    peer.start();
    EXPECT_TRUE(eventually([&] { return tagIs("Double", 2.25); }, std::chrono::seconds(60))) << connection->lastError();
}

TEST(OpcUaEndpoint, HostsAreRebuiltIntoTheUrl) {
    const struct {
        std::string endpoint, url;
    } cases[] = {
        {"opc.tcp://10.0.0.5:4841/path", "opc.tcp://10.0.0.5:4841"},
        {"opc.tcp://[::1]:4842", "opc.tcp://[::1]:4842"},
        {"http://x", "opc.tcp://localhost:4840"},
    };
    for (const auto& c : cases) {
        const auto p = drivers::parseOpcEndpoint(c.endpoint);
        EXPECT_EQ(DeviceConnection("d", p.host, p.port, p.protocol).endpointUrl(), c.url) << c.endpoint;
    }
}
