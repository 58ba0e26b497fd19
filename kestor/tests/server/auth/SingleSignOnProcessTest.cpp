// Single sign-on against an identity provider that takes connections and never answers:
// the waits happen off the web server's event loops, and only a few at a time. Against
// one whose answers never end, are huge, trickle or nest deep: each ends the step with
// the route's own refusal, in bounded time and memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/AuditHold.h"
#include "support/BuildPaths.h"
#include "support/Eventually.h"
#include "support/HeldRequests.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Accepts every connection on loopback and says nothing.
class SilentProvider {
public:
    SilentProvider() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 128), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;  // the shutdown below
                std::lock_guard lock(m_);
                accepted_.push_back(fd);
            }
        });
    }
    SilentProvider(const SilentProvider&) = delete;
    SilentProvider& operator=(const SilentProvider&) = delete;
    ~SilentProvider() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        for (int fd : accepted_) ::close(fd);
    }
    int port() const { return port_; }
    std::size_t connections() const {
        std::lock_guard lock(m_);
        return accepted_.size();
    }

private:
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex m_;
    std::vector<int> accepted_;
    std::thread thread_;
};

// The process's peak resident memory so far, in KiB.
long peakResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// Each case a fresh provider answering one endpoint badly and a fresh gateway (a failed
// discovery is not retried for a while). Discovery failures refuse the start of the sign-on;
// a bad key set or token answer sends the browser back with "invalid_token". The gateway's
// peak memory grows by far less than the provider sends, and it answers /health after.
TEST(SingleSignOnProcess, AProviderAnsweringBadlyEndsTheStepWithItsRefusal) {
    struct Case {
        const char* misbehave;
        bool atCallback;
    };
    const Case cases[] = {
        {"discovery:endless", false}, {"discovery:huge", false}, {"discovery:trickle", false},
        {"discovery:deep", false},    {"token:endless", true},   {"token:deep", true},
        {"jwks:huge", true},
    };
    const std::string publicBase = "https://gw.test";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.misbehave);
        TempDir fixture;
        Process provider({"/usr/bin/python3", sourceDir() + "/kestor/tests/support/oidc_provider.py", "--port-file",
                          fixture / "port", "--groups", "ops", "--client-secret", "s3cret", "--misbehave",
                          c.misbehave, "--lifetime", "300"});
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(fixture / "port"); })) << provider.err();
        const std::string issuer = "http://127.0.0.1:" + readWholeFile(fixture / "port");
        SignedInGateway gw({{"sso",
                             {{"enabled", true},
                              {"issuer", issuer},
                              {"clientId", "ostrel"},
                              {"clientSecret", "s3cret"},
                              {"publicBaseUrl", publicBase},
                              {"roleMappings", {{{"group", "ops"}, {"role", "Operator"}}}}}}});
        const long peakBefore = peakResidentKiB(gw.process->pid());
        // The gateway's own deadline ends each exchange well before this one.
        const std::vector<std::string> patient = {"--max-time", "120"};
        auto login = httpRequest(gw.url("/api/auth/oidc/login"), patient);
        if (!c.atCallback) {
            EXPECT_EQ(login.status, 503) << login.body;
            EXPECT_NE(login.body.find("SSO is not available"), std::string::npos) << login.body;
        } else {
            ASSERT_EQ(login.status, 302) << login.body;
            const std::string binding = login.header("set-cookie").substr(0, login.header("set-cookie").find(';'));
            std::string callback = httpRequest(login.header("location")).header("location");
            ASSERT_TRUE(callback.starts_with(publicBase)) << callback;
            callback = gw.url(callback.substr(publicBase.size()));
            std::vector<std::string> args = patient;
            args.insert(args.end(), {"-H", "Cookie: " + binding});
            const auto back = httpRequest(callback, args);
            EXPECT_EQ(back.status, 302) << back.body;
            EXPECT_EQ(back.header("location"), publicBase + "/login#ssoError=invalid_token");
        }
        const long peakAfter = peakResidentKiB(gw.process->pid());
        EXPECT_LT(peakAfter - peakBefore, 64 * 1024) << "KiB more at the peak";
        HealthProbe health(gw.port);
        EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200);
        gw.process->signal(SIGTERM);
        EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    }
}

// A provider on https with a certificate of its own: trusted through idpCaCertPath, and
// refused without it.
TEST(SingleSignOnProcess, TheProvidersCertificateIsCheckedAgainstTheConfiguredAuthority) {
    TempDir fixture;
    const auto made = runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                  fixture / "key.pem", "-out", fixture / "cert.pem"});
    ASSERT_TRUE(std::filesystem::exists(fixture / "cert.pem")) << made.err;
    std::ofstream(fixture / "both.pem") << readWholeFile(fixture / "cert.pem") << readWholeFile(fixture / "key.pem");
    Process provider({"/usr/bin/python3", sourceDir() + "/kestor/tests/support/oidc_provider.py", "--port-file",
                      fixture / "port", "--tls-cert", fixture / "both.pem"});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(fixture / "port"); })) << provider.err();
    const std::string issuer = "https://127.0.0.1:" + readWholeFile(fixture / "port");
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "with the authority" : "without it");
        SignedInGateway gw({{"sso",
                             {{"enabled", true},
                              {"issuer", issuer},
                              {"clientId", "ostrel"},
                              {"publicBaseUrl", "https://gw.test"},
                              {"idpCaCertPath", trusted ? fixture / "cert.pem" : std::string()}}}});
        const auto login = httpRequest(gw.url("/api/auth/oidc/login"), {"--max-time", "60"});
        if (trusted) {
            EXPECT_EQ(login.status, 302) << login.body;
            EXPECT_TRUE(login.header("location").starts_with(issuer + "/authorize?")) << login.header("location");
        } else {
            EXPECT_EQ(login.status, 503) << login.body;
        }
        gw.process->signal(SIGTERM);
        EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    }
}

// 32 sign-on starts from addresses of their own while the provider is silent: /health and
// password sign-in are answered meanwhile, at most two wait on the provider, and every
// start is told the sign-on is not available.
TEST(SingleSignOnProcess, ASilentProviderHoldsNoEventLoop) {
    SilentProvider idp;
    SignedInGateway gw({{"sso",
                         {{"enabled", true},
                          {"issuer", "http://127.0.0.1:" + std::to_string(idp.port())},
                          {"clientId", "ostrel"},
                          {"clientSecret", "s3cret"},
                          {"publicBaseUrl", "https://gw.test"}}}});
    std::vector<HeldRequests::Request> requests;
    for (int i = 0; i < 32; ++i)
        requests.push_back({"GET", "/api/auth/oidc/login", "", "127.0.0." + std::to_string(10 + i)});
    HeldRequests held(gw.port, "", requests);
    ASSERT_TRUE(held.allSent(std::chrono::seconds(60)));
    {
        HealthProbe health(gw.port);
        EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << "a sign-on held an event loop";
    }
    EXPECT_FALSE(gw.signInAgain().empty());
    // The waiting ones end by the gateway's own time-out on the provider.
    for (const auto& reply : held.join()) {
        EXPECT_EQ(reply.status, 503) << reply.text;
        EXPECT_NE(reply.text.find("SSO is not available"), std::string::npos) << reply.text;
    }
    EXPECT_GE(idp.connections(), 1u);
    EXPECT_LE(idp.connections(), 2u) << "more sign-ons waited on the provider at once";
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
}

// The gateway stopping while a sign-on start waits on a silent provider: the exchange is cut
// short by the stop, not left to run to its own deadline, and the gateway exits cleanly.
TEST(SingleSignOnProcess, TheStopCutsShortASignOnWaitingOnTheProvider) {
    SilentProvider idp;
    SignedInGateway gw({{"sso",
                         {{"enabled", true},
                          {"issuer", "http://127.0.0.1:" + std::to_string(idp.port())},
                          {"clientId", "ostrel"},
                          {"clientSecret", "s3cret"},
                          {"publicBaseUrl", "https://gw.test"}}}});
    HeldRequests held(gw.port, "", {{"GET", "/api/auth/oidc/login", ""}});
    ASSERT_TRUE(held.allSent(std::chrono::seconds(60)));
    ASSERT_TRUE(eventually([&] { return idp.connections() >= 1; })) << "the sign-on never reached the provider";
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    held.join();
    const std::string log = gw.process->out() + gw.process->err();
    EXPECT_NE(log.find("cut short: the gateway is stopping"), std::string::npos) << log;
    EXPECT_EQ(log.find("Timeout was reached"), std::string::npos) << "the stop waited for the provider's deadline";
}

// With the audit writer held on sign-on rows, 32 redeems of made-up codes from addresses and
// connections of their own, and an administrator's end of every single sign-on, leave /health
// answered: none waits for its row on an event loop.
TEST(SingleSignOnProcess, RedeemsAndRevocationsWaitingForTheAuditTrailHoldNoEventLoop) {
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "SSO_"}});
    std::vector<HeldRequests::Request> requests;
    for (int i = 0; i < 32; ++i)
        requests.push_back({"POST", "/api/auth/oidc/redeem", json{{"code", "made-up"}}.dump(),
                            "127.0.0." + std::to_string(10 + i)});
    HeldRequests redeems(gw.port, "", requests);
    HeldRequests revocation(gw.port, gw.token, {{"POST", "/api/auth/oidc/revoke-all", ""}});
    expectAuditWaitsHoldNoEventLoop(gw, {&redeems, &revocation}, "a sign-on redeem or revocation");
}

}  // namespace
}  // namespace ostrel::test
