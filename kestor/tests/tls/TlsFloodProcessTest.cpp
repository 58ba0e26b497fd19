// The real gateway's HTTPS listener under a crowd of idle TLS connections.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "support/Http.h"
#include "support/Process.h"
#include "tls/TlsTestClient.h"

using namespace ostrel::test;

namespace {

// One GET on an open connection; the status code, 0 when no full answer came.
int getOn(TlsTestClient& client, const std::string& path) {
    if (!client.send("GET " + path + " HTTP/1.1\r\nHost: gateway\r\n\r\n")) return 0;
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.receive(1);
        if (more.empty()) return 0;
        head += more;
    }
    const auto lengthAt = head.find("content-length: ") != std::string::npos ? head.find("content-length: ")
                                                                               : head.find("Content-Length: ");
    const std::size_t length = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
    if (client.receive(length).size() != length) return 0;
    return head.starts_with("HTTP/1.1 ") ? std::atoi(head.c_str() + 9) : 0;
}

}  // namespace

// 2,000 TLS connections held open and quiet, half of them after a request,
// do not keep a new client from being served.
TEST(TlsFloodProcess, ANewClientIsServedWhileTwoThousandIdleConnectionsAreHeld) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, 2500u) << "too few descriptors for this test";

    TempDir dir;
    const int port = freeTcpPort(), httpsPort = freeTcpPort();
    std::filesystem::create_directories(dir / "dist");
    std::ofstream(dir / "dist/index.html") << "<!doctype html>";
    writeProjectFile(dir / "ostrel_project.json", port, httpsPort);
    Process gateway({kestorBinary(), "--data-dir", dir.path(), "--web-dist", dir / "dist"},
                    {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""}});
    ASSERT_TRUE(gateway.waitForOutput("gate OPEN")) << gateway.out() << gateway.err();

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    TlsTestClient::Options options;
    options.ctx = ctx;
    std::vector<std::unique_ptr<TlsTestClient>> crowd;
    int connected = 0, answered = 0;
    for (int i = 0; i < 2000; ++i) {
        // Ten addresses of 200 connections each, within the default per-address limit.
        options.source = "127.0.1." + std::to_string(1 + i % 10);
        crowd.push_back(std::make_unique<TlsTestClient>(static_cast<std::uint16_t>(httpsPort), options));
        if (!crowd.back()->connected()) continue;
        ++connected;
        if (i % 2 == 0 && getOn(*crowd.back(), "/health") == 200) ++answered;
    }
    EXPECT_EQ(connected, 2000);
    EXPECT_EQ(answered, 1000);

    const auto reply = httpRequest("https://127.0.0.1:" + std::to_string(httpsPort) + "/health");
    EXPECT_EQ(reply.status, 200);
    // The crowd is still there and still served.
    EXPECT_EQ(getOn(*crowd.front(), "/health"), 200);
    EXPECT_EQ(getOn(*crowd.back(), "/health"), 200);
    crowd.clear();
    SSL_CTX_free(ctx);
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.wait(), 0) << gateway.out();
}
