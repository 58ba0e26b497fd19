// One OPC UA server on loopback with 1,000 Int32 nodes that all change every 50 ms cycle:
// notifications per second into the gateway's tag manager beside a bare open62541 client with
// the same monitored items; then sequential tag writes beside a bare
// UA_Client_writeValueAttribute loop. Both sides of each pair run in this one process.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/client_subscriptions.h>
#include <open62541/plugin/log_stdout.h>
#include <spdlog/spdlog.h>

#include "core/DeviceTagRegistry.h"
#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "drivers/DeviceConnectionManager.h"
#include "drivers/opcua/DeviceConnection.h"
#include "drivers/opcua/OpcUaPeer.h"

namespace {

// Four benchmarks share the one server that peer() starts. On the gateway side, Gateway joins
// provider, event bus, tag manager and device connection, and changes are counted by a subscriber
// on the tag manager; on the bare side a C callback raises bareCount. The ingress pair reads its
// counter at both ends of a fixed window and reports the difference per second, while the write
// pair times single writes in a loop.
constexpr int kNodes = 1000;
constexpr auto kWindow = std::chrono::seconds(3);

// Built on the first call and kept until the process ends. main calls it before the benchmarks
// run, so the server's start falls into no measurement.
ostrel::test::OpcUaPeer& peer() {
    static ostrel::test::OpcUaPeer instance({"--bench", std::to_string(kNodes)});
    return instance;
}

// The member order carries the teardown: the connection goes first, then the registry it points
// to, then the manager, and last the directory that holds the database file.
struct Gateway {
    ostrel::test::TempDir dir;
    std::unique_ptr<ostrel::core::TagManager> manager;
    std::shared_ptr<ostrel::core::TagManager> shared;
    ostrel::core::DeviceTagRegistry registry;
    std::unique_ptr<ostrel::drivers::DeviceConnection> connection;

    Gateway() {
        using namespace ostrel::core;
        auto bus = std::make_unique<EventBus>();
        auto provider = std::make_unique<InternalProvider>("DEFAULT", dir / "memory.db");
        // The raw pointer must be taken before bus is moved away, as get() would return null
        // afterwards. The move does not change the bus object's address, so the pointer holds
        // while the manager keeps it.
        provider->setChangeCallback([b = bus.get()](const TagChangeEvent& e) { b->publish(e); });
        manager = std::make_unique<TagManager>(std::move(provider), std::move(bus));
        // The connection wants a shared_ptr although the unique_ptr stays the owner. The empty
        // deleter prevents a second delete, and in return no copy may be used after the manager is
        // gone.
        shared = std::shared_ptr<TagManager>(manager.get(), [](TagManager*) {});
    }
    ~Gateway() {
        // The connection is null if start() was never called.
        if (connection) connection->disconnect();
    }
    // Every tag is registered and bound before connect(), so the connection has the full set when
    // it comes up.
    void start(const std::vector<std::pair<std::string, std::string>>& bindings) {
        for (const auto& [tag, address] : bindings) {
            manager->registerTagInProvider("DEFAULT", tag, {0.0, ostrel::core::TagQuality::Good, 1}, false, "");
            // The registry uses the path with its provider prefix, while the provider above takes
            // the bare tag. "bench" must equal the name the connection is created with below.
            registry.bind({"[DEFAULT]" + tag, "bench", address});
        }
        connection = std::make_unique<ostrel::drivers::DeviceConnection>("bench", "127.0.0.1",
                                                                         std::to_string(peer().port), "tcp");
        // The same 50 ms publishing interval as the bare client asks for, so that both sides are
        // compared on equal terms.
        ostrel::drivers::applyOpcUaSettings(
            *connection, {{"name", "bench"}, {"publishingIntervalMs", 50}, {"security", {{"mode", "None"}}}}, {});
        connection->setCertificateFolder(dir / "certs");
        connection->setTagRegistry(&registry);
        connection->setTagManager(shared);
        connection->connect();
    }
};

std::string benchNode(int i) { return "Objects/Bench/B" + std::to_string(i); }

void BM_Ingress_Gateway(benchmark::State& state) {
    Gateway gw;
    std::vector<std::pair<std::string, std::string>> bindings;
    for (int i = 0; i < kNodes; ++i) bindings.emplace_back("Bench/B" + std::to_string(i), benchNode(i));
    std::atomic<long> count{0};
    gw.manager->subscribeAll([&](const ostrel::core::TagChangeEvent& e) {
        // Events that change only the quality bring no new value and are left out.
        if (!e.qualityOnly) count.fetch_add(1, std::memory_order_relaxed);
    });
    gw.start(bindings);
    // Settled once every tag has a first value.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for 4,000 changes, four per node on average, or at most 30 s. It is a total and does
    // not look at single tags.
    while (count.load() < kNodes * 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state) {
        const long before = count.load();
        std::this_thread::sleep_for(kWindow);
        // With 1,000 nodes changing every 50 ms the ceiling is 20,000 per second, which is 60,000
        // counted over the 3 s window.
        state.counters["notifications_per_s"] = static_cast<double>(count.load() - before) / kWindow.count();
    }
}

// The caller owns the result and has to disconnect and delete it.
UA_Client* bareClient() {
    UA_Client* client = UA_Client_new();
    UA_ClientConfig* cc = UA_Client_getConfig(client);
    // Set ahead of setDefault, which installs its own logger only where none is present.
    cc->logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
    UA_ClientConfig_setDefault(cc);
    cc->securityMode = UA_MESSAGESECURITYMODE_NONE;
    UA_Client_connect(client, peer().endpoint().c_str());
    return client;
}

// At file level because the callback is a plain function and the item contexts are null, which
// leaves it no other way to reach a counter.
std::atomic<long> bareCount{0};
void bareDataChange(UA_Client*, UA_UInt32, void*, UA_UInt32, void*, UA_DataValue*) {
    bareCount.fetch_add(1, std::memory_order_relaxed);
}

void BM_Ingress_BareClient(benchmark::State& state) {
    UA_Client* client = bareClient();
    // A second connection, used only to turn names into node ids; the measured client does no
    // browsing.
    ostrel::test::BareClient finder(peer().endpoint());
    UA_CreateSubscriptionRequest request = UA_CreateSubscriptionRequest_default();
    request.requestedPublishingInterval = 50;
    auto sub = UA_Client_Subscriptions_create(client, request, nullptr, nullptr, nullptr);
    std::vector<UA_MonitoredItemCreateRequest> items;
    for (int i = 0; i < kNodes; ++i) {
        auto id = finder.find("Bench", "B" + std::to_string(i));
        auto item = UA_MonitoredItemCreateRequest_default(*id);
        // Equal to the server's change cycle; slower sampling would merge several changes into one
        // notification.
        item.requestedParameters.samplingInterval = 50;
        items.push_back(item);
    }
    // These three arrays run parallel to items and need one entry for each, even where the entry
    // is null.
    std::vector<UA_Client_DataChangeNotificationCallback> callbacks(kNodes, bareDataChange);
    std::vector<UA_Client_DeleteMonitoredItemCallback> deletes(kNodes, nullptr);
    std::vector<void*> contexts(kNodes, nullptr);
    UA_CreateMonitoredItemsRequest create;
    UA_CreateMonitoredItemsRequest_init(&create);
    create.subscriptionId = sub.subscriptionId;
    create.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    // The request only borrows the vector's memory. It must not be cleared with the library's
    // clear function, which would try to free it.
    create.itemsToCreate = items.data();
    create.itemsToCreateSize = items.size();
    auto response = UA_Client_MonitoredItems_createDataChanges(client, create, contexts.data(), callbacks.data(),
                                                               deletes.data());
    UA_CreateMonitoredItemsResponse_clear(&response);
    // This client has no thread of its own: notifications are received and counted only while
    // run_iterate is being called, so the window has to be spent in here and not asleep.
    auto iterateFor = [&](std::chrono::steady_clock::duration d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) UA_Client_run_iterate(client, 50);
    };
    // Lets the first values of all items pass before counting starts.
    iterateFor(std::chrono::seconds(1));
    for (auto _ : state) {
        const long before = bareCount.load();
        iterateFor(kWindow);
        state.counters["notifications_per_s"] = static_cast<double>(bareCount.load() - before) / kWindow.count();
    }
    // The requests hold shallow copies of the ids from the finder, so each id is freed here, once,
    // after its last use.
    for (auto& item : items) UA_NodeId_clear(&item.itemToMonitor.nodeId);
    UA_Client_disconnect(client);
    UA_Client_delete(client);
}

void BM_Write_Gateway(benchmark::State& state) {
    Gateway gw;
    // The same node the bare write benchmark looks up as "Setpoint" under "Plant".
    gw.start({{"Bench/Setpoint", "Objects/Plant/Setpoint"}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto s = gw.manager->readTag("[DEFAULT]Bench/Setpoint");
        if (s && s->quality == ostrel::core::TagQuality::Good) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double v = 0;
    for (auto _ : state) {
        // Counting up gives every write a value that differs from the last, as in the bare loop.
        v += 1;
        gw.manager->writeTag("[DEFAULT]Bench/Setpoint", {v, ostrel::core::TagQuality::Good, ostrel::core::nowTicks()});
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Write_BareClient(benchmark::State& state) {
    UA_Client* client = bareClient();
    ostrel::test::BareClient finder(peer().endpoint());
    auto id = finder.find("Plant", "Setpoint");
    double v = 0;
    for (auto _ : state) {
        v += 1;
        UA_Variant value;
        // The variant keeps a pointer to v and copies nothing, so v must outlive the call and the
        // variant must not be cleared.
        UA_Variant_setScalar(&value, &v, &UA_TYPES[UA_TYPES_DOUBLE]);
        // The call returns once the server has answered, so each pass is a full round trip.
        benchmark::DoNotOptimize(UA_Client_writeValueAttribute(client, *id, &value));
    }
    state.SetItemsProcessed(state.iterations());
    UA_NodeId_clear(&*id);
    UA_Client_disconnect(client);
    UA_Client_delete(client);
}

}  // namespace

// One pass is one 3 s window, so the time shown is just that window; the result is the
// notifications_per_s counter.
BENCHMARK(BM_Ingress_BareClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ingress_Gateway)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Writes are short, so they repeat for at least 2 s to give a steady average.
BENCHMARK(BM_Write_BareClient)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Write_Gateway)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    peer();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
