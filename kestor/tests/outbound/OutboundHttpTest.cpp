// The guarded sender against a real HTTPS server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "outbound/OutboundHttp.h"
#include "outbound/OutboundHttpSettings.h"
#include "outbound/SecretPlaceholder.h"
#include "security/AuditLogger.h"
#include "security/ISecretStore.h"
#include "support/BuildPaths.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/SuiteSetUp.h"

using namespace ostrel::api;
using nlohmann::json;
using ostrel::test::Process;
using ostrel::test::TempDir;

namespace {

// An in-memory store whose entries a test writes straight into values. A missing name comes back
// as nullopt, which keeps it apart from a secret stored as an empty string.
class MapSecretStore : public ostrel::security::ISecretStore {
public:
    std::map<std::string, std::string, std::less<>> values;
    std::optional<std::string> get(std::string_view name) const override {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void put(std::string_view name, std::string_view value) override { values[std::string(name)] = value; }
    void remove(std::string_view name) override { values.erase(std::string(name)); }
    std::vector<std::string> listNames() const override { return {}; }
};

// The test peer, over TLS with a certificate made here, and in plain HTTP.
struct Peer {
    // Declared before the processes because members are destroyed in reverse order: both servers
    // go first, then the folder with their certificate, key and port files.
    TempDir dir;
    std::unique_ptr<Process> tls, plain;
    int tlsPort = 0, plainPort = 0;

    // The order matters. The certificate must exist before the TLS server is given its path, both
    // servers start before either port is waited for, and the self-signed certificate becomes the
    // trusted one at the end so that calls to https() URLs can pass verification.
    Peer() {
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                                dir / "key.pem" + "' -out '" + dir / "cert.pem" + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string script = ostrel::test::sourceDir() + "/kestor/tests/outbound/http_test_server.py";
        tls = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", script, dir / "tls.port", dir / "cert.pem", dir / "key.pem"});
        plain = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3", script, dir / "plain.port"});
        tlsPort = waitPort(dir / "tls.port");
        plainPort = waitPort(dir / "plain.port");
        OutboundHttp::setTrustFile(dir / "cert.pem");
    }
    // The body runs before the members are destroyed, so the trust setting stops naming cert.pem
    // before the folder holding it is removed.
    ~Peer() { OutboundHttp::setTrustFile(""); }
    // True once a /slow request with seen=NAME has reached the peer; the next one is waited for anew.
    bool seen(const std::string& name) const {
        // remove() returns true only when the file was there, so one call both detects the marker
        // and consumes it, and a marker not yet written just means another poll.
        return ostrel::test::eventually([&] { return std::filesystem::remove(dir / ("seen-" + name)); });
    }

    // Polls up to 500 times with 20 ms between tries, about 10 seconds in total. A file that is
    // missing or still empty fails the extraction and leads to the next try. Running out of tries
    // records a non-fatal failure and yields 0.
    static int waitPort(const std::string& file) {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(file);
            int port = 0;
            if (in >> port && port > 0) return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no port in " << file;
        return 0;
    }
    std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tlsPort) + path; }
    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plainPort) + path; }
};

// A section that does not parse fails the test without ending it: the parser's message is reported
// and the default policy is used in its place.
OutboundPolicy policyFrom(const json& section) {
    std::string error;
    auto p = parseOutboundHttpSettings(section, &error);
    EXPECT_TRUE(p) << error;
    return p.value_or(OutboundPolicy{});
}

OutboundRequest get(const std::string& url) {
    OutboundRequest r;
    r.url = url;
    r.caller = "test";
    return r;
}

}  // namespace

// One Peer serves the whole suite, so the key is made and the two servers are started once. A
// set-up problem is kept in setUpError and checked before each test.
class OutboundHttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ostrel::test::suiteSetUp(setUpError, [] { peer = new Peer(); });
    }
    void SetUp() override { OSTREL_ASSERT_SUITE_SET_UP(setUpError); }
    static inline std::string setUpError;
    static void TearDownTestSuite() { delete peer; }
    static Peer* peer;
};
Peer* OutboundHttpTest::peer = nullptr;

TEST_F(OutboundHttpTest, SecretsReachTheServerAndNeverTheLogsTheAuditOrTheAnswer) {
    TempDir dir;
    MapSecretStore store;
    store.values["outbound-tok"] = "s3cr3t-token-value";
    ostrel::security::AuditLogger audit(dir / "audit.db");
    // The policy knows the secret as tok, while the store holds it as outbound-tok: the prefix is
    // added when the settings are read.
    OutboundHttp sender(policyFrom({{"allow", {"127.0.0.1"}}, {"secrets", {{{"name", "tok"}, {"hosts", {"127.0.0.1"}}}}}}));
    sender.setSecretStore(&store);
    sender.setAuditLogger(&audit);
    LogCapture log;

    OutboundRequest post = get(peer->https("/echo?k=" + makeSecretPlaceholder("tok")));
    post.method = "post";
    post.headers = {{"X-Token", "Bearer " + makeSecretPlaceholder("tok")}, {"X-Empty", ""}};
    post.body = R"({"t":")" + makeSecretPlaceholder("tok") + R"("})";
    post.bodyKind = 1;
    const OutboundResponse r = sender.send(post);
    ASSERT_TRUE(r.ok) << r.errorCode << ": " << r.errorMessage;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.host, "127.0.0.1");
    // The server echoes what it got; the answer comes back with the value masked.
    const json echo = json::parse(r.body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["path"], "/echo?k=***");
    EXPECT_EQ(echo["body"], R"({"t":"***"})");
    // The echoed list can also hold headers the HTTP client added, so the two are searched for
    // instead of compared by position.
    bool sawToken = false, sawEmpty = false;
    for (const auto& h : echo["headers"]) {
        sawToken |= h[0] == "X-Token" && h[1] == "Bearer ***";
        sawEmpty |= h[0] == "X-Empty" && h[1] == "";
    }
    EXPECT_TRUE(sawToken && sawEmpty) << r.body;
    EXPECT_EQ(log.countContaining("s3cr3t-token-value"), 0);
    EXPECT_TRUE(log.has("info [OutboundHttp] test POST 127.0.0.1 -> 200 (" + std::to_string(r.elapsedMs) + " ms)"));

    // The same secret to plain HTTP, or without certificate checks, is refused.
    for (const bool plainHttp : {true, false}) {
        OutboundRequest leak = get(plainHttp ? peer->http("/echo") : peer->https("/echo"));
        leak.verifyTls = plainHttp;
        leak.headers = {{"X-Token", makeSecretPlaceholder("tok")}};
        const auto refused = sender.send(leak);
        EXPECT_EQ(refused.errorCode, "SECRET");
        EXPECT_EQ(refused.errorMessage, "secret 'tok' may not be sent without TLS verification");
    }
    // Another host than the secret's own.
    OutboundRequest elsewhere = get("https://localhost:" + std::to_string(peer->tlsPort) + "/echo");
    elsewhere.headers = {{"X-Token", makeSecretPlaceholder("tok")}};
    EXPECT_EQ(sender.send(elsewhere).errorMessage,
              "secret 'tok' may not be sent to localhost (its allowed hosts are set in the Outbound HTTP settings)");

    std::ifstream in(dir / "audit.db", std::ios::binary);
    const std::string auditBytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(auditBytes.find("s3cr3t-token-value"), std::string::npos);
}

TEST_F(OutboundHttpTest, DestinationsLimitsAndTimeOuts) {
    OutboundHttp sender(policyFrom({{"allow", {"127.0.0.1", "localhost"}},
                                    {"maxResponseBytes", 1000},
                                    {"timeoutMs", 500}}));
    // An empty code and message mark a case that must succeed.
    struct Case {
        std::string name;
        OutboundRequest request;
        std::string code, message;
    };
    const std::string port = std::to_string(peer->tlsPort);
    OutboundRequest slow = get(peer->https("/slow?s=3"));
    OutboundRequest lower = get(peer->https("/status?code=404"));
    // Refused because OPTIONS is not in the list, not for its lower case: the first test sends
    // 'post' and it passes.
    lower.method = "options";
    const Case cases[] = {
        {"body at the limit", get(peer->https("/bytes?n=1000")), "", ""},
        {"body over the limit", get(peer->https("/bytes?n=1001")), "TOO_LARGE",
         "the response from 127.0.0.1 is larger than 1000 bytes"},
        {"headers over 64 KB", get(peer->https("/headers?n=800")), "TOO_LARGE",
         "the response headers from 127.0.0.1 are larger than 64 KB"},
        {"a server that does not answer in time", slow, "TIMEOUT", "no complete answer from 127.0.0.1 within 500 ms"},
        {"a redirect to a loopback address not on the allow list",
         get(peer->https("/redirect?to=https://127.0.0.2:" + port + "/echo")), "BLOCKED",
         "a redirect was refused: 127.0.0.2 is a loopback address; only an allow-list address or CIDR entry can "
         "permit it"},
        {"credentials in the URL", get("https://u:p@127.0.0.1/"), "INVALID",
         "credentials in the URL are not allowed; send an Authorization header instead"},
        {"another scheme", get("ftp://127.0.0.1/x"), "INVALID", "only http:// and https:// URLs may be called"},
        {"no scheme", get("127.0.0.1/x"), "INVALID", "the URL must start with http:// or https://"},
        {"a method outside the list", lower, "INVALID", "method must be one of GET, POST, PUT, PATCH, DELETE, HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = sender.send(c.request);
        EXPECT_EQ(r.errorCode, c.code);
        EXPECT_EQ(r.errorMessage, c.message);
        if (c.code.empty()) EXPECT_EQ(r.body.size(), 1000u);
    }

    // A host pattern never opens loopback: the socket check refuses what the name resolves to.
    OutboundHttp byName(policyFrom({{"allow", {"localhost"}}}));
    const auto r = byName.send(get("https://localhost:" + port + "/echo"));
    EXPECT_EQ(r.errorCode, "BLOCKED");
    EXPECT_EQ(r.errorMessage,
              "localhost: 127.0.0.1 is a loopback address; only an allow-list address or CIDR entry can permit it");
}

TEST_F(OutboundHttpTest, RedirectsHeadersAndMethods) {
    OutboundHttp sender(policyFrom({{"allow", {"127.0.0.1"}}, {"maxRedirects", 2}}));
    const std::string echo = peer->https("/echo");

    // 303 turns a POST into a GET without body or Content-Type; same origin keeps Authorization.
    OutboundRequest post = get(peer->https("/redirect?code=303&to=" + percentEncode(echo, false)));
    post.method = "POST";
    post.body = "payload";
    post.headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer abc"}};
    auto r = sender.send(post);
    ASSERT_TRUE(r.ok) << r.errorMessage;
    EXPECT_EQ(r.redirects, 1);
    json e = json::parse(r.body);
    EXPECT_EQ(e["method"], "GET");
    EXPECT_EQ(e["body"], "");
    EXPECT_NE(r.body.find("Bearer abc"), std::string::npos);
    EXPECT_EQ(r.body.find("text/plain"), std::string::npos);

    // 307 repeats the POST with its body.
    post.url = peer->https("/redirect?code=307&to=" + percentEncode(echo, false));
    r = sender.send(post);
    ASSERT_TRUE(r.ok) << r.errorMessage;
    e = json::parse(r.body);
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["body"], "payload");

    // Three redirects where two are allowed.
    std::string url = echo;
    // Each turn wraps the URL in one more redirect and encodes the layer inside it again, so three
    // hops come before /echo. The third one exceeds the limit of 2.
    for (int i = 0; i < 3; ++i) url = peer->https("/redirect?to=" + percentEncode(url, false));
    r = sender.send(get(url));
    EXPECT_EQ(r.errorCode, "TOO_MANY_REDIRECTS");
    EXPECT_EQ(r.errorMessage, "more than 2 redirects");

    // Header rules.
    OutboundRequest reserved = get(echo);
    // The reserved name is matched without regard to case, and the message repeats the caller's
    // spelling.
    reserved.headers = {{"Content-LENGTH", "5"}};
    EXPECT_EQ(sender.send(reserved).errorMessage,
              "the Content-LENGTH header is set by the gateway and may not be sent by a caller");
    reserved.headers = {{"X-A", "a\r\nInjected: 1"}};
    EXPECT_EQ(sender.send(reserved).errorMessage, "the value of header X-A contains a line break");
    reserved.headers = {{"Bad Name", "x"}};
    EXPECT_EQ(sender.send(reserved).errorMessage, "'Bad Name' is not a valid header name");
    // Basic credentials also travel in an Authorization header, so the two would compete for one
    // place; the lower-case name must be recognised too.
    reserved.headers = {{"authorization", "x"}};
    reserved.basicAuth = std::pair<std::string, std::string>{"u", "p"};
    EXPECT_EQ(sender.send(reserved).errorMessage, "pass auth= or an Authorization header, not both");
}

TEST_F(OutboundHttpTest, BusyAndStopping) {
    OutboundHttp sender(policyFrom({{"allow", {"127.0.0.1"}}, {"maxConcurrent", 1}}));
    std::thread slow([&] { sender.send(get(peer->https("/slow?s=2&seen=busy"))); });
    // Sending before the marker appears would be a race: the slow call might not yet hold the
    // single slot, and the call below would succeed.
    ASSERT_TRUE(peer->seen("busy"));
    const auto busy = sender.send(get(peer->https("/echo")));
    EXPECT_EQ(busy.errorCode, "BUSY");
    EXPECT_EQ(busy.errorMessage, "1 outbound calls are already in flight (the Outbound HTTP limit); try again later");
    slow.join();
    EXPECT_TRUE(sender.send(get(peer->https("/echo"))).ok);

    LogCapture log;
    std::thread inFlight([&] {
        const auto r = sender.send(get(peer->https("/slow?s=5&seen=stopping")));
        EXPECT_EQ(r.errorCode, "STOPPING");
        EXPECT_EQ(r.errorMessage, "the gateway is stopping; the call to 127.0.0.1 was ended");
    });
    ASSERT_TRUE(peer->seen("stopping"));
    const auto before = std::chrono::steady_clock::now();
    sender.stop();
    // A second stop must change nothing: the log line below is still expected once.
    sender.stop();
    inFlight.join();
    // The server was asked to wait 5 seconds, so finishing within 3 shows that stop() ended the
    // call instead of waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(log.count("info [OutboundHttp] Stopping: new calls are refused and calls in flight are ended."), 1);
    EXPECT_EQ(sender.send(get(peer->https("/echo"))).errorMessage, "the gateway is stopping");
}

// The refusal quotes the project file's entry: it reaches the log escaped, on one line.
TEST(OutboundHttpSettingsApply, AnInvalidEntryReachesTheLogEscaped) {
    OutboundHttp sender(OutboundPolicy{});
    registerOutboundHttp(&sender);
    LogCapture log;
    EXPECT_FALSE(applyOutboundHttpSettings({{"allow", {"plc\n[error] forged"}}}));
    // The doubled backslash stands for the two characters backslash and n, so this matches just
    // the escaped form.
    EXPECT_EQ(log.countContaining("allow[0]: 'plc\\n[error] forged' is neither a host name"), 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The registration holds the address of a local object, so it is taken back before sender goes
    // out of scope.
    registerOutboundHttp(nullptr);
}

// A refused method is the caller's text: it reaches the log escaped, on one line.
TEST(OutboundHttpSend, ARefusedMethodReachesTheLogEscaped) {
    OutboundHttp sender(OutboundPolicy{});
    LogCapture log;
    OutboundRequest request = get("https://127.0.0.1/");
    request.method = "GET\n[error] forged";
    EXPECT_EQ(sender.send(request).errorCode, "INVALID");
    // The upper-cased text next to a lower-case n after the backslash shows the order: the method
    // is upper-cased first and escaped afterwards. With the steps swapped the n would be a capital
    // too.
    EXPECT_EQ(log.countContaining("test GET\\n[ERROR] FORGED (no host) -> INVALID"), 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(OutboundHttpSettingsApply, InvalidSettingsRefuseEveryCall) {
    OutboundHttp sender(OutboundPolicy{});
    registerOutboundHttp(&sender);
    LogCapture log;
    // Refused settings do not leave the previous policy at work: the registered sender turns calls
    // away until a valid section is applied.
    EXPECT_FALSE(applyOutboundHttpSettings(json::array()));
    const auto r = sender.send(get("https://127.0.0.1/"));
    EXPECT_EQ(r.errorCode, "DISABLED");
    EXPECT_EQ(r.errorMessage, "outbound HTTP is refused until its settings are fixed: outboundHttp must be an object");
    EXPECT_TRUE(applyOutboundHttpSettings(json::object()));
    // Reload compares with the section last applied: an equal one is left alone, a different one
    // takes effect in the sender at once.
    EXPECT_FALSE(OutboundHttp::reloadIfChanged(json::object()));
    EXPECT_TRUE(OutboundHttp::reloadIfChanged({{"timeoutMs", 200}}));
    EXPECT_EQ(sender.currentPolicy().timeoutMs, 200u);
    registerOutboundHttp(nullptr);
    // With no sender registered there is nothing to apply to, so even a valid section gives false.
    EXPECT_FALSE(applyOutboundHttpSettings(json::object()));
}
