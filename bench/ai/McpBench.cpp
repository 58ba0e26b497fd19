// (1) 2,000 sequential tools/call of read_tags (10 paths) through the MCP
// SDK's own client on one session, beside the same client calling the echo
// tool of the SDK's reference server on loopback, both plain HTTP, in one run.
// (2) query_history over 5 million stored samples: how far the gateway's
// resident memory grows, beside the same call over a range of 100 samples.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/NpmPackages.h"
#include "support/SignedInGateway.h"

namespace {

using nlohmann::json;
using namespace ostrel::test;

// Used for both servers, so their percentiles rest on the same number of calls.
constexpr int kCalls = 2000;
const std::string kClient = sourceDir() + "/kestor/tests/ai/mcp_client.js";

// The lookup runs once per process. On failure it prints the reason and leaves an empty string,
// which both SDK cases test before they do anything else.
const std::string& modules() {
    static const std::string folder = [] {
        std::string why;
        std::string m = npmModules(
            "npm-mcp", {"@modelcontextprotocol/sdk@1.32.3", "@modelcontextprotocol/server-everything@2026.8.31"},
            "@modelcontextprotocol/sdk/package.json", why);
        if (m.empty()) std::fprintf(stderr, "%s\n", why.c_str());
        return m;
    }();
    return folder;
}

// A signed-in gateway with MCP switched on and a key for the Viewer role. The key's secret is
// taken from the reply to its creation and stays empty if that reply has none.
struct McpGateway {
    SignedInGateway gw;
    std::string token;
    explicit McpGateway(json project) : gw(std::move(project)) {
        gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump());
        const auto created = gw.send("POST", "/api/ai/mcp/keys", json{{"name", "bench"}, {"role", "Viewer"}}.dump());
        token = json::parse(created.body).value("secret", "");
    }
    std::string url() const { return gw.url("/api/mcp"); }
};

// Passes the whole job as one JSON argument and expects one JSON report on standard output. A
// failed client yields a null value, which report() recognises as empty.
json runClient(const json& job) {
    const auto r = runProcess({"/usr/bin/node", kClient, job.dump()}, {{"NODE_PATH", modules()}});
    // Empty output is read as an empty object and text that is not JSON as a discarded value, so
    // both end in the failure branch below without an exception.
    json report = json::parse(r.out.empty() ? "{}" : r.out, nullptr, false);
    if (r.exitCode != 0 || report.is_discarded() || !report.contains("callsPerSecond")) {
        std::fprintf(stderr, "client failed: %s %s\n", r.out.c_str(), r.err.substr(0, 2000).c_str());
        return {};
    }
    return report;
}

// The figures are the client's own. The time the library prints also contains the start of Node,
// so the counters are the ones to compare.
void report(benchmark::State& state, const json& r) {
    if (r.empty()) return state.SkipWithError("the MCP client did not finish");
    state.counters["calls_per_s"] = r["callsPerSecond"].get<double>();
    state.counters["p50_ms"] = r["p50Ms"].get<double>();
    state.counters["p99_ms"] = r["p99Ms"].get<double>();
}

void BM_McpReadTags2000ViaGateway(benchmark::State& state) {
    if (modules().empty()) return state.SkipWithError("the MCP SDK is not installed");
    json tags = json::array();
    json paths = json::array();
    for (int i = 0; i < 10; ++i) {
        // The tags are declared without a provider prefix, while the paths sent to read_tags carry
        // it.
        tags.push_back({{"path", "Line/T" + std::to_string(i)}, {"type", "memory"}, {"dataType", "double"},
                        {"initialValue", i}});
        paths.push_back("[DEFAULT]Line/T" + std::to_string(i));
    }
    // The gateway starts outside the timed loop and serves the ten tags T0 to T9, with the initial
    // values 0 to 9.
    McpGateway g(json{{"kestor", {{"devMode", true}}},
                      {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})}});
    for (auto _ : state)
        report(state, runClient({{"mode", "bench"}, {"url", g.url()}, {"token", g.token}, {"calls", kCalls},
                                 {"tool", "read_tags"}, {"arguments", {{"paths", paths}}}}));
}

void BM_McpEcho2000ViaReferenceServer(benchmark::State& state) {
    if (modules().empty()) return state.SkipWithError("the MCP SDK is not installed");
    // The server learns its port through the PORT variable, and the client's URL below must name
    // the same one.
    const int port = freeTcpPort();
    Process server({"/usr/bin/node", modules() + "/@modelcontextprotocol/server-everything/dist/index.js",
                    "streamableHttp"},
                   {{"PORT", std::to_string(port)}});
    // Calls sent before the server listens would fail, so the case waits up to 60 s and is skipped
    // if the line does not appear.
    if (!server.waitForOutput("listening", std::chrono::seconds(60)))
        return state.SkipWithError("the reference server did not start");
    for (auto _ : state)
        report(state, runClient({{"mode", "bench"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                                 {"calls", kCalls}, {"tool", "echo"}, {"arguments", {{"message", "hello"}}}}));
}

// The gateway's resident and peak memory in KiB, from /proc.
std::pair<long, long> residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long rss = 0, peak = 0;
    while (std::getline(in, line)) {
        // Both labels are six characters long; stol then skips the blanks and stops before the
        // "kB". If the process is gone, no line is read and both values stay 0.
        if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    }
    return {rss, peak};
}

// The gateway with the long history, and the session its calls run in. An empty path marks a setup
// that did not succeed.
struct HistoryGateway {
    std::unique_ptr<McpGateway> g;
    std::string path;
    std::string session;
    HttpReply post(const json& message) const {
        std::vector<std::string> args = {"-X", "POST", "--max-time", "120", "-H", "Content-Type: application/json",
                                         "-H", "Authorization: Bearer " + g->token, "-d", message.dump()};
        // The session id is known only after the initialize call, which therefore goes out without
        // this header.
        if (!session.empty()) args.insert(args.end(), {"-H", "Mcp-Session-Id: " + session});
        return httpRequest(g->url(), args);
    }
    std::string rpc(const json& arguments) const {
        return post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                     {"params", {{"name", "query_history"}, {"arguments", arguments}}}})
            .body;
    }
};

// One gateway whose history holds 5 million samples of one tag, one a second back from now.
HistoryGateway& historyGateway() {
    static HistoryGateway h = [] {
        HistoryGateway made;
        const json tags = json::array({{{"path", "Line/Hist"}, {"type", "memory"}, {"dataType", "double"},
                                        {"initialValue", 1.5}, {"historyConnection", "default"}}});
        // The short flush interval brings the tag's first sample to disk quickly, and the loop
        // below waits for that sample.
        made.g = std::make_unique<McpGateway>(
            json{{"historian", {{"flushIntervalMs", 100},
                                {"connections", json::array({{{"name", "default"}, {"backend", "sqlite"},
                                                              {"dbPath", "ostrel_history.db"}}})}}},
                 {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})}});
        const std::string db = made.g->gw.dir / "ostrel_history.db";
        // The gateway's own first sample shows how it names the tag and the connection.
        std::string row;
        // Tries 300 times with 100 ms between, about 30 s. As long as the table is missing or
        // empty, the tool prints no row and the loop goes on.
        for (int i = 0; i < 300 && row.empty(); ++i) {
            row = runProcess({"/usr/bin/sqlite3", db, "SELECT tag_path || '|' || connection_name || '|' || value FROM tag_history LIMIT 1;"}).out;
            if (row.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Returning here leaves path empty, and both history cases then report an error instead of
        // measuring an empty table.
        if (row.empty()) return made;
        std::vector<std::string> parts;
        std::stringstream fields(row.substr(0, row.find('\n')));
        for (std::string part; std::getline(fields, part, '|');) parts.push_back(part);
        // A row splits into tag path, connection name and value. A path that itself held a | would
        // give more parts and is refused, because the copies would get wrong columns.
        if (parts.size() != 3) return made;
        made.path = parts[0];
        const std::string connection = parts[1];
        const std::string value = parts[2];
        // The SQLite history keeps whole seconds.
        const auto nowSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        // The recursive query counts i from 1 to 5,000,000 inside SQLite and stamps each copy i
        // seconds before now, so the oldest lies about 58 days back. Path, connection and value
        // are taken from the gateway's own row, so the copies belong to the same tag.
        const std::string sql =
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000000) "
            "INSERT INTO tag_history (tag_path, timestamp, value, quality, connection_name) SELECT '" + made.path +
            "', " + std::to_string(nowSeconds) + " - i, '" + value + "', 192, '" + connection + "' FROM c;";
        // The running gateway works on this database too, so the tool waits up to 60 s for a lock
        // instead of failing at once.
        const auto inserted = runProcess({"/usr/bin/sqlite3", "-cmd", ".timeout 60000", db, sql});
        if (inserted.exitCode != 0) std::fprintf(stderr, "history rows: %s\n", inserted.err.substr(0, 300).c_str());
        // The handshake's reply carries the session id in a header; rpc() sends it along with
        // every later call.
        made.session = made.post({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                                  {"params", {{"protocolVersion", "2025-11-25"}}}})
                           .header("mcp-session-id");
        return made;
    }();
    return h;
}

// Fetching the shared gateway comes before the loop, so filling the history is not part of the
// measured time.
void queryHistoryMemory(benchmark::State& state, const std::string& from) {
    auto& h = historyGateway();
    if (h.path.empty()) return state.SkipWithError("the gateway stored no sample to copy");
    const pid_t pid = h.g->gw.process->pid();
    for (auto _ : state) {
        const auto [rssBefore, peakBefore] = residentKiB(pid);
        const std::string text = h.rpc({{"path", h.path}, {"from", from}, {"to", "now"}});
        const json reply = json::parse(text, nullptr, false);
        const auto [rssAfter, peakAfter] = residentKiB(pid);
        // A result without an isError field counts as failed, because the default is true. Without
        // this check, an error reply would pass for a query that needs little memory.
        if (reply.is_discarded() || !reply.contains("result") || reply["result"].value("isError", true))
            return state.SkipWithError(("the history query failed: " + text.substr(0, 300)).c_str());
        const json& data = reply["result"]["structuredContent"];
        // The total shows how many samples the range covered and page_items how many came back, so
        // it is visible whether the full history was queried.
        state.counters["samples_seen"] = data.value("total", 0.0);
        state.counters["page_items"] = static_cast<double>(data.value("samples", json::array()).size());
        state.counters["rss_growth_MB"] = static_cast<double>(rssAfter - rssBefore) / 1024.0;
        // The peak only ever rises, so this shows growth only where the call goes beyond all
        // earlier use of the process.
        state.counters["peak_growth_MB"] = static_cast<double>(peakAfter - peakBefore) / 1024.0;
    }
}

// With one sample a second, the last 100 seconds hold about 100 of them. The other case reaches
// back 999,999 days, far beyond the oldest row.
void BM_QueryHistory100Samples(benchmark::State& state) { queryHistoryMemory(state, "-100s"); }
void BM_QueryHistory5MillionSamples(benchmark::State& state) { queryHistoryMemory(state, "-999999d"); }
// The small range must run first: after the large one the process peak could already be so high
// that the small query would show no growth.
BENCHMARK(BM_QueryHistory100Samples)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryHistory5MillionSamples)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_McpEcho2000ViaReferenceServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_McpReadTags2000ViaGateway)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
