// The real gateway's /ws/tags with a real WebSocket client.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kWsBin = ostrel::test::kestorBinary();
const std::string kWsClient = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_client.py";

struct WsGateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;

    WsGateway() {
        std::filesystem::create_directories(dir / "dist");
        std::ofstream(dir / "dist/index.html") << "<!doctype html>";
        // An older file would be migrated to the lenient origin check; this one enforces it.
        writeProjectFile(dir / "ostrel_project.json", port, 0, R"("tlsDisable": true, "originCheck": "enforce")");
        // No tag is public to clients that have not signed in.
        auto project = nlohmann::json::parse(std::ifstream(dir / "ostrel_project.json"));
        project["defaultTagAccess"] = "restricted";
        std::ofstream(dir / "ostrel_project.json") << project.dump();
        process = std::make_unique<Process>(
            std::vector<std::string>{kWsBin, "--data-dir", dir.path(), "--web-dist", dir / "dist"},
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

Exchange talk(const WsGateway& gw, const std::string& query, const std::vector<std::string>& messages,
              const std::string& origin = "", double quietSeconds = 1.0) {
    Process client({"/usr/bin/python3", kWsClient, gw.url(query), origin, json(messages).dump(),
                    std::to_string(quietSeconds)});
    EXPECT_EQ(client.wait(std::chrono::seconds(20)), 0) << client.err();
    return parse(client.out());
}

}  // namespace

TEST(WsProcess, RefusedHandshakesSendTheirErrorAndClose1000) {
    WsGateway gw;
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
    WsGateway gw;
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
    WsGateway gw;
    Process client({"/usr/bin/python3", kWsClient, gw.url("?protocol=1"), "", R"(["{\"type\":\"ping\"}"])", "15"});
    // The pong means the connection is admitted.
    ASSERT_TRUE(client.waitForOutput("connected", std::chrono::seconds(60))) << client.err();
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(), 0);
    ASSERT_EQ(client.wait(std::chrono::seconds(20)), 0) << client.err();
    const auto ex = parse(client.out());
    ASSERT_EQ(ex.frames.size(), 1u);
    EXPECT_EQ(ex.close, (std::pair<int, std::string>{1001, "Kestor is shutting down"}));
}

namespace {

// A memory figure of the process's status ("VmRSS:" resident now, "VmHWM:" the most resident).
long memoryKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

// From now on the process's most resident is counted from what it holds now.
bool restartPeakCount(pid_t pid) {
    std::ofstream refs("/proc/" + std::to_string(pid) + "/clear_refs");
    refs << "5";
    refs.flush();
    return refs.good();
}

// A WebSocket client on a raw socket that can send without ever reading.
class RawWsClient {
public:
    explicit RawWsClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;  // what the client does not read soon stays with the gateway
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // A gateway may stop reading a client that reads nothing: a send stuck that long ends the flood.
        const timeval stuck{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &stuck, sizeof stuck);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        const std::string upgrade = "GET /ws/tags?protocol=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        ::send(fd_, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head += c;
        upgraded_ = head.starts_with("HTTP/1.1 101");
    }
    ~RawWsClient() { ::close(fd_); }
    bool upgraded() const { return upgraded_; }
    // One masked text frame; false once the gateway has closed the connection or stopped reading it.
    bool sendText(const std::string& text) { return sendFrame(0x81, text); }

    // Reads until `count` text frames have come (or the connection ends, or the deadline); answers how many came.
    int readTexts(int count, std::chrono::seconds deadline) {
        readWhile([&] { return texts_ < count; }, deadline);
        return texts_;
    }
    // Reads what the gateway sent until the connection ends (or the deadline), and answers
    // the code of the close frame among it, if any.
    std::optional<int> readUntilEnd(std::chrono::seconds deadline) {
        readWhile([] { return true; }, deadline);
        return close_;
    }
    // Reads, answering the gateway's pings as a reading client does, until a text frame holding
    // `text` has come (or a close, or the connection's end, or the deadline); whether it came.
    bool readUntilText(const std::string& text, std::chrono::seconds deadline) {
        awaited_ = text;
        answerPings_ = true;
        readWhile([&] { return !awaitedCame_ && !close_; }, deadline);
        answerPings_ = false;
        return awaitedCame_;
    }

private:
    // One masked frame with the given first byte (FIN and opcode); false as sendText.
    bool sendFrame(unsigned char head, const std::string& text) {
        std::string frame;
        frame += static_cast<char>(head);
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>((text.size() >> 8) & 0xFF);
            frame += static_cast<char>(text.size() & 0xFF);
        }
        frame.append(4, '\0');  // mask 0: the payload goes as it is
        frame += text;
        for (std::size_t sent = 0; sent < frame.size();) {
            const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    template <class More>
    void readWhile(More more, std::chrono::seconds deadline) {
        const timeval step{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
        char buf[65536];
        for (const auto end = std::chrono::steady_clock::now() + deadline;
             more() && std::chrono::steady_clock::now() < end;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
            if (n > 0) {
                in_.append(buf, static_cast<std::size_t>(n));
                takeFrames();
                for (const auto& payload : std::exchange(pings_, {})) sendFrame(0x8A, payload);
            }
        }
    }
    // Counts the whole frames that have come (the gateway's are not masked) and keeps the rest.
    void takeFrames() {
        std::size_t at = 0;
        while (at + 2 <= in_.size()) {
            const auto opcode = static_cast<unsigned char>(in_[at]) & 0x0F;
            std::size_t length = static_cast<unsigned char>(in_[at + 1]) & 0x7F, header = 2;
            if (length == 126) {
                if (at + 4 > in_.size()) break;
                length = static_cast<std::size_t>(static_cast<unsigned char>(in_[at + 2]) << 8 |
                                                  static_cast<unsigned char>(in_[at + 3]));
                header = 4;
            } else if (length == 127) {
                break;  // not sent by this test's traffic
            }
            if (at + header + length > in_.size()) break;
            if (opcode == 0x1) {
                ++texts_;
                if (!awaited_.empty() && std::string_view(in_).substr(at + header, length).find(awaited_) !=
                                             std::string_view::npos)
                    awaitedCame_ = true;
            }
            if (opcode == 0x9 && answerPings_) pings_.push_back(in_.substr(at + header, length));
            if (opcode == 0x8 && length >= 2)
                close_ = static_cast<unsigned char>(in_[at + header]) << 8 |
                         static_cast<unsigned char>(in_[at + header + 1]);
            at += header + length;
        }
        in_.erase(0, at);
    }

    int fd_ = -1;
    bool upgraded_ = false;
    std::string in_;
    int texts_ = 0;
    std::optional<int> close_;
    std::string awaited_;
    bool awaitedCame_ = false;
    bool answerPings_ = false;
    std::vector<std::string> pings_;
};

}  // namespace

// A client without a token floods bulky pings and never reads the answers:
// the gateway must not keep what it cannot deliver.
TEST(WsProcess, AClientThatFloodsAndNeverReadsCannotGrowTheGatewaysMemory) {
    WsGateway gw;
    const pid_t pid = gw.process->pid();
    const long before = memoryKiB(pid, "VmRSS:");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(restartPeakCount(pid));
    RawWsClient client(gw.port);
    ASSERT_TRUE(client.upgraded());
    const std::string ping = R"({"type":"ping","t":")" + std::string(60 * 1024, 'x') + R"("})";
    const std::string unknown = R"({"type":")" + std::string(60 * 1024, 'y') + R"("})";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
        if (!client.sendText(i % 2 ? ping : unknown)) break;  // the gateway ended or stopped reading the connection
    // The gateway answers in order: once it answers a ping sent last, or ends the connection, it
    // has dealt with the whole flood. The peak it reports counts every moment of that.
    if (client.sendText(R"({"type":"ping","t":"flood-over"})")) client.readUntilText("flood-over", std::chrono::seconds(60));
    const long most = memoryKiB(pid, "VmHWM:");
    EXPECT_LT(most - before, 48 * 1024) << "resident memory grew from " << before << " KiB to " << most << " KiB";
    // The gateway still serves others.
    EXPECT_EQ(httpRequest("http://127.0.0.1:" + std::to_string(gw.port) + "/health").status, 200);
}

// A client that asks for more than it reads is held with back-pressure only for a while:
// then it is closed with the policy code, and the log says why.
TEST(WsProcess, AClientThatStopsReadingIsClosedAfterItsQueueStaysFull) {
    WsGateway gw;
    RawWsClient client(gw.port);
    ASSERT_TRUE(client.upgraded());
    // Only an answer to the gateway's pings tells it what the client has read, and this client
    // never answers one. Each pong echoes the token, about 260 bytes. The client asks in two
    // parts, each of which fits the connection's outbox however late the gateway drains it:
    // 3000 pongs (about 790 KB), taken off the socket before it asks again, then 1500 more,
    // which pass the 1 MiB that may be sent unacknowledged.
    const std::string ping = R"({"type":"ping","t":")" + std::string(240, 'p') + R"("})";
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(client.sendText(ping)) << i;
    ASSERT_EQ(client.readTexts(3000, std::chrono::seconds(60)), 3000);
    for (int i = 0; i < 1500; ++i) ASSERT_TRUE(client.sendText(ping)) << i;
    // The client takes what still reaches it, so the close is not lost behind it.
    EXPECT_EQ(client.readUntilEnd(std::chrono::seconds(120)), 1008);
    EXPECT_TRUE(gw.process->waitForOutput("[WebSocketServer] Closing the connection from 127.0.0.1: it has read none "
                                          "of its updates for 30s.",
                                          std::chrono::seconds(10)))
        << gw.process->out();
    EXPECT_EQ(httpRequest("http://127.0.0.1:" + std::to_string(gw.port) + "/health").status, 200);
}
