// Saving one chart into a project file that holds 200 charts of 64 KB,
// beside writing the same bytes with writeFileAtomic alone.
// Target: the save takes at most 2x the plain write.
//   ./build/bench/bench_trends
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "trends/TrendExplorerStore.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Temporary folder that lives as long as the object. mkdtemp writes the unique name over the X
// characters, so the template has to be a writable array and not a pointer to a literal.
struct BenchFolder {
    fs::path path;
    BenchFolder() {
        char tmpl[] = "/tmp/ostrel-bench-trends-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~BenchFolder() { fs::remove_all(path); }
};

// {"k": "xxxx..."} of 65536 bytes written compactly.
json bigConfig(char fill) { return json{{"k", std::string(65536 - 8, fill)}}; }

// Returns the exact bytes it wrote, about 13 MB (200 times 65,536 plus the small fields), so the
// plain write can use the same content.
std::string projectFileWith200Charts(const fs::path& folder) {
    json doc = {{"charts", json::object()}, {"notes", json::array()}};
    for (int i = 0; i < 200; ++i)
        doc["charts"]["chart" + std::to_string(i)] = {
            {"config", bigConfig('a')}, {"owner", "o"}, {"author", "o"}, {"updated", 1}};
    fs::create_directories(folder / "trend-explorer");
    const std::string bytes = doc.dump();
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // store or a write touches it.
    std::ofstream(folder / "trend-explorer" / "Plant.json", std::ios::binary) << bytes;
    return bytes;
}

void BM_SaveChartInto200(benchmark::State& state) {
    BenchFolder dir;
    projectFileWith200Charts(dir.path);
    ostrel::api::TrendExplorerStore store(dir.path);
    const json config = bigConfig('b');
    ostrel::api::TrendChart chart;
    std::int64_t updated = 0;
    for (auto _ : state) {
        // The chart name and owner match an entry already in the file, and the rising stamp keeps
        // successive saves from being identical.
        auto result = store.saveChart("Plant", "chart7", config, "o", false, ++updated, chart);
        if (!result.ok()) state.SkipWithError(result.message.c_str());
    }
}

void BM_WriteFileAtomicSameBytes(benchmark::State& state) {
    BenchFolder dir;
    const std::string bytes = projectFileWith200Charts(dir.path);
    const fs::path target = dir.path / "trend-explorer" / "Plant.json";
    // The bytes are ready beforehand, so no JSON work falls into this loop.
    for (auto _ : state) ostrel::platform::writeFileAtomic(target, bytes, false);
}

BENCHMARK(BM_WriteFileAtomicSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveChartInto200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
