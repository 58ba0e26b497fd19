// Tag updates over real WebSockets on loopback: the gateway's WebSocket server
// behind the real /ws/tags controller in an in-process web server, 100 clients
// each subscribed to the same 1,000 tags, tags written at a paced 100,000
// changes per second for a few seconds.
//
// Counters: updates_per_second = tagUpdate frames received by all clients per
// second of writing; p50_ms/p99_ms = time from a write to the client's receipt
// of a frame carrying that write's value (every received frame is a sample);
// stale_p50_ms/stale_p99_ms = time from a write of one of the first 10 tags
// until a client holds that value or a newer one of the tag (every such write
// and client is a sample, also those whose value was replaced by a newer one);
// gateway_cpu = CPU seconds per wall second of everything but the clients'
// loops (tag engine, notifier, delivery threads, web server loops);
// client_cpu = the same for the clients; writes_per_second as achieved;
// rss_growth_mb = resident memory growth of the process over the writing.
// With OSTREL_BENCH_STALLED=1 one more client subscribes to the same tags over
// a raw socket and then never reads, to show what a stalled client costs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <drogon/HttpAppFramework.h>
#include <drogon/WebSocketClient.h>
#include <spdlog/spdlog.h>
#include <trantor/net/EventLoopThreadPool.h>

#include "BenchTags.h"
#include "server/ws/WsShim.h"
#include "websocket/WebSocketServer.h"

using namespace ostrel;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 100;
constexpr int kTags = 1000;
constexpr int kWritesPerSecond = 100'000;
constexpr int kSeconds = 6;
constexpr int kClientLoops = 4;
constexpr std::size_t kMaxWrites = static_cast<std::size_t>(kWritesPerSecond) * (kSeconds + 1);
// Latency histogram: 10 µs buckets up to 10 s.
constexpr std::size_t kBuckets = 1'000'000;
constexpr int kStaleTags = 10;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::int64_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// A client that upgrades, subscribes to every tag and then never reads again.
int connectStalledClient(std::uint16_t port, const std::vector<std::string>& paths) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    sendAll(fd, "GET /ws/tags?protocol=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
    std::string frames;
    for (const auto& p : paths) {
        const std::string text = R"({"type":"subscribe","id":")" + p + R"(","path":")" + p + R"("})";
        frames.push_back(static_cast<char>(0x81));
        if (text.size() < 126) {
            frames.push_back(static_cast<char>(0x80 | text.size()));
        } else {
            frames.push_back(static_cast<char>(0x80 | 126));
            frames.push_back(static_cast<char>(text.size() >> 8));
            frames.push_back(static_cast<char>(text.size() & 0xff));
        }
        frames.append(4, '\0');  // a zero mask leaves the payload as it is
        frames += text;
    }
    sendAll(fd, frames);
    return fd;
}

struct Shared {
    std::vector<std::atomic<std::int64_t>> writtenNs = std::vector<std::atomic<std::int64_t>>(kMaxWrites);
    std::vector<std::atomic<std::uint64_t>> histogram = std::vector<std::atomic<std::uint64_t>>(kBuckets);
    std::vector<std::atomic<std::uint64_t>> staleness = std::vector<std::atomic<std::uint64_t>>(kBuckets);
    std::atomic<std::uint64_t> updates{0};
    std::atomic<bool> measuring{false};
    std::atomic<int> ready{0};
};

// The tag number and value of a tagUpdate frame; keys are written in order,
// so "value" is last.
bool readUpdate(const std::string& frame, int& tag, double& value) {
    if (frame.find("\"type\":\"tagUpdate\"") == std::string::npos) return false;
    const auto at = frame.rfind("\"value\":");
    const auto name = frame.find("Plant/Tag");
    if (at == std::string::npos || name == std::string::npos) return false;
    value = std::strtod(frame.c_str() + at + 8, nullptr);
    tag = std::atoi(frame.c_str() + name + 9);
    return true;
}

struct Client {
    drogon::WebSocketClientPtr ws;
    int firstValues = 0;
    std::vector<std::int64_t> lastSeen;  // per sampled tag, the newest write held
};

void record(std::vector<std::atomic<std::uint64_t>>& histogram, std::int64_t ns) {
    const auto bucket = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(ns, 0) / 10'000),
                                              kBuckets - 1);
    histogram[bucket].fetch_add(1, std::memory_order_relaxed);
}

double percentile(const std::vector<std::atomic<std::uint64_t>>& histogram, double q) {
    std::uint64_t total = 0;
    for (const auto& b : histogram) total += b.load();
    if (total == 0) return -1;
    const auto want = static_cast<std::uint64_t>(static_cast<double>(total) * q);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += histogram[i].load();
        if (seen > want) return static_cast<double>(i) * 0.01;
    }
    return static_cast<double>(kBuckets) * 0.01;
}

void BM_Loopback(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    const auto dir = std::filesystem::temp_directory_path() / ("ostrel-wsloop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto [tags, paths] =
        bench::makeBenchTags(dir, kTags, -1.0, [](int i) { return "Plant/Tag" + std::to_string(i); });
    auto server = std::make_unique<api::WebSocketServer>(tags.get(), nullptr);
    server->setTagReadPolicy([](const std::string&) { return true; });
    tags->subscribeAll([s = server.get()](const core::TagChangeEvent& e) { s->onTagChange(e); });
    api::WsShim::setServer(server.get());

    const std::uint16_t port = freeLoopbackPort();
    drogon::app().setLogLevel(trantor::Logger::kWarn).setThreadNum(4).addListener("127.0.0.1", port);
    std::thread web([] { drogon::app().run(); });
    while (!drogon::app().isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto shared = std::make_unique<Shared>();
    trantor::EventLoopThreadPool loops(kClientLoops, "wsbench-client");
    loops.start();
    std::vector<std::shared_ptr<Client>> clients;
    std::string subscribes;
    for (int c = 0; c < kClients; ++c) {
        auto client = std::make_shared<Client>();
        for (int t = 0; t < kStaleTags; ++t) client->lastSeen.push_back(t - kTags);
        client->ws = drogon::WebSocketClient::newWebSocketClient("127.0.0.1", port, false, loops.getNextLoop());
        Shared* s = shared.get();
        client->ws->setMessageHandler([s, raw = client.get()](std::string&& frame, const drogon::WebSocketClientPtr&,
                                                              const drogon::WebSocketMessageType&) {
            double value = 0;
            int tag = 0;
            if (!readUpdate(frame, tag, value)) return;
            if (!s->measuring.load(std::memory_order_relaxed)) {
                if (value < 0 && ++raw->firstValues == kTags) s->ready.fetch_add(1);
                return;
            }
            if (value < 0) return;
            s->updates.fetch_add(1, std::memory_order_relaxed);
            const auto seq = static_cast<std::int64_t>(value);
            if (seq >= static_cast<std::int64_t>(kMaxWrites)) return;
            const std::int64_t now = nowNs();
            const std::int64_t written = s->writtenNs[static_cast<std::size_t>(seq)].load(std::memory_order_relaxed);
            if (written != 0) record(s->histogram, now - written);
            if (tag < kStaleTags) {
                // Every write of the tag up to this one is now held by the client.
                auto& last = raw->lastSeen[static_cast<std::size_t>(tag)];
                for (std::int64_t w = last + kTags; w <= seq; w += kTags) {
                    if (w < 1) continue;
                    const auto at = s->writtenNs[static_cast<std::size_t>(w)].load(std::memory_order_relaxed);
                    if (at != 0) record(s->staleness, now - at);
                }
                if (seq > last) last = seq;
            }
        });
        auto req = drogon::HttpRequest::newHttpRequest();
        req->setPath("/ws/tags");
        req->setParameter("protocol", "1");
        client->ws->connectToServer(req, [paths](drogon::ReqResult result, const drogon::HttpResponsePtr&,
                                                 const drogon::WebSocketClientPtr& ws) {
            if (result != drogon::ReqResult::Ok) {
                spdlog::error("bench client could not connect");
                return;
            }
            for (const auto& p : paths)
                ws->getConnection()->send(R"({"type":"subscribe","id":")" + p + R"(","path":")" + p + R"("})");
        });
        clients.push_back(client);
    }
    const auto settleUntil = SteadyClock::now() + std::chrono::seconds(60);
    while (shared->ready.load() < kClients && SteadyClock::now() < settleUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (shared->ready.load() < kClients) state.SkipWithError("clients did not get their first values");
    const char* stalledFlag = std::getenv("OSTREL_BENCH_STALLED");
    const int stalled = stalledFlag && std::string(stalledFlag) == "1" ? connectStalledClient(port, paths) : -1;
    if (stalled >= 0) std::this_thread::sleep_for(std::chrono::seconds(1));

    auto clientCpu = [&loops] {
        double sum = 0;
        for (auto* loop : loops.getLoops()) {
            std::promise<double> p;
            auto f = p.get_future();
            loop->runInLoop([&p] { p.set_value(threadCpu()); });
            sum += f.get();
        }
        return sum;
    };

    for (auto _ : state) {
        shared->measuring = true;
        const std::int64_t rss0 = residentBytes();
        const double cpu0 = bench::processCpuSeconds();
        const double client0 = clientCpu();
        const auto wall0 = SteadyClock::now();
        const auto period = std::chrono::nanoseconds(1'000'000'000 / kWritesPerSecond);
        auto next = wall0;
        std::size_t seq = 1;
        const std::size_t total = static_cast<std::size_t>(kWritesPerSecond) * kSeconds;
        // Paced in bursts of 100 writes per millisecond; the writer sleeps between them.
        for (; seq <= total && seq < kMaxWrites; ++seq) {
            shared->writtenNs[seq].store(nowNs(), std::memory_order_relaxed);
            tags->writeTag(paths[seq % kTags], {static_cast<double>(seq), core::TagQuality::Good, 0});
            next += period;
            if (seq % 100 == 0) std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(SteadyClock::now() - wall0).count();
        const std::uint64_t delivered = shared->updates.load();
        const double cpu = bench::processCpuSeconds() - cpu0;
        const double client = clientCpu() - client0;
        state.counters["updates_per_second"] = benchmark::Counter(static_cast<double>(delivered) / wall);
        state.counters["writes_per_second"] = benchmark::Counter(static_cast<double>(seq - 1) / wall);
        state.counters["p50_ms"] = benchmark::Counter(percentile(shared->histogram, 0.50));
        state.counters["p99_ms"] = benchmark::Counter(percentile(shared->histogram, 0.99));
        state.counters["stale_p50_ms"] = benchmark::Counter(percentile(shared->staleness, 0.50));
        state.counters["stale_p99_ms"] = benchmark::Counter(percentile(shared->staleness, 0.99));
        state.counters["gateway_cpu"] = benchmark::Counter((cpu - client) / wall);
        state.counters["client_cpu"] = benchmark::Counter(client / wall);
        state.counters["rss_growth_mb"] =
            benchmark::Counter(static_cast<double>(residentBytes() - rss0) / (1024.0 * 1024.0));
        state.counters["stalled_clients"] = benchmark::Counter(stalled >= 0 ? 1 : 0);
    }

    shared->measuring = false;
    if (stalled >= 0) ::close(stalled);
    for (auto& c : clients) c->ws->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server->closeAllForShutdown();
    api::WsShim::setServer(nullptr);
    drogon::app().quit();
    web.join();
    clients.clear();
    server.reset();
    tags.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_Loopback)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
