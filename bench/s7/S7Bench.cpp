// Polling 200 DB1 word and double-word items from libsnap7's server on loopback, and single
// writes: the gateway's S7 driver against libsnap7's own client, in the same run and against
// the same server. Both send the same 10 Read Var requests of 20 items per poll.

#include <benchmark/benchmark.h>
#include <snap7.h>

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "drivers/s7/S7Driver.h"
#include "drivers/s7/S7Server.h"

namespace {

constexpr int kItems = 200;
// libsnap7's multi-variable read takes at most 20 items in a call, so a larger value here would
// make the client's poll fail.
constexpr int kPerRequest = 20;
// The division must leave no remainder: the client's loop passes kPerRequest items from each
// start, and a short last group would run past the end of its item array.
constexpr int kRequestsPerPoll = kItems / kPerRequest;
// Past the polled bytes: item 199 is a double word at 796 and ends at 799, so a write to 1000
// leaves the polled values alone.
constexpr int kWriteOffset = 1000;

// Built on the first call, which main makes before a benchmark runs, and kept until the process
// exits, so both clients reach the same port.
ostrel::test::S7Server& server() {
    static ostrel::test::S7Server instance({});
    return instance;
}

// Item i sits at byte 4 * i: even ones are words, odd ones double words.
int itemOffset(int i) { return 4 * i; }
int itemSize(int i) { return i % 2 == 0 ? 2 : 4; }

ostrel::drivers::S7DriverConfig driverConfig() {
    ostrel::drivers::S7DriverConfig c;
    c.host = "127.0.0.1";
    c.port = server().port();
    c.family = ostrel::drivers::S7Family::S7_300;
    c.pduSize = 480;
    return c;
}

// Returns 0 when the connection fails, with the client object already destroyed; otherwise the
// caller must disconnect and destroy it. Port and PDU size are set before connecting because the
// connection uses them: the PDU size is negotiated there.
S7Object snap7Client() {
    S7Object client = Cli_Create();
    std::uint16_t port = server().port();
    int pdu = 480;
    Cli_SetParam(client, p_u16_RemotePort, &port);
    Cli_SetParam(client, p_i32_PDURequest, &pdu);
    if (Cli_ConnectTo(client, "127.0.0.1", 0, 2) != 0) {
        Cli_Destroy(&client);
        return 0;
    }
    return client;
}

// Counts follow from the iterations, and kIsRate divides them by the measured time: 500 polls in
// one second show as 5,000 requests/s and 100,000 items/s.
void reportPolls(benchmark::State& state) {
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRequestsPerPoll), benchmark::Counter::kIsRate);
    state.counters["items/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kItems), benchmark::Counter::kIsRate);
}

void BM_DriverPoll200Items(benchmark::State& state) {
    ostrel::drivers::S7Driver driver(driverConfig());
    if (!driver.connect()) {
        state.SkipWithError("driver cannot connect");
        return;
    }
    std::vector<std::string> addresses;
    for (int i = 0; i < kItems; ++i)
        addresses.push_back((itemSize(i) == 2 ? "DB1.DBW" : "DB1.DBD") + std::to_string(itemOffset(i)));
    for (auto _ : state) {
        auto values = driver.readTagsTimestamped(addresses, 2000);
        if (values.size() != addresses.size() || values.back().quality) {
            state.SkipWithError("poll failed");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    reportPolls(state);
}

void BM_Snap7ClientPoll200Items(benchmark::State& state) {
    S7Object client = snap7Client();
    if (!client) {
        state.SkipWithError("libsnap7 client cannot connect");
        return;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(itemOffset(kItems)));
    std::vector<TS7DataItem> items(kItems);
    for (int i = 0; i < kItems; ++i) {
        // With S7WLByte the start and amount are in bytes, so words and double words need no
        // separate type. Each pointer leads into buffer, which must not be resized while the items
        // are in use.
        items[i] = TS7DataItem{S7AreaDB, S7WLByte, 0, 1, itemOffset(i), itemSize(i), buffer.data() + itemOffset(i)};
    }
    for (auto _ : state) {
        for (int start = 0; start < kItems; start += kPerRequest) {
            if (Cli_ReadMultiVars(client, items.data() + start, kPerRequest) != 0 || items[start].Result != 0) {
                state.SkipWithError("libsnap7 read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer);
    }
    Cli_Disconnect(client);
    Cli_Destroy(&client);
    reportPolls(state);
}

void reportWrites(benchmark::State& state) {
    state.counters["writes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DriverWriteWord(benchmark::State& state) {
    ostrel::drivers::S7Driver driver(driverConfig());
    if (!driver.connect()) {
        state.SkipWithError("driver cannot connect");
        return;
    }
    const std::string address = "DB1.DBW" + std::to_string(kWriteOffset);
    std::int32_t value = 0;
    for (auto _ : state) {
        // The mask keeps values within 0 to 32767, which fits a signed word: after 32767 comes 0.
        if (!driver.writeTag(address, 2000, value++ & 0x7FFF)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    reportWrites(state);
}

void BM_Snap7ClientWriteWord(benchmark::State& state) {
    S7Object client = snap7Client();
    if (!client) {
        state.SkipWithError("libsnap7 client cannot connect");
        return;
    }
    std::uint16_t value = 0;
    for (auto _ : state) {
        // S7 words are big-endian, so the high byte goes first: 0x1234 is sent as 0x12, 0x34.
        std::uint8_t data[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        ++value;
        if (Cli_WriteArea(client, S7AreaDB, 1, kWriteOffset, 2, S7WLByte, data) != 0) {
            state.SkipWithError("libsnap7 write failed");
            break;
        }
    }
    Cli_Disconnect(client);
    Cli_Destroy(&client);
    reportWrites(state);
}

}  // namespace

// Real time, since much of a round trip is spent waiting on the socket, which CPU time would leave
// out.
BENCHMARK(BM_DriverPoll200Items)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Snap7ClientPoll200Items)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_DriverWriteWord)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Snap7ClientWriteWord)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    if (!server().running()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
