// The gateway's OPC UA server under one subscribing client: tags change at 100,000
// changes/s in round robin; the client monitors every tag at 100 ms sampling and
// counts the notifications it receives. Beside it, in the same run, a bare open62541
// server with the same number of variables, updated by a loop at the same rate,
// serves the same kind of client. Counters: notifications_per_s, the share of the
// changes that could be seen that arrived (keeping_up), and the process CPU seconds
// per wall second (cpu; server_cpu without the client's thread, which decodes as
// many notifications as it is sent), with the host's load average (load_avg). Also the start-up of
// each server's address space (startup_ms) and the resident memory it added per node
// (rss_per_node), and the resident memory the process grew by per monitored item while
// the client created them (rss_per_item: client and server together; the client's share
// is the same in both cases), and how long the items' first values took to arrive
// (initial_values_s, and the share that did, first_values; the window starts after
// them or a deadline). Delivery is bursty (a pass samples, then the responses go
// out), so the window's notification rate depends on where the window falls; the
// share of the window's own changes that arrived as notifications does not
// (delivered; counted after the window until the last of them came, drain_s).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/client_subscriptions.h>
#include <open62541/server.h>
#include <nlohmann/json.hpp>
#include <open62541/server_config_default.h>
#include <spdlog/spdlog.h>

#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "opcua/UaClient.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "support/Http.h"
#include "support/Process.h"
#include "tagapi/TagAccessPolicy.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kChangesPerSecond = 100000;
constexpr auto kWindow = std::chrono::seconds(3);

double cpuSeconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Freed memory goes back first, so what an earlier case left does not hide growth.
double residentBytes() {
    ::malloc_trim(0);
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// What building a server's address space took: wall time and resident memory added.
struct StartUp {
    double ms = 0;
    double bytes = 0;
};

// Changes made so far by the writer of the case that runs.
std::atomic<long> changesMade{0};

// Calls change(i) for i in round robin at the target rate until stopped.
template <typename F>
void paced(std::atomic<bool>& stop, int count, F&& change) {
    const auto start = Clock::now();
    long done = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long due = static_cast<long>(elapsed * kChangesPerSecond);
        if (done >= due) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // Counted per change: a writer far behind catches up in one long run.
        while (done < due) {
            change(static_cast<int>(done % count));
            changesMade.store(++done, std::memory_order_relaxed);
        }
    }
}

std::atomic<long> notifications{0};
// Items that have delivered their first value; an item's context is its index.
std::vector<char> itemSeen;
long itemsSeen = 0;
// Change n of the writer is the (n / count + 1)-th of item n % count, so a
// notification's value names the change it delivers. Counted for the changes made
// in the window [windowFirst, windowEnd); an item whose last window change was
// passed over (overwritten in the server's queue) or delivered is no longer pending.
std::vector<double> lastValue;
long windowFirst = 0;
long windowEnd = 0;  // while the window lasts, no change after it exists yet
long windowDelivered = 0;
std::vector<double> windowTarget;  // per item: the value of its last change in the window, or 0
long windowPending = 0;
void onChange(UA_Client*, UA_UInt32, void*, UA_UInt32, void* context, UA_DataValue* value) {
    notifications.fetch_add(1, std::memory_order_relaxed);
    const auto index = reinterpret_cast<std::uintptr_t>(context);
    if (index >= itemSeen.size()) return;
    if (!itemSeen[index]) {
        itemSeen[index] = 1;
        ++itemsSeen;
    }
    if (!value || !value->hasValue || !UA_Variant_hasScalarType(&value->value, &UA_TYPES[UA_TYPES_DOUBLE])) return;
    const double v = *static_cast<const double*>(value->value.data);
    lastValue[index] = v;
    const long change = (static_cast<long>(v) - 1) * static_cast<long>(itemSeen.size()) + static_cast<long>(index);
    if (v >= 1 && change >= windowFirst && change < windowEnd) ++windowDelivered;
    if (!windowTarget.empty() && windowTarget[index] > 0 && v >= windowTarget[index]) {
        windowTarget[index] = 0;
        --windowPending;
    }
}

// A subscription holds at most this many items (the gateway's own limit), so a large
// client spreads its items over several.
constexpr std::size_t kItemsPerSubscription = 500000;

// One client monitoring `ids` at 100 ms; counts for the window after a settling second.

void measure(benchmark::State& state, int port, const std::vector<UA_NodeId>& ids, const StartUp& startUp) {
    UA_Client* client = UA_Client_new();
    UA_ClientConfig* cc = UA_Client_getConfig(client);
    cc->logging = ostrel::opcua::gatewayLogger();
    UA_ClientConfig_setDefault(cc);
    cc->timeout = 60000;
    if (UA_Client_connect(client, ("opc.tcp://127.0.0.1:" + std::to_string(port)).c_str()) != UA_STATUSCODE_GOOD) {
        state.SkipWithError("client cannot connect");
        UA_Client_delete(client);
        return;
    }
    notifications.store(0);
    itemSeen.assign(ids.size(), 0);
    itemsSeen = 0;
    lastValue.assign(ids.size(), 0.0);
    windowTarget.clear();
    windowFirst = windowEnd = std::numeric_limits<long>::max();
    windowDelivered = 0;
    UA_CreateSubscriptionRequest request = UA_CreateSubscriptionRequest_default();
    request.requestedPublishingInterval = 100;
    request.maxNotificationsPerPublish = 0;
    const double residentBefore = residentBytes();
    UA_UInt32 subscriptionId = 0;
    // Created in batches, as a real client would.
    for (std::size_t first = 0; first < ids.size(); first += 5000) {
        if (first % kItemsPerSubscription == 0) {
            auto sub = UA_Client_Subscriptions_create(client, request, nullptr, nullptr, nullptr);
            if (sub.responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
                state.SkipWithError("subscription refused");
                UA_Client_delete(client);
                return;
            }
            subscriptionId = sub.subscriptionId;
        }
        const std::size_t n = std::min<std::size_t>(5000, ids.size() - first);
        std::vector<UA_MonitoredItemCreateRequest> items;
        for (std::size_t i = 0; i < n; ++i) {
            auto item = UA_MonitoredItemCreateRequest_default(ids[first + i]);
            item.requestedParameters.samplingInterval = 100;
            item.requestedParameters.queueSize = 1;
            items.push_back(item);
        }
        std::vector<UA_Client_DataChangeNotificationCallback> callbacks(n, onChange);
        std::vector<UA_Client_DeleteMonitoredItemCallback> deletes(n, nullptr);
        std::vector<void*> contexts(n);
        for (std::size_t i = 0; i < n; ++i) contexts[i] = reinterpret_cast<void*>(first + i);
        UA_CreateMonitoredItemsRequest create;
        UA_CreateMonitoredItemsRequest_init(&create);
        create.subscriptionId = subscriptionId;
        create.timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
        create.itemsToCreate = items.data();
        create.itemsToCreateSize = n;
        auto response = UA_Client_MonitoredItems_createDataChanges(client, create, contexts.data(), callbacks.data(),
                                                                   deletes.data());
        const bool created = response.responseHeader.serviceResult == UA_STATUSCODE_GOOD &&
                             response.resultsSize == n &&
                             std::all_of(response.results, response.results + n,
                                         [](const auto& r) { return r.statusCode == UA_STATUSCODE_GOOD; });
        UA_CreateMonitoredItemsResponse_clear(&response);
        if (!created) {
            state.SkipWithError("monitored items refused");
            UA_Client_delete(client);
            return;
        }
    }
    const double perItem = (residentBytes() - residentBefore) / static_cast<double>(ids.size());
    auto iterateFor = [&](Clock::duration d) {
        const auto end = Clock::now() + d;
        while (Clock::now() < end) UA_Client_run_iterate(client, 20);
    };
    // Every item's first value is sent once: the window starts after they arrived
    // (or a deadline), so it counts changes only and not that backlog.
    const auto createdAt = Clock::now();
    const auto initialDeadline = createdAt + std::chrono::seconds(60);
    while (itemsSeen < static_cast<long>(ids.size()) && Clock::now() < initialDeadline)
        UA_Client_run_iterate(client, 20);
    const double initialSeconds = std::chrono::duration<double>(Clock::now() - createdAt).count();
    iterateFor(std::chrono::seconds(2));
    for (auto _ : state) {
        const long before = notifications.load();
        const long changesBefore = changesMade.load();
        windowFirst = changesBefore;
        const double cpuBefore = cpuSeconds();
        const double clientCpuBefore = cpuSeconds(RUSAGE_THREAD);
        iterateFor(kWindow);
        const long changesAfter = changesMade.load();
        const double cpu = (cpuSeconds() - cpuBefore) / kWindow.count();
        const double clientCpu = (cpuSeconds(RUSAGE_THREAD) - clientCpuBefore) / kWindow.count();
        const double rate = static_cast<double>(notifications.load() - before) / kWindow.count();
        // Then until every item changed in the window has shown its last window
        // change or a later one (or a deadline): what was delivered of the window's
        // changes, and how long after the window the last of them came.
        windowEnd = changesAfter;
        const auto count = static_cast<long>(ids.size());
        windowTarget.assign(ids.size(), 0.0);
        windowPending = 0;
        for (long n = std::max(changesBefore, changesAfter - count); n < changesAfter; ++n) {
            const double target = static_cast<double>(n / count + 1);
            if (lastValue[n % count] < target) {
                windowTarget[n % count] = target;
                ++windowPending;
            }
        }
        const auto windowClosed = Clock::now();
        while (windowPending > 0 && Clock::now() < windowClosed + std::chrono::seconds(30))
            UA_Client_run_iterate(client, 20);
        state.counters["drain_s"] = std::chrono::duration<double>(Clock::now() - windowClosed).count();
        state.counters["window_changes_pending"] = static_cast<double>(windowPending);
        const long windowChanges = changesAfter - changesBefore;
        // The share of the window's changes that arrived as notifications.
        state.counters["delivered"] =
            windowChanges > 0 ? static_cast<double>(windowDelivered) / static_cast<double>(windowChanges) : 0.0;
        // The writer's own pace: below the target rate, fewer changes could be seen.
        state.counters["changes_per_s"] = static_cast<double>(windowChanges) / kWindow.count();
        // A tag sampled every 100 ms shows at most one change per sample.
        const double visible = std::min(kChangesPerSecond, ids.size() * 10.0);
        state.counters["notifications_per_s"] = rate;
        state.counters["keeping_up"] = rate / visible;
        state.counters["cpu"] = cpu;
        // The client decodes what it is sent, so its thread is left out here: the
        // server with its writer.
        state.counters["server_cpu"] = cpu - clientCpu;
        double load[1] = {0};
        if (getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
        state.counters["startup_ms"] = startUp.ms;
        state.counters["rss_per_node"] = startUp.bytes / static_cast<double>(ids.size());
        state.counters["rss_per_item"] = perItem;
        state.counters["initial_values_s"] = initialSeconds;
        state.counters["first_values"] = static_cast<double>(itemsSeen) / static_cast<double>(ids.size());
    }
    UA_Client_disconnect(client);
    UA_Client_delete(client);
}

void BM_GatewayServer(benchmark::State& state) {
    using namespace ostrel;
    const int count = static_cast<int>(state.range(0));
    test::TempDir dir;
    auto bus = std::make_unique<core::EventBus>();
    auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "memory.db");
    provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
    core::TagManager manager(std::move(provider), std::move(bus));
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back("[DEFAULT]Bench/T" + std::to_string(i));
        manager.registerTagInProvider("DEFAULT", "Bench/T" + std::to_string(i), {0.0, core::TagQuality::Good, 1},
                                      false, "");
    }
    api::reloadTagAccessPolicy(nlohmann::json{{"defaultTagAccess", "open"}});
    opcua_server::OpcUaServerEngine engine(&manager, nullptr, nullptr, dir / "certs");
    opcua_server::OpcUaServerConfig settings;
    settings.enabled = true;
    settings.port = static_cast<std::uint16_t>(test::freeTcpPort());
    settings.bindAddress = "127.0.0.1";
    settings.securityMode = opcua_server::OpcUaServerSecurityMode::None;
    settings.allowAnonymous = true;
    StartUp startUp;
    const double residentBefore = residentBytes();
    const auto startBegin = Clock::now();
    if (!engine.start(settings)) return state.SkipWithError("server did not start");
    startUp.ms = std::chrono::duration<double, std::milli>(Clock::now() - startBegin).count();
    startUp.bytes = residentBytes() - residentBefore;

    std::atomic<bool> stop{false};
    std::vector<double> values(count, 0.0);
    std::thread writer([&] {
        paced(stop, count, [&](int i) {
            values[i] += 1;
            manager.writeTag(paths[i], {values[i], core::TagQuality::Good, core::nowTicks()});
        });
    });
    std::vector<UA_NodeId> ids;
    for (const auto& p : paths) ids.push_back(UA_NODEID_STRING_ALLOC(2, ("tag:" + p).c_str()));
    measure(state, settings.port, ids, startUp);
    stop = true;
    writer.join();
    for (auto& id : ids) UA_NodeId_clear(&id);
}

void BM_BareServer(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int port = ostrel::test::freeTcpPort();
    StartUp startUp;
    const double residentBefore = residentBytes();
    const auto startBegin = Clock::now();
    UA_Server* server = UA_Server_new();
    UA_ServerConfig* config = UA_Server_getConfig(server);
    config->logging = ostrel::opcua::gatewayLogger();
    UA_ServerConfig_setMinimal(config, static_cast<UA_UInt16>(port), nullptr);
    config->maxMonitoredItems = 0;
    std::vector<UA_NodeId> ids;
    for (int i = 0; i < count; ++i) {
        UA_VariableAttributes attr = UA_VariableAttributes_default;
        double zero = 0;
        UA_Variant_setScalar(&attr.value, &zero, &UA_TYPES[UA_TYPES_DOUBLE]);
        attr.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        const std::string name = "B" + std::to_string(i);
        UA_NodeId id = UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(100000 + i));
        UA_Server_addVariableNode(server, id, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                  UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr, nullptr, nullptr);
        ids.push_back(id);
    }
    UA_Server_run_startup(server);
    startUp.ms = std::chrono::duration<double, std::milli>(Clock::now() - startBegin).count();
    startUp.bytes = residentBytes() - residentBefore;
    // The example-style loop: the server thread iterates and writes the values itself.
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        std::vector<double> values(count, 0.0);
        const auto start = Clock::now();
        long done = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            UA_Server_run_iterate(server, false);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            for (const long due = static_cast<long>(elapsed * kChangesPerSecond); done < due; ++done) {
                const int i = static_cast<int>(done % count);
                values[i] += 1;
                UA_Variant v;
                UA_Variant_setScalar(&v, &values[i], &UA_TYPES[UA_TYPES_DOUBLE]);
                UA_Server_writeValue(server, ids[i], v);
            }
            changesMade.store(done, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    measure(state, port, ids, startUp);
    stop = true;
    loop.join();
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
}

}  // namespace

// Each size beside the bare server of the same size, in one run.
BENCHMARK(BM_BareServer)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatewayServer)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareServer)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatewayServer)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareServer)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatewayServer)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareServer)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatewayServer)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
