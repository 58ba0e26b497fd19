// (1) Memory-tag writes through the tag manager with 50 tag-condition agents
// watching 50 of the written tags, beside the same writes with no agents, in
// one run. (2) Gathering a tag-folder summary of 200 tags beside reading the
// same 200 paths with read_tags (two calls of 100, the tool's most).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/agents/AgentService.h"
#include "ai/summaries/ScopeGatherer.h"
#include "ai/tools/ReadTools.h"
#include "core/TagManager.h"
#include "security/AuthManager.h"

namespace {

using nlohmann::json;
using namespace ostrel;

// A tag manager with its provider, and an AI service with agents watching its tags. The service is
// given raw pointers to auth and manager, so both must outlive it.
struct Plant {
    std::filesystem::path dir;
    std::unique_ptr<core::TagManager> manager;
    std::vector<std::string> paths;
    std::unique_ptr<security::AuthManager> auth;
    std::unique_ptr<ai::AiService> ai;

    Plant(int tagCount, int agentCount, bool watchWritten = true, int folders = 10) {
        // The name holds the process id and agent count. Two plants with the same count would
        // share a folder and database, so they must not be alive together; writeLoop destroys its
        // plant before the next case runs.
        dir = std::filesystem::temp_directory_path() /
              ("ostrel-agent-bench-" + std::to_string(::getpid()) + "-" + std::to_string(agentCount));
        std::filesystem::create_directories(dir);
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
        // The bus address is taken before ownership moves into the manager. Moving a unique_ptr
        // leaves the object where it is, so the callback's pointer stays good while the manager
        // keeps the bus.
        provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
        manager = std::make_unique<core::TagManager>(std::move(provider), std::move(bus));
        for (int i = 0; i < tagCount; ++i) {
            // With 10 folders, tag 37 becomes Plant/Area7/Tag37; with one folder, every tag lands
            // in Area0.
            const std::string path = "Plant/Area" + std::to_string(i % folders) + "/Tag" + std::to_string(i);
            manager->registerTagInProvider("DEFAULT", path, {0.0, core::TagQuality::Good, 0}, false, "");
            paths.push_back("[DEFAULT]" + path);
        }
        auth = std::make_unique<security::AuthManager>("agent-bench-secret-agent-bench-secret", std::chrono::seconds(1800),
                                                       "", std::chrono::hours(12), "");
        ai::AiService::Options options;
        options.mcpKeysPath = dir / "ostrel_mcp_keys.json";
        ai = std::make_unique<ai::AiService>(auth.get(), nullptr, nullptr, options);
        ai::ReadToolServices services;
        services.tagManager = manager.get();
        ai->installReadTools(services);
        json agents = json::array();
        // Agent i watches tag i, so agentCount must not exceed tagCount when watchWritten is set.
        // Its threshold of 1e12 is far above the values written, which rise by 1 per pass over the
        // tags, so conditions are evaluated but do not become true.
        for (int i = 0; i < agentCount; ++i)
            agents.push_back({{"name", "watch" + std::to_string(i)},
                              {"enabled", true},
                              {"trigger", {{"kind", "tagCondition"}, {"tag", watchWritten ? paths[i] : "[DEFAULT]Elsewhere/Tag" + std::to_string(i)}, {"op", "gt"}, {"value", 1e12}}},
                              {"instructions", "Watch."},
                              {"outputs", {"report"}}});
        const json document = {{"projects", {{{"name", "Plant"}, {"agents", agents}}}}};
        ai::ProjectConfigHooks hooks;
        // The document is captured by value, because the hook outlives this constructor's local
        // variable.
        hooks.load = [document] { return document; };
        hooks.generation = [] { return std::uint64_t{1}; };
        // The hooks and the tag manager are handed over before load, which needs the agents'
        // configuration and the tags they watch.
        ai->agents().setProjectConfigHooks(hooks);
        ai->agents().setTagManager(manager.get());
        ai->agents().load(true);
    }
    // The service stops and goes before the manager whose pointer it was given, and the folder is
    // removed once the manager and its database provider are gone. auth is destroyed last, as a
    // member.
    ~Plant() {
        ai->shutdown();
        ai.reset();
        manager.reset();
        std::filesystem::remove_all(dir);
    }
};

// Building and destroying the plant stays outside the timed loop. Of the 1,000 tags written in
// turn, 50 have an agent in the watched case, which is one write in twenty.
void writeLoop(benchmark::State& state, int agents, bool watchWritten = true) {
    Plant plant(1000, agents, watchWritten);
    std::size_t i = 0;
    double v = 0;
    for (auto _ : state) {
        plant.manager->writeTag(plant.paths[i], {v, core::TagQuality::Good, 1});
        // The value changes only after a full pass, so from the second pass on each write gives
        // its tag a new value.
        if (++i == plant.paths.size()) {
            i = 0;
            v += 1;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_TagWritesNoAgents(benchmark::State& state) { writeLoop(state, 0); }
void BM_TagWrites50ConditionAgents(benchmark::State& state) { writeLoop(state, 50); }
// The same 50 agents on tags that are never written: the cost of the path
// subscriptions alone, without a condition to evaluate.
void BM_TagWrites50AgentsElsewhere(benchmark::State& state) { writeLoop(state, 50, false); }
BENCHMARK(BM_TagWritesNoAgents);
BENCHMARK(BM_TagWrites50ConditionAgents);
BENCHMARK(BM_TagWrites50AgentsElsewhere);

// All 200 tags sit in a single folder, so gathering that folder covers exactly the paths that
// BM_ReadTags200 reads.
Plant& folder() {
    static Plant plant(200, 0, true, 1);
    return plant;
}

ai::Principal reader() {
    ai::Principal p;
    p.name = "admin";
    p.role = "Admin";
    return p;
}

void BM_ReadTags200(benchmark::State& state) {
    auto& plant = folder();
    const auto p = reader();
    for (auto _ : state)
        for (std::size_t at = 0; at < plant.paths.size(); at += 100) {
            // Each batch takes a full 100 paths without a bounds check, so the number of paths
            // must be a multiple of 100.
            json batch(std::vector<std::string>(plant.paths.begin() + at, plant.paths.begin() + at + 100));
            if (!plant.ai->tools().call(p, "read_tags", {{"paths", batch}}).ok()) std::abort();
        }
}
void BM_GatherTagFolder200(benchmark::State& state) {
    auto& plant = folder();
    const auto p = reader();
    for (auto _ : state) {
        // A new gatherer per iteration keeps results of one round from carrying over into the
        // next.
        ai::summary_detail::Gatherer g(plant.ai->tools(), p, 0, nullptr);
        g.gather({"tagFolder", "[DEFAULT]Plant/Area0"}, "t");
        // Stops the run if the summary does not hold all 200 tags, since a shorter one would look
        // faster than it is.
        if (g.take().data["tags"].size() != 200) std::abort();
    }
}
BENCHMARK(BM_ReadTags200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherTagFolder200)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using BENCHMARK_MAIN, so that the log level is set before a benchmark
// runs and info lines do not add to the timings.
int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
