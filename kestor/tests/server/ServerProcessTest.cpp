// Starts the real gateway on free loopback ports and talks HTTP(S) to it.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;

namespace {

const std::string kServerBin = ostrel::test::kestorBinary();

// A gateway in its own data directory with a small web build.
struct ServerGateway {
    // Members are destroyed in reverse order, so `process` goes before the directory its gateway
    // works in. The ports are chosen before the constructor body runs, which writes them into the
    // project file.
    TempDir dir;
    int port = freeTcpPort();
    int httpsPort = freeTcpPort();
    std::unique_ptr<Process> process;

    // Without the index, the manual and the assets are still written, so the build is incomplete
    // but not absent. `kestorExtra` is raw JSON text handed on to the project file writer.
    explicit ServerGateway(bool withIndex = true, const std::string& kestorExtra = {}) {
        std::filesystem::create_directories(dir / "dist/manual");
        std::filesystem::create_directories(dir / "dist/assets");
        if (withIndex) std::ofstream(dir / "dist/index.html") << "<!doctype html><title>HMI</title>";
        std::ofstream(dir / "dist/manual/index.html") << "manual";
        std::ofstream(dir / "dist/assets/app.js") << "console.log(1)";
        writeProjectFile(dir / "ostrel_project.json", port, httpsPort, kestorExtra);
    }
    // Waits until the server listens (the gate may still be closed).
    void start(std::map<std::string, std::string> env = {}) {
        // `emplace` leaves an existing entry alone, so a value the test passed in `env` wins over
        // these defaults.
        env.emplace("OSTREL_LOG_PATH", "");
        env.emplace("OSTREL_PROJECT", "");
        env.emplace("OSTREL_WEB_DIST", "");
        process = std::make_unique<Process>(
            std::vector<std::string>{kServerBin, "--data-dir", dir.path(), "--web-dist", dir / "dist"}, env);
        // The ASSERT macros can be used here because the function returns void; a failed one ends
        // this function alone.
        ASSERT_TRUE(process->waitForOutput("[RestServer] Controllers activated")) << process->out() << process->err();
    }
    // Start-up has two stages: first the server listens and answers with its starting replies,
    // then the gate opens and the real routes answer. Tests of normal replies must wait for the
    // second stage or they could meet a 503.
    void startOpen() {
        start();
        ASSERT_TRUE(process->waitForOutput("gate OPEN")) << process->out();
    }
    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(httpsPort) + path; }
    // Returns the exit code after SIGTERM. Tests end by expecting 0 from it, which makes a clean
    // shutdown part of each of them.
    int stop() {
        process->signal(SIGTERM);
        return process->wait();
    }
};

// Sends requests on a connection of its own and reads until the server ends
// it (or a generous deadline passes): the replies' heads, in lower case, and
// whether the server closed.
struct ClosingExchange {
    std::vector<std::string> heads;
    // Stays false when the connection fails or the deadline passes first, so a server that keeps
    // the connection open is told apart from one that ends it.
    bool closed = false;
};
// A plain socket lets a test send two requests in one write on the same connection and see exactly
// when the server ends it.
ClosingExchange exchangeUntilClose(int port, const std::string& requests) {
    ClosingExchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure here returns no heads, which the caller notices as a wrong number of replies.
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would by
    // default kill the test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(requests.size())) {
        ::close(fd);
        return result;
    }
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The short poll brings the loop back to its deadline check ten times a second, so a
        // silent server cannot block it in `recv`.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly end and a negative value an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            result.closed = true;
            break;
        }
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Header names may come in any case, so the whole reply is lowered before searching. The cast
    // matters because `tolower` is undefined for most negative values, which a plain `char` can
    // hold.
    for (char& c : raw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Walks through replies that lie back to back in one buffer. An incomplete head at the end
    // stops the loop and is not recorded.
    for (std::size_t pos = 0; pos < raw.size();) {
        const auto end = raw.find("\r\n\r\n", pos);
        if (end == std::string::npos) break;
        std::string head = raw.substr(pos, end - pos);
        const auto length = head.find("\r\ncontent-length: ");
        // Skips the blank line and the body. With a head ending at 200 and a content length of 14,
        // the next reply starts at 200 + 4 + 14 = 218. The 18 is the length of the searched text,
        // line break included, and `stoul` stops at the end of the digits. A reply without the
        // header is taken to have no body.
        pos = end + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 18)));
        result.heads.push_back(std::move(head));
    }
    return result;
}

}  // namespace

TEST(ServerProcess, ClosedGateAnswersStartingButLetsHealthThrough) {
    ServerGateway gw;
    // The hold of 600000 ms is ten minutes, far longer than the requests below take, so the gate
    // stays closed for all of them.
    gw.start({{"OSTREL_STARTUP_HOLD_MS", "600000"}});
    ASSERT_TRUE(gw.process->waitForOutput("holding the startup gate closed"));

    auto api = httpRequest(gw.http("/api/status"));
    EXPECT_EQ(api.status, 503);
    EXPECT_EQ(api.header("retry-after"), "2");
    EXPECT_EQ(api.header("cache-control"), "no-store");
    const auto body = nlohmann::json::parse(api.body);
    EXPECT_EQ(body["error"], "GATEWAY_STARTING");
    EXPECT_EQ(body["status"], "starting");
    EXPECT_EQ(body["phase"], "Warming web assets");
    // A POST to `/` gets the JSON reply, while the GET requests below get a start-up page at the
    // same path.
    EXPECT_EQ(httpRequest(gw.http("/"), {"-X", "POST"}).header("content-type"), "application/json");

    for (const char* page : {"/", "/assets/app.js", "/screens/boiler"}) {
        auto boot = httpRequest(gw.https(page));
        EXPECT_EQ(boot.status, 503) << page;
        EXPECT_EQ(boot.header("retry-after"), "2");
        EXPECT_NE(boot.body.find("Ostrel Kestor — Starting"), std::string::npos);
        EXPECT_EQ(boot.header("content-security-policy"),
                  "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; "
                  "img-src data:");
    }

    // The three health routes differ while the gate is closed: plain `/health` already says ok,
    // because the process is alive, but the start-up and readiness routes answer 503.
    auto startup = httpRequest(gw.http("/health/startup"));
    EXPECT_EQ(startup.status, 503);
    EXPECT_EQ(nlohmann::json::parse(startup.body)["status"], "starting");
    auto health = httpRequest(gw.http("/health"));
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"status":"ok"})");
    EXPECT_EQ(httpRequest(gw.http("/health/ready")).status, 503);

    // A stop during the hold is a clean stop.
    EXPECT_EQ(gw.stop(), 0);
}

TEST(ServerProcess, OpenGateServesHeadersFilesAndFallbacks) {
    ServerGateway gw;
    gw.startOpen();

    auto startup = httpRequest(gw.http("/health/startup"));
    EXPECT_EQ(startup.status, 200);
    EXPECT_EQ(nlohmann::json::parse(startup.body)["status"], "ready");

    // No file has this path, so the body must be that of `index.html`.
    auto page = httpRequest(gw.http("/screens/boiler"));  // single-page fallback
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!doctype html><title>HMI</title>");
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(page.header("x-frame-options"), "DENY");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(page.header("cache-control"), "no-cache, must-revalidate");
    EXPECT_TRUE(page.header("content-security-policy").starts_with("default-src 'none'; script-src 'self';"));
    // The WebSocket source carries the host and port that the request was sent to.
    EXPECT_NE(page.header("content-security-policy").find("ws://127.0.0.1:" + std::to_string(gw.port)), std::string::npos);
    // The strict transport header is absent over plain HTTP and expected on the TLS reply below.
    EXPECT_FALSE(page.has("strict-transport-security"));

    auto tls = httpRequest(gw.https("/screens/boiler"));
    EXPECT_EQ(tls.status, 200);
    EXPECT_EQ(tls.header("strict-transport-security"), "max-age=31536000");

    auto asset = httpRequest(gw.https("/assets/app.js"));
    EXPECT_EQ(asset.body, "console.log(1)");
    // Assets may be cached for a year without asking again, whereas the page above must be
    // revalidated, so that a browser picks up a new build through its page.
    EXPECT_EQ(asset.header("cache-control"), "public, max-age=31536000, immutable");

    // The redirect to the folder's slash form has to carry the query along.
    auto folder = httpRequest(gw.http("/manual?x=1"));
    EXPECT_EQ(folder.status, 301);
    EXPECT_EQ(folder.header("location"), "/manual/?x=1");
    EXPECT_EQ(httpRequest(gw.http("/manual/")).body, "manual");

    // These paths must reach the server as written: a client that folded `/a/../index.html` first
    // would ask for an ordinary page and get no 400.
    for (const char* bad : {"/a/../index.html", "/a/%2e%2e/index.html", "/a%5cb", "/..", "/api/%2E%2E/status"}) {
        auto r = httpRequest(gw.http(bad));
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body, "Bad Request") << bad;
    }

    for (const char* route : {"/health", "/health/ready", "/api/status"}) {
        EXPECT_EQ(httpRequest(gw.http(route), {"-X", "OPTIONS"}).status, 200) << route;
    }
    EXPECT_EQ(httpRequest(gw.http("/health/ready")).status, 200);  // the tag engine is wired

    auto status = nlohmann::json::parse(httpRequest(gw.https("/api/status")).body);
    // The exact count makes the test fail when a field is added to what a caller without a login
    // can read.
    EXPECT_EQ(status.size(), 3u) << status;
    EXPECT_EQ(status["detail"], "summary");
    EXPECT_EQ(status["commissioned"], false);  // no account yet
    const auto project = nlohmann::json::parse(readWholeFile(gw.dir / "ostrel_project.json"));
    EXPECT_TRUE(project["kestor"]["name"].get<std::string>().starts_with("Kestor-"));

    struct stat st{};
    ASSERT_EQ(::stat((gw.dir / "certs/kestor.key").c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone,
    // since this is the private key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(gw.process->waitForOutput("[Kestor] HTTPS certificate SHA-256 fingerprint: "));

    EXPECT_EQ(gw.stop(), 0);
}

// The framework keeps one reply object per file (its file cache) and per
// thread (its not-found page): each reply still carries the headers of its
// own request alone.
TEST(ServerProcess, SharedRepliesCarryOnlyTheirOwnRequestsHeaders) {
    ServerGateway gw;
    gw.startOpen();
    // The two hosts differ in their port, which is enough to tell whose policy a reply carries.
    const std::string plainHost = "127.0.0.1:" + std::to_string(gw.port);
    const std::string tlsHost = "127.0.0.1:" + std::to_string(gw.httpsPort);
    struct Case {
        const char* path;
        int status;
        const char* cacheControl;
    };
    for (const auto& [file, status, cacheControl] :
         {Case{"/assets/app.js", 200, "public, max-age=31536000, immutable"},
          Case{"/manual/index.html", 200, "no-cache, must-revalidate"},
          Case{"/api/no-such-route", 404, "no-cache, must-revalidate"}}) {
        SCOPED_TRACE(file);
        // Either order, and often enough to meet each worker thread's copy.
        for (int i = 0; i < 16; ++i) {
            // Even rounds use TLS and odd ones plain HTTP, so each kind follows the other eight
            // times or nearly so, and a header left on a shared reply would show up in the next
            // round.
            const bool tls = i % 2 == 0;
            SCOPED_TRACE(i);
            auto r = httpRequest(tls ? gw.https(file) : gw.http(file));
            ASSERT_EQ(r.status, status);
            if (status == 404) EXPECT_NE(r.body.find("<title>404 Not Found</title>"), std::string::npos);
            EXPECT_EQ(r.has("strict-transport-security"), tls);
            if (tls) EXPECT_EQ(r.header("strict-transport-security"), "max-age=31536000");
            const auto csp = r.header("content-security-policy");
            EXPECT_NE(csp.find("ws://" + (tls ? tlsHost : plainHost)), std::string::npos) << csp;
            // Finding its own host is not enough: a shared reply that collected the sources of
            // both requests would pass the check above and fail here.
            EXPECT_EQ(csp.find("ws://" + (tls ? plainHost : tlsHost)), std::string::npos) << csp;
            EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
            EXPECT_EQ(r.header("x-frame-options"), "DENY");
        }
        EXPECT_EQ(httpRequest(gw.http(file)).header("cache-control"), cacheControl);

        // Kept requests first, then ones that end their connection: alone,
        // after a kept one on the same connection, or in HTTP/1.0.
        for (int i = 0; i < 8; ++i) ASSERT_FALSE(httpRequest(gw.http(file)).has("connection"));
        // The trailing space makes this four characters, to match the four cut from the status
        // line below: in `http/1.1 200 ok` the first space is at 8, and the four characters from 9
        // are `200 `.
        const std::string code = std::to_string(status) + " ";
        const std::string host = "Host: " + plainHost + "\r\n";
        const std::string kept = std::string("GET ") + file + " HTTP/1.1\r\n" + host + "\r\n";
        const std::string closing = std::string("GET ") + file + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
        // HTTP/1.0 ends the connection after the reply unless the client asks to keep it, so this
        // request needs no Connection header to be a closing one.
        const std::string old = std::string("GET ") + file + " HTTP/1.0\r\n" + host + "\r\n";
        for (int round = 0; round < 4; ++round) {
            for (const auto& [requests, replies] :
                 std::vector<std::pair<std::string, std::size_t>>{{closing, 1}, {kept + closing, 2}, {old, 1}, {kept + old, 2}}) {
                SCOPED_TRACE(requests);
                const auto r = exchangeUntilClose(gw.port, requests);
                // Fatal, because the loop below indexes the heads by the expected count.
                ASSERT_EQ(r.heads.size(), replies);
                for (std::size_t i = 0; i < replies; ++i) {
                    const auto& head = r.heads[i];
                    EXPECT_EQ(head.substr(head.find(' ') + 1, 4), code) << head;
                    // Just the last reply may announce the end. For a kept request followed by a
                    // closing one, the head at 0 must be without the header and the head at 1 must
                    // have it.
                    EXPECT_EQ(head.find("\r\nconnection: close") != std::string::npos, i + 1 == replies) << head;
                }
                EXPECT_TRUE(r.closed);
            }
        }
        // Nor does a closing request's reply end later kept ones.
        for (int i = 0; i < 8; ++i) EXPECT_FALSE(httpRequest(gw.http(file)).has("connection"));
    }
    EXPECT_EQ(gw.stop(), 0);
}

// The development origin's CORS answer is for the request that named it.
TEST(ServerProcess, SharedRepliesKeepCorsToTheOriginThatAsked) {
    const std::string devOrigin = "http://127.0.0.1:5173";
    // The extra text is a fragment without outer braces, here two members, with the final quote
    // closing the origin's string.
    ServerGateway gw(true, R"("devMode": true, "devOrigin": ")" + devOrigin + "\"");
    gw.startOpen();
    for (const auto& [path, status] : {std::pair{"/assets/app.js", 200}, std::pair{"/api/no-such-route", 404}}) {
        SCOPED_TRACE(path);
        for (int i = 0; i < 16; ++i) {
            const bool fromDev = i % 2 == 0;
            SCOPED_TRACE(i);
            // The odd rounds send a foreign origin, not an absent one, so a reply that merely
            // echoed whatever origin it was given would fail.
            auto r = httpRequest(gw.http(path), {"-H", "Origin: " + (fromDev ? devOrigin : "http://other.example")});
            ASSERT_EQ(r.status, status);
            EXPECT_EQ(r.header("access-control-allow-origin"), fromDev ? devOrigin : "");
            EXPECT_EQ(r.has("access-control-allow-methods"), fromDev);
            EXPECT_EQ(r.header("vary"), fromDev ? "Origin" : "");
        }
    }
    EXPECT_EQ(gw.stop(), 0);
}

// The gate opens even without an index page. The lack shows in the reply to the page request, and
// the gateway still stops with 0.
TEST(ServerProcess, MissingFrontendBuildIsNamed) {
    ServerGateway gw(false);
    gw.startOpen();
    auto r = httpRequest(gw.http("/"));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "Frontend build not found — run 'npm run build' in web/");
    EXPECT_EQ(gw.stop(), 0);
}

TEST(ServerProcess, PortInUseFailsStartUp) {
    // Each of the two ports is tried in turn, with a fresh gateway directory and fresh ports for
    // each.
    for (bool takeHttps : {false, true}) {
        SCOPED_TRACE(takeHttps);
        ServerGateway gw;
        const int taken = takeHttps ? gw.httpsPort : gw.port;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(taken));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        // The gateway is run to its end here, since `start()` would wait for a message that a
        // failed start does not print. The listening socket is closed only after that, because
        // closing it sooner would free the port.
        auto r = runProcess({kServerBin, "--data-dir", gw.dir.path()}, {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}});
        ::close(fd);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Cannot listen on 127.0.0.1:" + std::to_string(taken)), std::string::npos) << r.out;
        // A failed start must not report itself as a clean stop as well.
        EXPECT_EQ(r.out.find("stopped cleanly"), std::string::npos);
    }
}
