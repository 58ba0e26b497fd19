// The real gateway against clients that misbehave on purpose: it stays up,
// answers others, and its memory, descriptors and logs stay bounded.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/Eventually.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kBin = ostrel::test::kestorBinary();

struct Gateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;

    // Plain HTTP only, or plain HTTP beside HTTPS on a port of its own.
    explicit Gateway(bool withHttps = false) {
        std::filesystem::create_directories(dir / "dist");
        std::ofstream(dir / "dist/index.html") << "<!doctype html>";
        if (withHttps)
            writeProjectFile(dir / "ostrel_project.json", port, freeTcpPort(), R"("originCheck": "enforce")");
        else
            writeProjectFile(dir / "ostrel_project.json", port, 0, R"("tlsDisable": true, "originCheck": "enforce")");
        process = std::make_unique<Process>(
            std::vector<std::string>{kBin, "--data-dir", dir.path(), "--web-dist", dir / "dist"},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""}});
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    HttpReply post(const std::string& path, const std::string& body) const {
        const std::string file = dir / "body.json";
        std::ofstream(file, std::ios::binary) << body;
        return httpRequest(url(path), {"-X", "POST", "-H", "Content-Type: application/json", "-H", "Expect:",
                                           "--data-binary", "@" + file});
    }
    bool healthy() const { return httpRequest(url("/health")).status == 200 && !process->poll(); }
    long rssKb() const {
        std::ifstream in("/proc/" + std::to_string(process->pid()) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        return -1;
    }
    long descriptors() const {
        const auto fds = "/proc/" + std::to_string(process->pid()) + "/fd";
        return std::distance(std::filesystem::directory_iterator(fds), {});
    }
};

// A TCP connection to the gateway, optionally from another loopback address.
struct RawSocket {
    int fd = -1;
    RawSocket(int port, const char* source = nullptr) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~RawSocket() {
        if (fd >= 0) ::close(fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool sendAll(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // What arrives within the time, up to the peer's end of stream.
    std::string read(std::chrono::milliseconds within) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // True once the peer has ended the connection (end of stream or reset).
    bool closedByPeer() {
        char buf[65536];
        while (true) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
};

std::string upgradeRequest(int port, const std::string& origin = {}) {
    std::string r = "GET /ws/tags?protocol=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n";
    if (!origin.empty()) r += "Origin: " + origin + "\r\n";
    return r + "\r\n";
}

// One client frame (masked).
std::string frame(int opcode, const std::string& payload, bool fin = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const std::size_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
}

std::string nestedJson(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Sends up to `total` bytes in chunks until the peer stops taking them or
// `within` has passed; answers what was sent.
std::size_t flood(RawSocket& s, const std::string& chunk, std::size_t total, std::chrono::seconds within) {
    std::size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + within;
    while (sent < total && std::chrono::steady_clock::now() < end) {
        if (!s.sendAll(chunk)) break;
        sent += chunk.size();
    }
    return sent;
}

bool closesWithin(RawSocket& s, std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (s.closedByPeer()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(HostileClientProcess, DeepJsonNeverTakesTheGatewayDown) {
    Gateway gw;
    // Sent straight after the upgrade, before the refusal of its Origin lands.
    {
        RawSocket s(gw.port);
        ASSERT_TRUE(s.sendAll(upgradeRequest(gw.port, "https://evil.example") + frame(1, nestedJson(1001))));
        s.read(std::chrono::milliseconds(500));
    }
    {
        RawSocket s(gw.port);
        ASSERT_TRUE(s.sendAll(upgradeRequest(gw.port)));
        ASSERT_NE(s.read(std::chrono::milliseconds(500)).find(" 101 "), std::string::npos);
        ASSERT_TRUE(s.sendAll(frame(1, nestedJson(1001))));
        const std::string answer = s.read(std::chrono::seconds(2));
        EXPECT_NE(answer.find("JSON nested too deeply"), std::string::npos) << answer;
    }
    EXPECT_TRUE(gw.healthy());

    // Every JSON route answers with a message, never an empty 500.
    for (const char* route : {"/api/auth/login", "/api/auth/refresh", "/api/commissioning/admin"}) {
        SCOPED_TRACE(route);
        const auto r = gw.post(route, nestedJson(5000));
        EXPECT_GE(r.status, 400);
        EXPECT_LT(r.status, 500);
        EXPECT_TRUE(json::parse(r.body, nullptr, false).contains("error")) << r.body;
    }
    EXPECT_EQ(gw.post("/api/auth/login", nestedJson(5000)).status, 400);
    EXPECT_TRUE(gw.healthy());
}

TEST(HostileClientProcess, DeepValuesInsideABodyNeverTakeTheGatewayDown) {
    SignedInGateway gw(json{{"projects", {{{"name", "Plant"}, {"screens", json::array()}}}}});
    const std::string file = gw.dir / "deep.json";
    // A valid object whose one member nests far deeper than any client needs; copying it recursed.
    std::ofstream(file, std::ios::binary) << R"({"name":"x","parameters":{"a":)" + nestedJson(100000) + "}}";
    struct Case {
        std::string method, route;
        bool signedIn;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/projects/Plant/named-queries/q/execute", false, "Invalid JSON in request body"},
        {"POST", "/api/config/historian/connections", true, "Invalid JSON body"},
        {"PUT", "/api/config/historian/connections/x", true, "Invalid JSON body"},
        {"POST", "/api/reports/Plant/r/render", true,
         "Invalid JSON body: nests arrays and objects deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-X", c.method, "-H", "Content-Type: application/json", "-H", "Expect:",
                                         "--data-binary", "@" + file};
        if (c.signedIn) args.insert(args.end(), {"-H", "Authorization: Bearer " + gw.token});
        const auto r = httpRequest(gw.url(c.route), args);
        EXPECT_EQ(r.status, 400) << c.route << " " << r.body;
        EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.route;
        ASSERT_FALSE(gw.process->poll()) << c.route << gw.process->err();
    }
    EXPECT_EQ(gw.send("GET", "/api/projects").status, 200);
}

TEST(HostileClientProcess, ProtocolErrorsAndEndlessMessagesAreCutOff) {
    Gateway gw;
    const long before = gw.rssKb();
    const std::string junk(64 * 1024, 'j');

    // A frame of an unknown kind, then 96 MB more.
    RawSocket bad(gw.port);
    ASSERT_TRUE(bad.sendAll(upgradeRequest(gw.port)));
    bad.read(std::chrono::milliseconds(300));
    ASSERT_TRUE(bad.sendAll(frame(3, "x")));
    flood(bad, junk, 96u << 20, std::chrono::seconds(8));
    EXPECT_TRUE(closesWithin(bad, std::chrono::seconds(8)));

    // One text message that never ends: fragments without FIN.
    RawSocket endless(gw.port);
    ASSERT_TRUE(endless.sendAll(upgradeRequest(gw.port)));
    endless.read(std::chrono::milliseconds(300));
    ASSERT_TRUE(endless.sendAll(frame(1, junk, false)));
    flood(endless, frame(0, junk, false), 96u << 20, std::chrono::seconds(8));
    EXPECT_TRUE(closesWithin(endless, std::chrono::seconds(8)));

    // One frame announcing more than a message may hold.
    RawSocket huge(gw.port);
    ASSERT_TRUE(huge.sendAll(upgradeRequest(gw.port)));
    huge.read(std::chrono::milliseconds(300));
    ASSERT_TRUE(huge.sendAll(frame(1, std::string(1 << 20, 'h')).substr(0, 1 << 16)));
    EXPECT_TRUE(closesWithin(huge, std::chrono::seconds(8)));

    // Failed sign-ins under 4 MB names: refused before anything keeps them.
    const std::string name(4u << 20, 'n');
    for (int i = 0; i < 30; ++i) {
        const auto r = gw.post("/api/auth/login", json{{"username", name}, {"password", "x"}}.dump());
        ASSERT_EQ(r.status, 413);
    }
    EXPECT_TRUE(gw.healthy());
    EXPECT_LT(gw.rssKb() - before, 64 * 1024) << "RSS grew from " << before << " kB to " << gw.rssKb() << " kB";
}

// The plain port keeps its per-address limit when HTTPS is served beside it.
TEST(HostileClientProcess, ConnectionsAreCappedPerAddressWhileOthersAreServed) {
    for (const bool withHttps : {false, true}) {
        SCOPED_TRACE(withHttps ? "plain beside HTTPS" : "plain only");
        Gateway gw(withHttps);
        std::vector<std::unique_ptr<RawSocket>> idle;
        for (int i = 0; i < 700; ++i) idle.push_back(std::make_unique<RawSocket>(gw.port, "127.0.0.2"));
        // Those past the cap are closed as the gateway takes them. The front end before the plain
        // port holds the cap: the default of 256 from one address.
        constexpr int kPerAddress = 256;
        int open = 0;
        eventually([&] {
            open = 0;
            for (auto& s : idle) open += s->fd >= 0 && !s->closedByPeer();
            return open <= kPerAddress;
        });
        EXPECT_LE(open, kPerAddress);
        EXPECT_GT(open, 0);
        EXPECT_TRUE(gw.healthy());
        EXPECT_LT(gw.descriptors(), 512 + 200);
    }
}

TEST(HostileClientProcess, SignInNamesCannotForgeOrFloodTheLog) {
    Gateway gw;
    const auto forged = gw.post("/api/auth/login",
                                json{{"username", "x\nFORGED [AuthController] User 'admin' logged in"}, {"password", "p"}}
                                    .dump());
    EXPECT_NE(forged.status, 500);
    ASSERT_TRUE(gw.process->waitForOutput("x\\nFORGED", std::chrono::seconds(60)));
    std::istringstream lines(gw.process->out());
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("FORGED")) << line;

    const auto logged = gw.process->out().size();
    EXPECT_EQ(gw.post("/api/auth/login", json{{"username", std::string(10u << 20, 'n')}, {"password", "p"}}.dump())
                  .status,
              413);
    // A sign-in after it logs its name once the flood's own lines, if any, are written.
    EXPECT_NE(gw.post("/api/auth/login", json{{"username", "after-the-flood"}, {"password", "p"}}.dump()).status, 500);
    ASSERT_TRUE(gw.process->waitForOutput("'after-the-flood'", std::chrono::seconds(60)));
    const std::string out = gw.process->out();
    const auto markerLine = out.rfind('\n', out.find("'after-the-flood'")) + 1;
    EXPECT_LT(markerLine - std::min(markerLine, logged), 4096u);
}

TEST(HostileClientProcess, RefusedMethodsNameTheAllowedOnesAndRedirectsStayOnThisHost) {
    Gateway gw;
    auto r = httpRequest(gw.url("/api/auth/login"), {"-X", "PATCH"});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("allow"), "POST, OPTIONS");

    std::filesystem::create_directories(gw.dir / "dist/manual");
    std::ofstream(gw.dir / "dist/manual/index.html") << "m";
    const std::string absolute = std::filesystem::weakly_canonical(gw.dir / "dist/manual").string();
    for (const std::string& path : {"/" + absolute, std::string("//manual"), std::string("///manual")}) {
        SCOPED_TRACE(path);
        r = httpRequest(gw.url(path));
        EXPECT_FALSE(r.header("location").starts_with("//")) << r.header("location");
    }
    EXPECT_EQ(httpRequest(gw.url("//manual")).header("location"), "/manual/");
}

TEST(HostileClientProcess, OverlongPathsAreRefusedBeforeRouting) {
    Gateway gw;
    // Routes are matched with the standard library's regular expressions, which recurse once
    // per character: a path of a few ten thousand characters overflowed the stack.
    const std::string tail(40000, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET", "/api/tags/[DEFAULT]" + tail},
        {"PATCH", "/api/project-templates/" + tail},
        {"GET", "/" + tail},
        {"GET", "/%61" + tail},
    };
    for (const auto& [method, path] : cases) {
        SCOPED_TRACE(method + " " + path.substr(0, 24));
        EXPECT_EQ(httpRequest(gw.url(path), {"-g", "-X", method}).status, 414);
        ASSERT_FALSE(gw.process->poll()) << gw.process->err();
    }
    // A WebSocket upgrade is routed by the same framework.
    for (const std::string path : {"/ws/" + tail, "/ws" + tail}) {
        const auto r = httpRequest(gw.url(path), {"-g", "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
                                                  "Sec-WebSocket-Version: 13", "-H",
                                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="});
        EXPECT_NE(r.status, 101);
        ASSERT_FALSE(gw.process->poll()) << gw.process->err();
    }
    // A long path within the limit still reaches its route: there is no such tag.
    EXPECT_EQ(httpRequest(gw.url("/api/tags/[DEFAULT]" + std::string(4000, 'a')), {"-g"}).status, 404);
    EXPECT_TRUE(gw.healthy());
}
