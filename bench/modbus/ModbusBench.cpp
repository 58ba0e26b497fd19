// Polling 1,000 holding registers from a pymodbus server on loopback: the gateway's driver
// against a plain libmodbus read loop, in the same run and against the same server.

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "drivers/ModbusServer.h"
#include "drivers/modbus/ModbusDriver.h"

namespace {

constexpr int kRegisters = 1000;
// Rounds up, 125 being the most registers one Modbus read may ask for: 1,000 gives 1124 / 125 = 8,
// and 1,001 would give 9.
constexpr int kRequestsPerPoll = (kRegisters + 124) / 125;

// Started on the first call, which main makes before any timing, and then shared by both
// benchmarks.
ostrel::test::ModbusServer& server() {
    static ostrel::test::ModbusServer instance;
    return instance;
}

// Scales polls to requests and registers with the same constants for both sides, so 10 polls/s
// show as 80 requests/s and 10,000 registers/s.
void report(benchmark::State& state) {
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRequestsPerPoll), benchmark::Counter::kIsRate);
    state.counters["registers/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRegisters), benchmark::Counter::kIsRate);
}

void BM_DriverPoll1000HoldingRegisters(benchmark::State& state) {
    auto ep = ostrel::drivers::ModbusDriver::parseEndpoint(server().endpoint());
    ostrel::drivers::ModbusDriver driver(*ep);
    if (!driver.connect()) {
        state.SkipWithError("driver cannot connect");
        return;
    }
    std::vector<std::string> addresses;
    // HR0 to HR999 name the same registers that the libmodbus loop reads from address 0 upwards.
    for (int i = 0; i < kRegisters; ++i) addresses.push_back("HR" + std::to_string(i));
    for (auto _ : state) {
        auto values = driver.readTagsTimestamped(addresses, 2000);
        // Checks the count and the quality of the last register, so a failed poll is not timed as
        // a good one.
        if (values.size() != addresses.size() || values.back().quality) {
            state.SkipWithError("poll failed");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    report(state);
}

void BM_LibmodbusPoll1000HoldingRegisters(benchmark::State& state) {
    // The context belongs to this function and has to be freed on both ways out; after a failed
    // connect there is nothing to close first.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server().port());
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus cannot connect");
        modbus_free(ctx);
        return;
    }
    std::vector<std::uint16_t> regs(kRegisters);
    for (auto _ : state) {
        for (int start = 0; start < kRegisters; start += 125) {
            // Shortens the last request when the total is no multiple of 125. With 1,000 the final
            // one starts at 875 and is still full.
            int count = std::min(125, kRegisters - start);
            // libmodbus returns the number of registers read, or -1 on failure. The offset puts
            // the blocks side by side in regs, which has to hold all kRegisters.
            if (modbus_read_registers(ctx, start, count, regs.data() + start) != count) {
                state.SkipWithError("libmodbus read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(regs);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    report(state);
}

}  // namespace

BENCHMARK(BM_DriverPoll1000HoldingRegisters)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LibmodbusPoll1000HoldingRegisters)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    // Starts the server; if it is not running, the program ends with 1 before a benchmark can
    // report on nothing.
    if (!server().running()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
