// Throughput of the tag engine's hot paths; items_per_second = value changes per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/TagManager.h"

using namespace ostrel::core;

namespace {

// Times writes, readings and folder listings on a tag manager filled with memory tags, beside
// plain maps and walks doing the same work, and measures the memory a tag takes. Each benchmark
// builds its own engine before its timed loop, except the memory one, where the build is what is
// measured. The write and ingest runs report the changes their subscriber counted, not the calls
// made. The folder is named after the process, so engines of one process share it and must not
// overlap in time.
struct Engine {
    std::filesystem::path dir;
    std::unique_ptr<TagManager> manager;
    std::vector<std::string> paths;
    std::atomic<std::uint64_t> changes{0};

    explicit Engine(int tagCount, bool subscriber = true) {
        dir = std::filesystem::temp_directory_path() / ("ostrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto bus = std::make_unique<EventBus>();
        auto provider = std::make_unique<InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
        // The callback keeps the bus's bare address. Moving the unique_ptr into the manager leaves
        // the bus itself in place, so the address still holds afterwards.
        provider->setChangeCallback([b = bus.get()](const TagChangeEvent& e) { b->publish(e); });
        manager = std::make_unique<TagManager>(std::move(provider), std::move(bus));
        if (subscriber)
            manager->subscribeAll([this](const TagChangeEvent&) { changes.fetch_add(1, std::memory_order_relaxed); });
        paths.reserve(tagCount);
        for (int i = 0; i < tagCount; ++i) {
            // Tag 27 becomes Plant/Area7/Tag27. It is registered without the provider's name, but
            // paths keeps it as [DEFAULT]Plant/Area7/Tag27, the form the benchmarks pass in.
            std::string path = "Plant/Area" + std::to_string(i % 20) + "/Tag" + std::to_string(i);
            manager->registerTagInProvider("DEFAULT", path, {0.0, TagQuality::Good, 0}, false, "");
            paths.push_back("[DEFAULT]" + path);
        }
    }
    // The manager goes first: its subscriber writes to changes, which is declared later and would
    // otherwise be destroyed before it, and its database lies in the folder removed next.
    ~Engine() {
        manager.reset();
        std::filesystem::remove_all(dir);
    }
};

// statm counts in pages, total size first and resident second, hence the page size as factor.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

void BM_WriteMemoryTag(benchmark::State& state) {
    Engine engine(10'000);
    std::size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        engine.manager->writeTag(engine.paths[i], {v, TagQuality::Good, 1});
        // The value rises only after a full pass, so within a pass all tags get the same number
        // and each tag meets a new one on the next.
        if (++i == engine.paths.size()) {
            i = 0;
            v += 1;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(engine.changes.load()));
}
BENCHMARK(BM_WriteMemoryTag);

// The baseline of BM_WriteMemoryTag: the same writes into a bare map of values by path,
// each change handed to one subscriber callback.
void BM_BareMapWriteWithSubscriber(benchmark::State& state) {
    std::unordered_map<std::string, TagSample> values;
    std::vector<std::string> paths;
    for (int i = 0; i < 10'000; ++i) {
        paths.push_back("[DEFAULT]Plant/Area" + std::to_string(i % 20) + "/Tag" + std::to_string(i));
        values.emplace(paths.back(), TagSample{0.0, TagQuality::Good, 0});
    }
    std::atomic<std::uint64_t> changes{0};
    const std::function<void(const std::string&, const TagSample&)> subscriber =
        [&changes](const std::string&, const TagSample&) { changes.fetch_add(1, std::memory_order_relaxed); };
    std::size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        const TagSample sample{v, TagQuality::Good, 1};
        auto it = values.find(paths[i]);
        // The timestamp is left out of the comparison. In the first pass v is 0, as stored, so
        // nothing is counted; from the second pass on each write is a change.
        if (it != values.end() && !(it->second.value == sample.value && it->second.quality == sample.quality)) {
            it->second = sample;
            subscriber(it->first, it->second);
        }
        if (++i == paths.size()) {
            i = 0;
            v += 1;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(changes.load()));
}
BENCHMARK(BM_BareMapWriteWithSubscriber);

void BM_IngestReadingWithDeadband(benchmark::State& state) {
    Engine engine(10'000);
    for (const auto& p : engine.paths) engine.manager->setTagProperty(p, "Deadband", 0.5);
    std::size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        engine.manager->ingestReading(engine.paths[i], {v, TagQuality::Good, 1});
        if (++i == engine.paths.size()) {
            i = 0;
            v += 1;  // each pass steps past the deadband, so every reading is a change
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(engine.changes.load()));
}
BENCHMARK(BM_IngestReadingWithDeadband);

// One folder's level ("Plant": its 20 areas) among 100,000 tags: from the per-folder index,
// beside the baseline walk over every tag that the listing did before.
void BM_ListOneFolderFromIndex(benchmark::State& state) {
    Engine engine(100'000, false);
    std::vector<std::string> folders;
    for (auto _ : state) {
        auto tags = engine.manager->listFolderTags("[DEFAULT]Plant", folders);
        benchmark::DoNotOptimize(tags);
    }
    state.counters["children"] = static_cast<double>(folders.size());
}
BENCHMARK(BM_ListOneFolderFromIndex)->Unit(benchmark::kMicrosecond);

void BM_ListOneFolderByWalkingEveryTag(benchmark::State& state) {
    Engine engine(100'000, false);
    const std::string prefix = "[DEFAULT]Plant/";
    for (auto _ : state) {
        std::vector<std::string> children;
        for (const auto& [path, sample] : engine.manager->listAllTags()) {
            if (!path.starts_with(prefix)) continue;
            // For [DEFAULT]Plant/Area3/Tag3 the search starts at 15, finds the slash at 20 and
            // keeps [DEFAULT]Plant/Area3. A tag directly in the folder has no further slash and is
            // kept whole. Areas repeat, once per tag.
            const auto slash = path.find('/', prefix.size());
            children.push_back(path.substr(0, slash));
        }
        benchmark::DoNotOptimize(children);
    }
}
BENCHMARK(BM_ListOneFolderByWalkingEveryTag)->Unit(benchmark::kMicrosecond);

void BM_ResidentMemoryPerTag(benchmark::State& state) {
    constexpr int kTags = 100'000;
    for (auto _ : state) {
        long before = residentBytes();
        Engine engine(kTags, false);
        // Read while the engine still stands; the figure includes its own list of paths. One
        // iteration only, since a second could start on pages the allocator kept from the first
        // and show too little growth.
        state.counters["bytes_per_tag"] = static_cast<double>(residentBytes() - before) / kTags;
    }
}
BENCHMARK(BM_ResidentMemoryPerTag)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the flags it knows out of argv, so whatever is left is a mistyped one
    // and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
