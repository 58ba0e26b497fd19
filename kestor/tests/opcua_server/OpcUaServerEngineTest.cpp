// The engine against open62541's own client API, in process.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <set>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/client_subscriptions.h>
#include <open62541/plugin/pki_default.h>

#include "core/TagManagerFixture.h"
#include "opcua/ApplicationCertificate.h"
#include "opcua/UaClient.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "opcua_server/ServerConfiguration.h"
#include "security/AuditLogger.h"
#include "support/Eventually.h"
#include "support/Http.h"
#include "support/LogCapture.h"
#include "tagapi/TagAccessPolicy.h"

using namespace ostrel;
using namespace ostrel::opcua_server;
using nlohmann::json;

namespace {

// Goes into both the client certificate and the client's description, so the two agree, and is
// compared with the URI the server lists for a refused certificate.
constexpr const char* kClientUri = "urn:ostrel:test:client";

// Borrows the string's bytes without copying. The string has to outlive the view, and the view
// must not be cleared, as that would free memory the string owns.
UA_ByteString viewOf(const std::string& s) {
    UA_ByteString b;
    b.length = s.size();
    b.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(s.data()));
    return b;
}

// One open62541 client; anonymous over None, or with a certificate over SignAndEncrypt.
struct Client {
    UA_Client* c = UA_Client_new();
    explicit Client(const opcua::GeneratedCertificate* cert = nullptr) {
        UA_ClientConfig* cc = UA_Client_getConfig(c);
        // Set before the defaults are filled in, which keep a logger that is already there.
        cc->logging = opcua::gatewayLogger();
        UA_ClientConfig_setDefault(cc);
        if (cert) {
            UA_ByteString der = viewOf(cert->certificateDer), key = viewOf(cert->privateKeyPem);
            UA_ClientConfig_setDefaultEncryption(cc, der, key, nullptr, 0, nullptr, 0);
            // The encryption defaults have just installed a verifier with resources of its own; it
            // is released before the next line overwrites it.
            cc->certificateVerification.clear(&cc->certificateVerification);
            // The server under test makes its own certificate, which no trust list here knows, so
            // the client accepts whatever it is shown. The tests are about the server's decision
            // on the client.
            UA_CertificateVerification_AcceptAll(&cc->certificateVerification);
            UA_String_clear(&cc->clientDescription.applicationUri);
            // The configuration frees this string when the client is deleted, so it needs an
            // allocated copy and not a pointer to the constant.
            cc->clientDescription.applicationUri = UA_STRING_ALLOC(kClientUri);
            cc->securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        }
    }
    ~Client() {
        UA_Client_disconnect(c);
        UA_Client_delete(c);
    }
    // Returns the status instead of asserting, since several tests expect a refusal. An IPv6 host
    // is passed with its brackets, as in "[::1]".
    UA_StatusCode connect(int port, const std::string& host = "127.0.0.1") {
        return UA_Client_connect(c, ("opc.tcp://" + host + ":" + std::to_string(port)).c_str());
    }
    UA_StatusCode login(int port, const char* user, const char* password) {
        return UA_Client_connectUsername(c, url(port).c_str(), user, password);
    }
    static std::string url(int port) { return "opc.tcp://127.0.0.1:" + std::to_string(port); }

    // The node id points into the kept string and owns nothing, so it stays usable as long as this
    // client does and is not to be cleared.
    UA_NodeId tag(const std::string& path) { return UA_NODEID_STRING(nsIndex(), const_cast<char*>(keep(path))); }
    // Stores "tag:" plus the path, for example "tag:[DEFAULT]Public". A list is used because its
    // elements do not move when it grows; a vector would relocate short strings and leave earlier
    // node ids dangling.
    const char* keep(const std::string& path) { return kept.emplace_back("tag:" + path).c_str(); }
    // Asks the server on each call. If the lookup fails the result stays 0, the standard's own
    // namespace, where the tag nodes are not found.
    UA_UInt16 nsIndex() {
        UA_UInt16 index = 0;
        UA_String uri = UA_STRING_STATIC("urn:ostrel:tags");
        UA_Client_NamespaceGetIndex(c, &uri, &index);
        return index;
    }
    // Status and value of one read of the tag's Value.
    std::pair<UA_StatusCode, double> read(const std::string& path) {
        UA_ReadValueId id;
        UA_ReadValueId_init(&id);
        id.nodeId = tag(path);
        id.attributeId = UA_ATTRIBUTEID_VALUE;
        UA_ReadRequest req;
        UA_ReadRequest_init(&req);
        req.nodesToRead = &id;
        req.nodesToReadSize = 1;
        UA_ReadResponse resp = UA_Client_Service_read(c, req);
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        // Swapping takes the result out of the response and leaves an empty value in its place, so
        // clearing the response does not free what is still to be read.
        if (resp.resultsSize == 1) std::swap(dv, resp.results[0]);
        else dv = {.status = resp.responseHeader.serviceResult, .hasStatus = true};
        UA_ReadResponse_clear(&resp);
        // Stays 0 when there is no value or its type is neither Double nor Int32, so a caller has
        // to look at the status as well.
        double value = 0;
        if (dv.hasValue && dv.value.type == &UA_TYPES[UA_TYPES_DOUBLE]) value = *static_cast<UA_Double*>(dv.value.data);
        if (dv.hasValue && dv.value.type == &UA_TYPES[UA_TYPES_INT32]) value = *static_cast<UA_Int32*>(dv.value.data);
        // OPC UA leaves out the status of a good value, so a missing one counts as Good.
        const UA_StatusCode status = dv.hasStatus ? dv.status : UA_STATUSCODE_GOOD;
        UA_DataValue_clear(&dv);
        return {status, value};
    }
    UA_StatusCode write(const std::string& path, double value) {
        UA_Variant v;
        // Borrows the parameter, which lives until the call returns, so nothing is cleared. The
        // value is sent as a Double whatever the tag's type is; the server has to convert or
        // refuse it.
        UA_Variant_setScalar(&v, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
        return UA_Client_writeValueAttribute(c, tag(path), &v);
    }
    // Browse names under a node of the tag namespace.
    std::vector<std::string> children(const std::string& stringId) {
        UA_BrowseRequest req;
        UA_BrowseRequest_init(&req);
        UA_BrowseDescription desc;
        UA_BrowseDescription_init(&desc);
        desc.nodeId = UA_NODEID_STRING(nsIndex(), const_cast<char*>(stringId.c_str()));
        desc.resultMask = UA_BROWSERESULTMASK_ALL;
        desc.browseDirection = UA_BROWSEDIRECTION_FORWARD;
        req.nodesToBrowse = &desc;
        req.nodesToBrowseSize = 1;
        UA_BrowseResponse resp = UA_Client_Service_browse(c, req);
        std::vector<std::string> out;
        for (size_t i = 0; i < resp.resultsSize; ++i)
            for (size_t j = 0; j < resp.results[i].referencesSize; ++j) {
                const auto& name = resp.results[i].references[j].browseName.name;
                // Leaves out references to standard nodes, such as a folder's type definition,
                // which a browse without a reference type filter also returns.
                if (resp.results[i].references[j].nodeId.nodeId.namespaceIndex == nsIndex())
                    out.emplace_back(reinterpret_cast<char*>(name.data), name.length);
            }
        UA_BrowseResponse_clear(&resp);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::list<std::string> kept;
};

// Puts four tags in the manager and builds an engine over it without starting it, so each test
// picks its own settings. The engine gets plain pointers to the manager and the audit logger, and
// both have to outlive it.
struct OpcUaServerEngineTest : TagManagerFixture {
    std::unique_ptr<security::AuditLogger> audit = std::make_unique<security::AuditLogger>(dir / "audit.db");
    int port = test::freeTcpPort();
    std::unique_ptr<OpcUaServerEngine> engine;

    OpcUaServerEngineTest() {
        engine = makeOpcUaServerEngine(manager.get(), audit.get(), nullptr, dir / "certs");
        addTag("Line1/Motor/Speed", 1.5);
        addTag("Line1/Motor/Current", std::int32_t{7});
        addTag("Public", 2.0);
        addTag("Signed", 3.0);
        // Gives one tag a write rule that goes beyond the user's rights, for the secured test.
        manager->setTagProperty("[DEFAULT]Signed", "RequiresSignature", true);
        // Keeps the value 7 and makes its quality Stale, so a read can show a quality other than
        // Good together with a value.
        manager->writeTag("[DEFAULT]Line1/Motor/Current", {std::int32_t{7}, core::TagQuality::Stale, 1});
        // The policy is set through a free function and not through the fixture's own objects, so
        // it is loaded again for each test. Otherwise a test that opened all tags would leave them
        // open for the next one.
        api::reloadTagAccessPolicy(
            json{{"defaultTagAccess", "restricted"},
                 {"providers", json::array({{{"name", "default"},
                                             {"tags", json::array({{{"path", "Public"}, {"publicRead", true}}})}}})}});
    }
    // Ends the engine first, while the manager, the audit logger and the directory it works with
    // still exist.
    ~OpcUaServerEngineTest() override { engine.reset(); }

    OpcUaServerConfig anonymousNone() const {
        OpcUaServerConfig c;
        c.enabled = true;
        c.port = static_cast<std::uint16_t>(port);
        c.bindAddress = "127.0.0.1";
        c.securityMode = OpcUaServerSecurityMode::None;
        c.allowAnonymous = true;
        return c;
    }
    OpcUaServerConfig secured() const {
        // Set on each call and overwriting what is there, because another test empties the
        // password variable.
        setenv("OSTREL_TEST_OPCUA_USER", "plant", 1);
        setenv("OSTREL_TEST_OPCUA_PASSWORD", "s3cret-pass", 1);
        OpcUaServerConfig c = anonymousNone();
        c.securityMode = OpcUaServerSecurityMode::SignAndEncrypt;
        c.allowAnonymous = false;
        c.authUsernameEnvVar = "OSTREL_TEST_OPCUA_USER";
        c.authPasswordEnvVar = "OSTREL_TEST_OPCUA_PASSWORD";
        return c;
    }
    std::vector<std::string> auditRows() {
        std::vector<std::string> rows;
        // Takes at most 100 rows, newest first; they are turned around below so that the tests can
        // list them in the order they happened.
        for (const auto& e : audit->query("", "", "", 100))
            rows.push_back(e.username + " " + e.role + " " + e.action + " " + e.target + " " + e.result + " " + e.ip);
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
};

}  // namespace

TEST_F(OpcUaServerEngineTest, AnonymousClientBrowsesReadsWhatThePolicyAllowsAndIsAuditedWhenRefused) {
    ASSERT_TRUE(engine->start(anonymousNone()));
    const auto status = engine->status();
    EXPECT_TRUE(status.running);
    // The four tags of the fixture; the folders above them are not counted.
    EXPECT_EQ(status.nodeCount, 4u);
    EXPECT_EQ(status.securityMode, "None");

    Client client;
    ASSERT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    EXPECT_EQ(engine->status().sessionCount, 1u);
    EXPECT_EQ(client.children("folder:Ostrel"), std::vector<std::string>{"DEFAULT"});
    EXPECT_EQ(client.children("folder:DEFAULT"), (std::vector<std::string>{"Line1", "Public", "Signed"}));
    EXPECT_EQ(client.children("folder:DEFAULT/Line1/Motor"), (std::vector<std::string>{"Current", "Speed"}));

    EXPECT_EQ(client.read("[DEFAULT]Public"), (std::pair<UA_StatusCode, double>{UA_STATUSCODE_GOOD, 2.0}));
    // Restricted is the default, and Speed is not listed in the policy. A refused read leaves no
    // audit row: the rows compared below hold the refused write alone.
    EXPECT_EQ(client.read("[DEFAULT]Line1/Motor/Speed").first, UA_STATUSCODE_BADUSERACCESSDENIED);
    // Being readable by the public does not make a tag writable.
    EXPECT_EQ(client.write("[DEFAULT]Public", 9.0), UA_STATUSCODE_BADUSERACCESSDENIED);
    EXPECT_EQ(manager->readTag("[DEFAULT]Public")->value, core::TagValue(2.0));
    // A refusal's row is queued, not waited for.
    const std::vector<std::string> refused = {"anonymous OpcUaClient TAG_WRITE_DENIED [DEFAULT]Public failure opc-ua"};
    EXPECT_TRUE(test::eventually([&] { return auditRows() == refused; })) << auditRows().size();

    // Once the policy opens reads, the quality travels as the status; a node
    // refused before answers as the new policy says.
    api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
    EXPECT_EQ(client.read("[DEFAULT]Line1/Motor/Speed"), (std::pair<UA_StatusCode, double>{UA_STATUSCODE_GOOD, 1.5}));
    // Stale arrives as an uncertain status, and the value is still delivered with it.
    EXPECT_EQ(client.read("[DEFAULT]Line1/Motor/Current"), (std::pair<UA_StatusCode, double>{0x40900000, 7.0}));
    EXPECT_EQ(client.write("[DEFAULT]Line1/Motor/Speed", 4.25), UA_STATUSCODE_GOOD);
    EXPECT_EQ(manager->readTag("[DEFAULT]Line1/Motor/Speed")->value, core::TagValue(4.25));
}

// A wide folder is answered a page at a time, with a continuation point for the rest: a client
// asking for every reference at once does not make the server thread build them all in one reply.
TEST_F(OpcUaServerEngineTest, AWideFolderIsBrowsedInPagesThroughContinuationPoints) {
    api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
    // Sized for exactly two pages: one full page and one of 500.
    constexpr std::size_t kWide = kMaxReferencesPerNode + 500;
    for (std::size_t i = 0; i < kWide; ++i) addTag("Wide/T" + std::to_string(i), 0.0);
    ASSERT_TRUE(engine->start(anonymousNone()));
    Client client;
    ASSERT_EQ(client.connect(port), UA_STATUSCODE_GOOD);

    UA_BrowseDescription desc;
    UA_BrowseDescription_init(&desc);
    std::string folder = "folder:DEFAULT/Wide";
    desc.nodeId = UA_NODEID_STRING(client.nsIndex(), folder.data());
    desc.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    desc.includeSubtypes = true;
    desc.resultMask = UA_BROWSERESULTMASK_BROWSENAME;
    desc.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    UA_BrowseRequest req;
    UA_BrowseRequest_init(&req);
    // Zero means no limit from the client's side, so the page size found below is the server's
    // own.
    req.requestedMaxReferencesPerNode = 0;  // as many as the server will give
    req.nodesToBrowse = &desc;
    req.nodesToBrowseSize = 1;
    std::set<std::string> names;
    std::vector<std::size_t> pages;
    // The page sizes show how the answer was divided, and the set of names shows that nothing was
    // lost or sent twice: a name repeated in place of another would leave the set too small.
    const auto take = [&](const UA_BrowseResult& result) {
        pages.push_back(result.referencesSize);
        for (std::size_t j = 0; j < result.referencesSize; ++j) {
            const auto& name = result.references[j].browseName.name;
            names.emplace(reinterpret_cast<char*>(name.data), name.length);
        }
    };
    UA_BrowseResponse first = UA_Client_Service_browse(client.c, req);
    ASSERT_EQ(first.resultsSize, 1u);
    ASSERT_EQ(first.results[0].statusCode, UA_STATUSCODE_GOOD);
    take(first.results[0]);
    UA_ByteString continuation = first.results[0].continuationPoint;
    // The continuation point now belongs to the local variable. Emptying the field keeps the clear
    // on the next line from freeing it.
    UA_ByteString_init(&first.results[0].continuationPoint);
    UA_BrowseResponse_clear(&first);
    // An empty continuation point ends the browse. The limit of ten pages stops a server that
    // keeps handing out new ones.
    while (continuation.length > 0 && pages.size() < 10) {
        UA_BrowseNextRequest next;
        UA_BrowseNextRequest_init(&next);
        next.continuationPoints = &continuation;
        next.continuationPointsSize = 1;
        UA_BrowseNextResponse more = UA_Client_Service_browseNext(client.c, next);
        // Freed after the request that used it has been answered and before the variable takes the
        // next one.
        UA_ByteString_clear(&continuation);
        ASSERT_EQ(more.resultsSize, 1u);
        ASSERT_EQ(more.results[0].statusCode, UA_STATUSCODE_GOOD);
        take(more.results[0]);
        continuation = more.results[0].continuationPoint;
        UA_ByteString_init(&more.results[0].continuationPoint);
        UA_BrowseNextResponse_clear(&more);
    }
    UA_ByteString_clear(&continuation);
    EXPECT_EQ(pages, (std::vector<std::size_t>{kMaxReferencesPerNode, kWide - kMaxReferencesPerNode}));
    EXPECT_EQ(names.size(), kWide);
    EXPECT_TRUE(names.contains("T0") && names.contains("T" + std::to_string(kWide - 1)));
}

// Anonymous refusals are held to the row limit of the client's address: a client that used up
// its rows leaves a client of another address its own.
TEST_F(OpcUaServerEngineTest, AnonymousRefusalsAreLimitedPerClientAddress) {
    auto config = anonymousNone();
    // An empty address listens on both IPv4 and IPv6, which gives two clients on one machine
    // different addresses.
    config.bindAddress = "";  // 127.0.0.1 and ::1
    ASSERT_TRUE(engine->start(config));
    Client first, second;
    ASSERT_EQ(first.connect(port), UA_STATUSCODE_GOOD);
    ASSERT_EQ(second.connect(port, "[::1]"), UA_STATUSCODE_GOOD);
    // Three writes more than the limit allows rows for. They are refused like the others; it is
    // the audit row that is left out, not the answer.
    for (int i = 0; i < security::AuditLogger::kAnonymousPerAddress + 3; ++i)
        ASSERT_EQ(first.write("[DEFAULT]Public", 9.0), UA_STATUSCODE_BADUSERACCESSDENIED);
    ASSERT_EQ(second.write("[DEFAULT]Public", 8.0), UA_STATUSCODE_BADUSERACCESSDENIED);
    // Rows are committed in turn: once this one is, every refusal's is.
    ASSERT_TRUE(audit->log("test", "", "MARK", "", "", ""));
    // The first address contributes its full limit and the second one row, hence the plus one. A
    // limit shared by all anonymous clients would lose that last row.
    EXPECT_EQ(std::ranges::count(auditRows(), std::string("anonymous OpcUaClient TAG_WRITE_DENIED [DEFAULT]Public "
                                                          "failure opc-ua")),
              security::AuditLogger::kAnonymousPerAddress + 1);
}

TEST_F(OpcUaServerEngineTest, SecuredClientIsQuarantinedUntilAcceptedThenWritesAreAudited) {
    const auto cert = opcua::generateApplicationCertificate(kClientUri, "test client");
    ASSERT_TRUE(cert);
    const std::string fingerprint = *opcua::derFingerprintSha256(cert->certificateDer);
    ASSERT_TRUE(engine->start(secured()));
    {
        Client refused(&*cert);
        // The user name and password are right, so the refusal can only come from the unknown
        // certificate.
        EXPECT_NE(refused.login(port, "plant", "s3cret-pass"), UA_STATUSCODE_GOOD);
    }
    const auto listed = engine->listClientCertificates(opcua::TrustState::Quarantined);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fingerprintSha256, fingerprint);
    EXPECT_EQ(listed[0].applicationUri, kClientUri);
    // Brings the pending quarantine entries to disk now, so that the file check below does not
    // depend on timing.
    engine->flushQuarantine();
    EXPECT_TRUE(std::filesystem::exists(dir / "certs/opcua-server-trust.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "certs/opcua-server.crt"));
    // Read and write for the owner and no other bit: the private key must not be readable by group
    // or others.
    EXPECT_EQ(std::filesystem::status(dir / "certs/opcua-server.key").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Has the length of a SHA-256 in hex but belongs to no recorded certificate. Accepting works
    // on certificates that have been seen, not on fingerprints in advance.
    EXPECT_FALSE(engine->acceptClientCertificate(std::string(64, 'a')));
    ASSERT_TRUE(engine->acceptClientCertificate(fingerprint));
    EXPECT_TRUE(engine->status().running);

    // The verdict applies without the test starting the engine again, and the same certificate now
    // gets in.
    Client client(&*cert);
    ASSERT_EQ(client.login(port, "plant", "s3cret-pass"), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.write("[DEFAULT]Line1/Motor/Speed", 6.5), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.write("[DEFAULT]Signed", 1.0), UA_STATUSCODE_BADUSERACCESSDENIED);
    // The tag holds an Int32 and 2.5 is not whole, so the write fails on its type. It adds no
    // audit row, which is why two rows are expected for three writes.
    EXPECT_EQ(client.write("[DEFAULT]Line1/Motor/Current", 2.5), UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(manager->readTag("[DEFAULT]Line1/Motor/Speed")->value, core::TagValue(6.5));
    const std::vector<std::string> rows = {
        "plant OpcUaClient TAG_WRITE [DEFAULT]Line1/Motor/Speed success opc-ua",
        "plant OpcUaClient TAG_WRITE_SIGNATURE_REQUIRED [DEFAULT]Signed failure opc-ua"};
    EXPECT_TRUE(test::eventually([&] { return auditRows() == rows; })) << auditRows().size();

    // Rejecting a trusted certificate shuts its client out at once.
    ASSERT_TRUE(engine->rejectClientCertificate(fingerprint));
    // A new connection with the credentials that worked before, so the changed verdict is the one
    // difference.
    Client again(&*cert);
    EXPECT_NE(again.login(port, "plant", "s3cret-pass"), UA_STATUSCODE_GOOD);
}

TEST_F(OpcUaServerEngineTest, WrongPasswordsAreThrottledPerPeerWithoutComparing) {
    LogCapture log;
    spdlog::default_logger()->set_level(spdlog::level::info);  // the library's own lines would crowd ours out
    const auto cert = opcua::generateApplicationCertificate(kClientUri, "test client");
    ASSERT_TRUE(cert);
    ASSERT_TRUE(engine->start(secured()));
    { Client first(&*cert); first.login(port, "plant", "x"); }
    // The login above served to get the certificate recorded. Without this step the attempts below
    // would fail on the certificate and never reach the password.
    ASSERT_TRUE(engine->acceptClientCertificate(*opcua::derFingerprintSha256(cert->certificateDer)));
    for (int i = 0; i < 5; ++i) {
        Client c(&*cert);
        EXPECT_NE(c.login(port, "plant", "wrong"), UA_STATUSCODE_GOOD);
    }
    EXPECT_EQ(log.countContaining("session refused — bad username/password."), 5);
    // The password is correct now and still refused. Together with the unchanged count of five
    // below, this shows that the throttle answers before the password is compared.
    for (int i = 0; i < 2; ++i) {
        Client c(&*cert);
        EXPECT_NE(c.login(port, "plant", "s3cret-pass"), UA_STATUSCODE_GOOD);
    }
    EXPECT_EQ(log.countContaining("session refused — bad username/password."), 5);
    // One line for two throttled logins: the notice is not repeated per attempt, so a client that
    // keeps trying does not fill the log.
    EXPECT_EQ(log.countContaining("too many failed logins"), 1);
}

TEST_F(OpcUaServerEngineTest, LifecycleCallsFromManyThreadsNeverOverlap) {
    const OpcUaServerConfig settings = anonymousNone();
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            // The sum of both indexes gives each thread all three calls from a different starting
            // point: thread 0 restarts, asks, stops, while thread 1 asks, stops, restarts. The
            // results are not checked here because they depend on how the threads interleave.
            for (int j = 0; j < 3; ++j) {
                if ((i + j) % 3 == 0) engine->restartWith(settings);
                else if ((i + j) % 3 == 1) engine->status();
                else engine->stop();
            }
        });
    for (auto& t : threads) t.join();
    // Brings the engine into a known state whatever the threads left behind, and proves that it
    // can still start and serve.
    ASSERT_TRUE(engine->restartWith(settings));
    Client client;
    EXPECT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    engine->stop();
    // Stopping a stopped engine has to be harmless.
    engine->stop();
    EXPECT_FALSE(engine->status().running);
    EXPECT_EQ(engine->status().port, 0u);
}

TEST_F(OpcUaServerEngineTest, RefusedStartsLeaveNothingRunning) {
    LogCapture log;
    spdlog::default_logger()->set_level(spdlog::level::info);
    OpcUaServerConfig c = anonymousNone();
    c.allowAnonymous = false;
    EXPECT_FALSE(engine->start(c));
    // Each reason from the validation gets its own line: the two variable names and the mode None.
    EXPECT_EQ(log.countContaining("cannot start: allowAnonymous is false"), 3);

    c = secured();
    // The variable exists but is empty, which counts as not resolved; otherwise an empty password
    // would be accepted.
    setenv("OSTREL_TEST_OPCUA_PASSWORD", "", 1);
    EXPECT_FALSE(engine->start(c));
    EXPECT_EQ(log.countContaining("did not resolve to a non-empty username/password"), 1);

    // The port is held by another program's listening socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_FALSE(engine->start(anonymousNone()));
    EXPECT_FALSE(engine->status().running);
    ::close(fd);
    // The same settings succeed once the port is free, so the refused starts above kept neither
    // the port nor a half-built server.
    ASSERT_TRUE(engine->start(anonymousNone()));

    // These settings still name the emptied password variable, yet the call succeeds: a disabled
    // server is nothing to start, and the one already running is left alone.
    c.enabled = false;
    EXPECT_TRUE(engine->start(c));
    EXPECT_TRUE(engine->status().running);
}

TEST_F(OpcUaServerEngineTest, ABindAddressReachesTheLogEscaped) {
    LogCapture log;
    OpcUaServerConfig c = anonymousNone();
    c.bindAddress = "127.0.0.1\n[error] forged";
    // The result is ignored, since the address is not a real one; what counts is how it is written
    // to the log.
    engine->start(c);
    // The line break shows up as a backslash and an n, so the forged text stays inside the line
    // that quotes it.
    EXPECT_GE(log.countContaining("opc.tcp://127.0.0.1\\n[error] forged"), 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// The server samples a stored copy of each tag, refreshed from the tag manager
// after every change: reads and subscriptions see each change, quality included.
TEST_F(OpcUaServerEngineTest, ReadsAndSubscriptionsFollowEveryChangeOfTheTag) {
    api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
    ASSERT_TRUE(engine->start(anonymousNone()));
    Client client;
    ASSERT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    const std::string speed = "[DEFAULT]Line1/Motor/Speed";
    // The repeated 11.5 covers a write that does not change the value. Each read follows its write
    // without waiting, so the stored copy has to be fresh by the time the read is answered.
    for (double v : {10.0, 11.5, 11.5, -3.0}) {
        manager->writeTag(speed, {v, core::TagQuality::Good, core::nowTicks()});
        EXPECT_EQ(client.read(speed), (std::pair<UA_StatusCode, double>{UA_STATUSCODE_GOOD, v}));
    }
    // The value stays at -3 and just the quality changes, which must be enough to refresh the
    // copy.
    manager->writeTag(speed, {-3.0, core::TagQuality::Bad, core::nowTicks()});
    EXPECT_EQ(client.read(speed).first, UA_STATUSCODE_BAD);

    // The library takes a plain function pointer, so the lambda below cannot capture; a static is
    // how it hands the value back.
    static std::atomic<double> seen{0};
    auto sub = UA_Client_Subscriptions_create(client.c, UA_CreateSubscriptionRequest_default(), nullptr, nullptr, nullptr);
    ASSERT_EQ(sub.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    auto item = UA_MonitoredItemCreateRequest_default(client.tag("[DEFAULT]Public"));
    item.requestedParameters.samplingInterval = 50;
    auto created = UA_Client_MonitoredItems_createDataChange(
        client.c, sub.subscriptionId, UA_TIMESTAMPSTORETURN_SOURCE, item, nullptr,
        [](UA_Client*, UA_UInt32, void*, UA_UInt32, void*, UA_DataValue* value) {
            if (value->hasValue && value->value.type == &UA_TYPES[UA_TYPES_DOUBLE])
                seen = *static_cast<UA_Double*>(value->value.data);
        },
        nullptr);
    ASSERT_EQ(created.statusCode, UA_STATUSCODE_GOOD);
    for (double v : {5.0, 6.0, 7.0}) {
        manager->writeTag("[DEFAULT]Public", {v, core::TagQuality::Good, core::nowTicks()});
        // Notifications are delivered while the client iterates, so the loop has to drive it and
        // cannot just sleep. The deadline turns a lost change into a failed check instead of a
        // hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen.load() != v && std::chrono::steady_clock::now() < end) UA_Client_run_iterate(client.c, 50);
        EXPECT_EQ(seen.load(), v);
    }
}

// A client's write of a tag whose value is stored on disk, with the store's writer stuck (held in
// a commit waiter, as on a disk that does not answer): the server thread waits for the stored copy
// a short while only, so the write is answered Good, the value applied, and so is the next write;
// another session reads meanwhile. Once the writer goes on, the last value is stored.
TEST_F(OpcUaServerEngineTest, AStuckStoreHoldsTheServerThreadOnlyBriefly) {
    addTag("Stored", 1.0, true);
    api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
    ASSERT_TRUE(engine->start(anonymousNone()));
    std::promise<void> release;
    // The waiter captures a copy of the shared future, so it does not depend on this test's
    // promise object still being there.
    const std::shared_future<void> released = release.get_future().share();
    // Frees the store's writer when the test returns early from an ASSERT. On the normal path the
    // promise is already set and set_value throws, which must not leave a destructor, so it is
    // swallowed.
    struct Release {
        std::promise<void>& p;
        ~Release() {
            try {
                p.set_value();
            } catch (...) {
            }
        }
    } releaseAtEnd{release};
    std::promise<void> holding;
    manager->writeTag("[DEFAULT]Stored", good(1.5));
    manager->whenPersisted("[DEFAULT]Stored", [&holding, released](bool) {
        holding.set_value();
        released.wait_for(std::chrono::seconds(120));
    });
    // From here on the writer is known to be inside the waiter. Without this wait the next write
    // might be stored before the writer is stuck.
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    Client writer, reader;
    // Far longer than the server's own wait, and than the whole test would take if it held its thread.
    UA_Client_getConfig(writer.c)->timeout = 120000;
    UA_Client_getConfig(reader.c)->timeout = 120000;
    ASSERT_EQ(writer.connect(port), UA_STATUSCODE_GOOD);
    ASSERT_EQ(reader.connect(port), UA_STATUSCODE_GOOD);
    LogCapture log;
    EXPECT_EQ(writer.write("[DEFAULT]Stored", 2.5), UA_STATUSCODE_GOOD);
    EXPECT_EQ(writer.write("[DEFAULT]Stored", 3.5), UA_STATUSCODE_GOOD);
    // Comes from a second session while the writer is still held, and sees the later of the two
    // values.
    EXPECT_EQ(reader.read("[DEFAULT]Stored"), (std::pair<UA_StatusCode, double>{UA_STATUSCODE_GOOD, 3.5}));
    // One warning for two unconfirmed writes: the second does not report the stall again.
    EXPECT_EQ(log.countContaining("was not confirmed stored within"), 1);

    release.set_value();
    std::promise<bool> stored;
    // Asks about the latest value, so the future becomes ready after the released writer has dealt
    // with it.
    manager->whenPersisted("[DEFAULT]Stored", [&stored](bool ok) { stored.set_value(ok); });
    auto storedNow = stored.get_future();
    ASSERT_EQ(storedNow.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(storedNow.get());
    EXPECT_EQ(log.countContaining("could not be stored"), 0);
}

// A stored copy the store fails at once still refuses the write, with its row, as the other write
// paths do.
TEST_F(OpcUaServerEngineTest, AStoreThatFailsTheCopyRefusesTheWrite) {
    addTag("Stored", 1.0, true);
    api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
    ASSERT_TRUE(engine->start(anonymousNone()));
    // Another connection holds the write lock: the store's commit fails at once.
    SQLite::Database other(dir / "ostrel_memory.db", SQLite::OPEN_READWRITE);
    // Taken by a connection of its own, so the store's commit meets a locked database.
    other.exec("BEGIN EXCLUSIVE");
    Client client;
    UA_Client_getConfig(client.c)->timeout = 120000;
    ASSERT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    // Here the failure is known before the answer goes out, so the client is told. The success row
    // comes first because the value was applied before the copy failed.
    EXPECT_EQ(client.write("[DEFAULT]Stored", 2.5), UA_STATUSCODE_BAD);
    other.exec("ROLLBACK");
    const std::vector<std::string> rows = {"anonymous OpcUaClient TAG_WRITE [DEFAULT]Stored success opc-ua",
                                           "anonymous OpcUaClient TAG_WRITE_FAILED [DEFAULT]Stored failure opc-ua"};
    EXPECT_TRUE(test::eventually([&] { return auditRows() == rows; })) << ::testing::PrintToString(auditRows());
}

// A stored copy that fails after its write was answered Good (the store's writer stuck, then the
// database locked when it goes on) gets its failure row after the success row, as one failing in
// time does. Once the engine has ended, a copy failing later writes no row: the audit logger may
// have ended with the engine; the failure is still logged.
TEST_F(OpcUaServerEngineTest, ACopyFailingAfterItsAnswerIsAuditedWhileTheEngineLives) {
    addTag("Stored", 1.0, true);
    api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
    ASSERT_TRUE(engine->start(anonymousNone()));
    // Grows over both passes, because they write to the same audit database.
    std::vector<std::string> rows;
    // The pass that ends the engine comes last, as nothing starts a new one.
    for (const bool engineEnds : {false, true}) {
        SCOPED_TRACE(engineEnds);
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        struct Release {
            std::promise<void>& p;
            ~Release() {
                try {
                    p.set_value();
                } catch (...) {
                }
            }
        } releaseAtEnd{release};
        std::promise<void> holding;
        manager->writeTag("[DEFAULT]Stored", good(1.5));
        manager->whenPersisted("[DEFAULT]Stored", [&holding, released](bool) {
            holding.set_value();
            released.wait_for(std::chrono::seconds(120));
        });
        ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        {
            Client writer;
            UA_Client_getConfig(writer.c)->timeout = 120000;
            ASSERT_EQ(writer.connect(port), UA_STATUSCODE_GOOD);
            EXPECT_EQ(writer.write("[DEFAULT]Stored", 2.5), UA_STATUSCODE_GOOD);
        }
        rows.push_back("anonymous OpcUaClient TAG_WRITE [DEFAULT]Stored success opc-ua");
        // The copy of 2.5 is still waiting behind the held writer, so its failure is reported
        // after the engine is gone.
        if (engineEnds) engine.reset();

        SQLite::Database other(dir / "ostrel_memory.db", SQLite::OPEN_READWRITE);
        // Locked before the writer is released; the other way round the copy could be stored
        // before the lock is there.
        other.exec("BEGIN EXCLUSIVE");
        LogCapture log;
        release.set_value();
        // Expected in both passes: the log line does not depend on the engine, the audit row below
        // does.
        EXPECT_TRUE(test::eventually([&] { return log.countContaining("was answered Good but could not be stored") == 1; }));
        other.exec("ROLLBACK");
        if (!engineEnds) rows.push_back("anonymous OpcUaClient TAG_WRITE_FAILED [DEFAULT]Stored failure opc-ua");
        // Stored after every row queued before it.
        ASSERT_TRUE(audit->log("probe", "Tester", "PROBE", "-", "success", "test"));
        rows.push_back("probe Tester PROBE - success test");
        EXPECT_EQ(auditRows(), rows);
    }
}
