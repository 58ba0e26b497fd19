// Fan-out of tag changes to WebSocket subscribers, in process: 100 connections
// each subscribed to the same 1,000 tags. items_per_second = tagUpdate frames
// handed to the connections per second; p99_ms = time from a sampled write of
// one tag until connection 0 is handed a frame of that tag (that value or a
// newer one: waiting updates coalesce when delivery is behind);
// cpu_per_wall = process CPU seconds per wall second.
// BM_FanOutDuringRevocationPasses: the same with signed-in connections, without
// (0) and with (1) revocation passes run back to back on another thread, as many
// sign-outs in a row would; passes_per_second counts them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "BenchTags.h"
#include "websocket/WebSocketServer.h"

using namespace ostrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 100;
constexpr int kTags = 1000;

std::atomic<std::int64_t> g_sampleWrittenNs{0};
std::mutex g_latencyMutex;
std::vector<double> g_latenciesMs;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Counts frames; connection 0 times the sampled tag "[DEFAULT]S".
struct CountingConnection : api::IWsConnection {
    std::atomic<std::uint64_t>* frames;
    bool timer = false;
    void sendText(const std::string& text) override {
        frames->fetch_add(1, std::memory_order_relaxed);
        if (timer && text.find("\"id\":\"[DEFAULT]S\"") != std::string::npos) {
            const auto written = g_sampleWrittenNs.exchange(0);
            if (written != 0) {
                std::lock_guard lock(g_latencyMutex);
                g_latenciesMs.push_back(static_cast<double>(nowNs() - written) / 1e6);
            }
        }
    }
    void close(int, const std::string&) override {}
    bool connected() const override { return true; }
};

// Every token good, every right held, nothing revoked: a pass has nothing to end.
struct TrustingVerifier : api::ITokenVerifier {
    std::optional<api::TokenClaims> verifyToken(const std::string& token) const override {
        api::TokenClaims c;
        c.username = token;
        c.role = "Operator";
        c.expiresAt = std::numeric_limits<std::int64_t>::max();
        c.tokenId = token;
        return c;
    }
    bool hasCapability(const api::TokenClaims&, api::Capability) const override { return true; }
    bool isTokenRevoked(const api::TokenClaims&) const override { return false; }
};

struct Pace {
    std::chrono::nanoseconds period;  // between writes
    int writesPerIteration;
    int sampleStride;  // every this many writes is one of the sampled tag
};

void runFanOut(benchmark::State& state, bool signedIn, bool passes, Pace pace) {
    spdlog::set_level(spdlog::level::warn);
    const auto dir = std::filesystem::temp_directory_path() / ("ostrel-wsbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto [tags, paths] = bench::makeBenchTags(dir, kTags, 0.0, [](int i) {
        return i == 0 ? std::string("S") : "Plant/Tag" + std::to_string(i);
    });
    TrustingVerifier verifier;
    api::WebSocketServer server(tags.get(), signedIn ? &verifier : nullptr);
    server.setTagReadPolicy([](const std::string&) { return true; });
    tags->subscribeAll([&server](const core::TagChangeEvent& e) { server.onTagChange(e); });

    std::atomic<std::uint64_t> frames{0};
    std::vector<std::shared_ptr<CountingConnection>> connections;
    for (int c = 0; c < kClients; ++c) {
        auto conn = std::make_shared<CountingConnection>();
        conn->frames = &frames;
        conn->timer = c == 0;
        api::WsHandshake h;
        h.protocol = "1";
        h.peerIp = "127.0.0.1";
        if (signedIn) h.token = "kiosk" + std::to_string(c);
        server.handleNewConnection(conn, h);
        for (const auto& p : paths)
            server.handleMessage(conn, R"({"type":"subscribe","id":")" + p + R"(","path":")" + p + R"("})");
        connections.push_back(conn);
    }
    server.waitIdle();
    frames = 0;
    g_latenciesMs.clear();

    const auto period = pace.period;
    double value = 1;
    const double cpu0 = bench::processCpuSeconds();
    const auto wall0 = Clock::now();
    std::uint64_t writes = 0;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> passCount{0};
    std::thread revoker;
    if (passes)
        revoker = std::thread([&] {
            while (!stop.load()) {
                server.runRevocationPass();
                passCount.fetch_add(1);
            }
        });
    for (auto _ : state) {
        auto next = Clock::now();
        for (int i = 0; i < pace.writesPerIteration; ++i) {
            const int t = i % pace.sampleStride == 0 ? 0 : i % kTags;
            if (t == 0 && g_sampleWrittenNs.load() == 0) g_sampleWrittenNs = nowNs();
            tags->writeTag(paths[static_cast<std::size_t>(t)], {value, core::TagQuality::Good, 0});
            value += 1;
            ++writes;
            next += period;
            while (Clock::now() < next) {
            }
        }
    }
    stop = true;
    if (revoker.joinable()) revoker.join();
    server.waitIdle();
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    if (passes) state.counters["passes_per_second"] = benchmark::Counter(static_cast<double>(passCount.load()) / wall);
    state.counters["items_per_second"] = benchmark::Counter(static_cast<double>(frames.load()) / wall);
    state.counters["writes_per_second"] = benchmark::Counter(static_cast<double>(writes) / wall);
    state.counters["cpu_per_wall"] = benchmark::Counter((bench::processCpuSeconds() - cpu0) / wall);
    {
        std::lock_guard lock(g_latencyMutex);
        if (!g_latenciesMs.empty()) {
            std::sort(g_latenciesMs.begin(), g_latenciesMs.end());
            state.counters["p99_ms"] = benchmark::Counter(g_latenciesMs[g_latenciesMs.size() * 99 / 100]);
        }
    }
    server.closeAllForShutdown();
    tags.reset();
    std::filesystem::remove_all(dir);
}

void BM_FanOut(benchmark::State& state) {
    // Writes at a paced 100,000 changes per second.
    runFanOut(state, false, false, {std::chrono::nanoseconds(10'000), 10'000, kTags});
}

void BM_FanOutDuringRevocationPasses(benchmark::State& state) {
    // 2,000 changes per second, which delivery keeps up with, so the delay is what the passes add.
    runFanOut(state, true, state.range(0) != 0, {std::chrono::nanoseconds(500'000), 2'000, 10});
}

}  // namespace

BENCHMARK(BM_FanOut)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_FanOutDuringRevocationPasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
