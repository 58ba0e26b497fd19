/*
 * Measures how fast tag writes go through while 10,000 expression tags depend on the written
 * inputs, then checks that the results caught up. A write enters through the manager, the
 * provider's change callback publishes it on the bus, and the engine built on that bus recomputes
 * the sums under a 100 ms tag group. Registration and the closing check stay outside the timed
 * loop.
 */
#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "expressions/ExpressionEngine.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <thread>

namespace {

using namespace ostrel::core;

constexpr int kExpressionTags = 10000;
constexpr int kGroupRateMs = 100;

// 10,000 expression tags E_i = A_i + B_i; each iteration changes one A_i (in turn), so
// items_per_second is input changes per second. After the run every E_i must hold its
// inputs' sum within one group period; "late" counts those that do not.
void ExpressionTagsUnderChangeLoad(benchmark::State& state) {
    spdlog::set_level(spdlog::level::err);
    const auto dir = std::filesystem::temp_directory_path() / ("ostrel-bench-expr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bus = std::make_unique<EventBus>();
    auto provider = std::make_unique<InternalProvider>("DEFAULT", dir / "memory.db");
    // The callback holds a raw pointer because the unique_ptr moves into the manager on the next
    // line; the move passes on ownership but leaves the bus at the same address.
    provider->setChangeCallback([b = bus.get()](const TagChangeEvent& e) { b->publish(e); });
    TagManager manager(std::move(provider), std::move(bus));
    TagGroupManager groups;
    TagGroup group;
    group.name = "default";
    group.rateMs = kGroupRateMs;
    groups.load({{"default", group}}, {});
    {
        // The inner block destroys the engine before the groups and the manager it refers to.
        ExpressionEngine engine(manager, *manager.eventBus());
        engine.setTagGroupManager(&groups);
        for (int i = 0; i < kExpressionTags; ++i) {
            const std::string n = std::to_string(i);
            manager.registerTagInProvider("DEFAULT", "A" + n, {0.0, TagQuality::Good, 1}, false, "");
            manager.registerTagInProvider("DEFAULT", "B" + n, {1.0, TagQuality::Good, 1}, false, "");
            manager.registerTagInProvider("DEFAULT", "E" + n, {0.0, TagQuality::Good, 1}, false, "");
            engine.registerExpression("[DEFAULT]E" + n, "{[DEFAULT]A" + n + "} + {[DEFAULT]B" + n + "}");
        }
        std::vector<std::string> inputs;
        for (int i = 0; i < kExpressionTags; ++i) inputs.push_back("[DEFAULT]A" + std::to_string(i));

        std::int64_t k = 0;
        for (auto _ : state) {
            // Wraps after the last input: k = 12345 writes 12345 to A2345, so E2345 has to end at
            // 12346.
            const auto i = static_cast<std::size_t>(k % kExpressionTags);
            manager.writeTag(inputs[i], {static_cast<double>(k), TagQuality::Good, nowTicks()});
            ++k;
        }
        state.SetItemsProcessed(state.iterations());

        // Untimed wait of 200 ms, two group periods, before the results are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(kGroupRateMs * 2));
        int late = 0;
        for (int i = 0; i < kExpressionTags; ++i) {
            const std::string n = std::to_string(i);
            const double a = std::get<double>(manager.readTag("[DEFAULT]A" + n)->value);
            const double e = std::get<double>(manager.readTag("[DEFAULT]E" + n)->value);
            // B_i still holds 1.0, and whole numbers of this size are exact in a double, so an
            // exact comparison works.
            if (e != a + 1.0) ++late;
        }
        state.counters["late"] = late;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(ExpressionTagsUnderChangeLoad)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

