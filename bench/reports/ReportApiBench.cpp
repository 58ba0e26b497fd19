// (1) A one-page PDF rendered through POST /api/reports/.../render by 4 concurrent
// clients beside the same render in-process through reportContentType, in one run:
// items_per_second is renders/s. While the REST clients run, a fifth client reads
// GET /health; health_p99_busy_ms is set beside health_p99_idle_ms, read before.
// (2) tagHistory rows from 1,000,000 one-second samples in one-minute buckets beside
// a bare loop summing the same samples per minute; items_per_second is samples/s.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "historian/HistoryRecords.h"
#include "reporting/ReportDataSources.h"
#include "reporting/ReportDriver.h"
#include "support/SignedInGateway.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The labels sit 20 units apart and are 16 high, so the last starts at 29 * 20 = 580 and ends at
// 596, inside the 640-high band.
json onePageReport() {
    json shapes = json::array();
    for (int i = 0; i < 30; ++i)
        shapes.push_back({{"type", "label"}, {"x", 36}, {"y", i * 20}, {"width", 500}, {"height", 16},
                          {"properties", {{"text", "Line " + std::to_string(i) + " of the shift report"}}}});
    return {{"id", "one"}, {"name", "OnePage"},
            {"layout", {{"bands", json::array({{{"type", "detail"}, {"height", 640}, {"shapes", shapes}}})}}}};
}

// The project and report names set here, Plant and OnePage, are the path segments BM_RestRenderPdf
// puts in its render URL, so they must change together.
struct ApiSetup {
    ostrel::test::SignedInGateway gw{json{
        {"projects", json::array({{{"name", "Plant"}, {"reporting", {{"reports", json::array({onePageReport()})}}}}})}}};
};

// The gateway is built on the first call and kept until exit. BM_RestRenderPdf alone calls this,
// so a run filtered to other cases never starts it.
ApiSetup& apiSetup() {
    static ApiSetup s;
    return s;
}

// libcurl takes any other return value as a write error and aborts the transfer; with no callback
// it would print every body to stdout.
std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// One keep-alive connection per client.
class Client {
public:
    Client() : h_(curl_easy_init()) { curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &discardBody); }
    // libcurl keeps only a pointer to the header list, so the list lives as long as the client. It
    // is still null if the client only ever called get, which curl_slist_free_all accepts.
    ~Client() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(h_);
    }
    // The header list is built on the first call and reused, so a different token passed later has
    // no effect.
    long post(const std::string& url, const std::string& token, const std::string& body) {
        if (!headers_) {
            headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
            headers_ = curl_slist_append(headers_, "Content-Type: application/json");
        }
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
        // libcurl does not copy this body. It stays valid because perform blocks until the
        // transfer ends, before the caller's string can go.
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
        return perform();
    }
    long get(const std::string& url) {
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        // Puts the handle back to GET in case a post used it before.
        curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
        return perform();
    }

private:
    // Returns 0 when the transfer itself fails, so a caller comparing with 200 counts connection
    // errors and HTTP errors alike.
    long perform() {
        long status = 0;
        if (curl_easy_perform(h_) == CURLE_OK) curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    CURL* h_;
    curl_slist* headers_ = nullptr;
};

// Sorts its own copy. 500 samples give index 495, leaving four slower ones above it; up to 100
// samples the result is simply the slowest.
double p99Ms(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// Requests run one after another, and the flag is read only between them, so a request under way
// when it is set still finishes and is recorded.
std::vector<double> healthLatencies(Client& client, const std::string& url, const std::atomic<bool>& until, int atMost) {
    std::vector<double> out;
    while (!until && static_cast<int>(out.size()) < atMost) {
        const auto t0 = Clock::now();
        client.get(url);
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return out;
}

void BM_RestRenderPdf(benchmark::State& state) {
    auto& s = apiSetup();
    const std::string url = s.gw.url("/api/reports/Plant/OnePage/render");
    const std::string health = s.gw.url("/health");
    // Created before the client threads, so curl_easy_init's implicit global setup does not first
    // happen in several of them at once.
    Client healthClient;
    // Stays false, so the idle reading ends at its limit of 500 requests.
    std::atomic<bool> never{false};
    const double idleP99 = p99Ms(healthLatencies(healthClient, health, never, 500));
    constexpr int kClients = 4, kPerClient = 25;
    std::vector<double> busy;
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::atomic<bool> done{false};
        // Each iteration replaces busy, so the reported busy p99 covers the last iteration only.
        std::thread sampler([&] { busy = healthLatencies(healthClient, health, done, 1 << 20); });
        const auto t0 = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&] {
                // A curl easy handle must not be used by two threads at once, so each thread makes
                // its own.
                Client client;
                for (int i = 0; i < kPerClient; ++i)
                    if (client.post(url, s.gw.token, "{}") != 200) ++failures;
            });
        for (auto& t : clients) t.join();
        // Taken before the sampler is stopped, so waiting for its last request is not counted. The
        // time does include starting the threads and opening their connections.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        // Set only after every client has finished, so the sampler covers the whole load. The join
        // must follow before done goes out of scope and before busy is read.
        done = true;
        sampler.join();
    }
    // Each iteration is 4 * 25 = 100 renders; failed ones are included, so read this rate together
    // with the failures counter.
    state.SetItemsProcessed(state.iterations() * kClients * kPerClient);
    state.counters["failures"] = failures.load();
    state.counters["health_p99_idle_ms"] = idleP99;
    state.counters["health_p99_busy_ms"] = p99Ms(busy);
}

void BM_InProcessRenderPdf(benchmark::State& state) {
    ostrel::test::ReportFixture fixture;
    fixture.definition = onePageReport();
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::test::renderReportFixture(fixture));
    state.SetItemsProcessed(state.iterations());
}

constexpr std::int64_t kSamples = 1'000'000;
// One second in timestamp units, which makes a unit 100 ns.
constexpr std::int64_t kSecond = 10'000'000;

// Holds a single series, matching the one tag in BM_TagHistoryRows. Both callers fetch it before
// their timed loop, so building it is not measured.
const std::vector<std::vector<ostrel::historian::HistorySample>>& oneMillionSamples() {
    static const auto samples = [] {
        std::vector<std::vector<ostrel::historian::HistorySample>> all(1);
        all[0].reserve(kSamples);
        for (std::int64_t i = 0; i < kSamples; ++i) {
            ostrel::historian::HistorySample s;
            s.timestamp = i * kSecond;
            s.value = static_cast<double>(i % 1000) * 0.5;
            all[0].push_back(std::move(s));
        }
        return all;
    }();
    return samples;
}

void BM_TagHistoryRows(benchmark::State& state) {
    const auto spec = ostrel::reporting::parseTagHistorySource(R"({"tags":["[p]A"],"interval":"1m","aggregate":"avg"})");
    const auto& samples = oneMillionSamples();
    for (auto _ : state)
        benchmark::DoNotOptimize(ostrel::reporting::buildTagHistoryRows(spec, 0, kSamples * kSecond, samples));
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_BareMinuteSums(benchmark::State& state) {
    const auto& samples = oneMillionSamples();
    for (auto _ : state) {
        // 1,000,000 / 60 + 1 gives 16,667 buckets; the last sample, at second 999,999, falls in
        // bucket 16,666, the last index.
        std::vector<double> sums(static_cast<std::size_t>(kSamples / 60 + 1));
        std::vector<std::uint32_t> counts(sums.size());
        for (const auto& s : samples[0]) {
            const auto bucket = static_cast<std::size_t>(s.timestamp / (60 * kSecond));
            // std::get throws if the value holds another type; oneMillionSamples stores doubles
            // only.
            sums[bucket] += std::get<double>(s.value);
            ++counts[bucket];
        }
        benchmark::DoNotOptimize(sums.data());
        benchmark::DoNotOptimize(counts.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// UseManualTime makes the library use the value from SetIterationTime, so the rate leaves out the
// sampler's shutdown.
BENCHMARK(BM_RestRenderPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InProcessRenderPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagHistoryRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMinuteSums)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
