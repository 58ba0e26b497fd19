// The configuration API's tag edits on a 1,000-tag project, beside the bare
// load-and-save cycle of the same document that every change has to pay.
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "configapi/TagConfig.h"
#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "core/TagPolicyApplier.h"
#include "expressions/ExpressionEngine.h"

namespace {

using nlohmann::json;
using namespace ostrel;

// Couples a temporary directory holding the project file with a live tag manager and expression
// engine over the same tags, and hands both to the edits through ctx. A benchmark function builds
// its own instance before its loop, so the setup is not timed and edits do not carry over between
// runs.
struct Project {
    std::filesystem::path dir;
    std::unique_ptr<core::TagManager> tags;
    std::unique_ptr<core::ExpressionEngine> expressions;
    configapi::ConfigApiContext ctx;
    configapi::ConfigCaller admin{{"admin", "Admin"}, "127.0.0.1"};

    Project() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array rather
        // than a pointer to a literal.
        char pattern[] = "/tmp/ostrel-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        json list = json::array();
        // Fifty tags share a folder: i = 150 gives 150 / 50 = 3, hence Area3/Tag150, the path that
        // the patch benchmark edits.
        for (int i = 0; i < 1000; ++i)
            list.push_back({{"path", "Area" + std::to_string(i / 50) + "/Tag" + std::to_string(i)},
                            {"dataType", "double"},
                            {"initialValue", i}});
        const json document = {{"providers", {{{"name", "Default"}, {"type", "internal"}, {"tags", list}}}}};
        config::saveConfigDocument(dir / "ostrel_project.json", document);
        tags = std::make_unique<core::TagManager>(std::make_unique<core::InternalProvider>("DEFAULT", dir / "m.db"),
                                                  std::make_unique<core::EventBus>());
        tags->startInternalProviders();
        // The manager gets the same paths as the document; if the two formulas drift apart, an
        // edit could find a tag on one side and miss it on the other.
        for (int i = 0; i < 1000; ++i)
            tags->registerTagInProvider("DEFAULT", "Area" + std::to_string(i / 50) + "/Tag" + std::to_string(i),
                                        {double(i), core::TagQuality::Good, core::nowTicks()}, false, "");
        expressions = std::make_unique<core::ExpressionEngine>(*tags, *tags->eventBus());
        ctx.tagManager = tags.get();
        ctx.expressionEngine = expressions.get();
        ctx.configPath = dir / "ostrel_project.json";
        // The hook keeps this pointer, so a Project has to stay where it was built; its declared
        // destructor and unique_ptr members rule out copying and moving.
        ctx.tagPolicyHook = [this](const json& d) { core::applyTagPolicies(d, *tags, nullptr, nullptr); };
    }
    // The engine was built on references to the manager and its bus, so it goes first. The manager
    // goes before the directory that holds its m.db file.
    ~Project() {
        expressions.reset();
        tags.reset();
        std::filesystem::remove_all(dir);
    }
};

void BM_LoadAndSave_Baseline(benchmark::State& state) {
    Project p;
    for (auto _ : state) {
        // Taken inside the loop, so the cost of the lock counts in the baseline together with the
        // load and the save.
        std::lock_guard lock(core::configWriteMutex());
        json document = config::loadConfigDocument(p.ctx.configPath);
        config::saveConfigDocument(p.ctx.configPath, document);
    }
}

void BM_PatchTagInitialValue(benchmark::State& state) {
    Project p;
    int i = 0;
    for (auto _ : state) {
        // The counter makes the value differ on each pass (5001, 5002 and so on), so no patch
        // repeats the value already stored.
        auto reply = configapi::patchConfigTag(p.ctx, p.admin, "[DEFAULT]Area3/Tag150", {{"initialValue", 5000 + ++i}});
        if (reply.status != 200) state.SkipWithError("patch refused");
    }
}

void BM_CreateAndDeleteTag(benchmark::State& state) {
    Project p;
    for (auto _ : state) {
        // Deleting the tag in the same pass frees the path for the next create and keeps the
        // project at 1,000 tags. The reported time therefore covers two edits.
        auto made = configapi::createConfigTag(p.ctx, p.admin, {{"path", "[DEFAULT]New/T"}, {"dataType", "double"}});
        auto gone = configapi::deleteConfigTag(p.ctx, "[DEFAULT]New/T");
        if (made.status != 200 || gone.status != 200) state.SkipWithError("create or delete refused");
    }
}

}  // namespace

BENCHMARK(BM_LoadAndSave_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PatchTagInitialValue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CreateAndDeleteTag)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
