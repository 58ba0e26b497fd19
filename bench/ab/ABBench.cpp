// Polling 1,000 DINT tags and 30 members of ten 100-byte structures from the Logix controller
// fixture: the driver's readTagsTimestamped against a bare socket loop that replays the
// driver's own request frames pipelined to the same depth, in one run against one fixture.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "drivers/ab/ABDriver.h"
#include "drivers/ab/LogixController.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kDints = 1000;
// The same depth goes to the driver's constructor and caps the replay loop's unanswered frames, so
// both sides pipeline equally. Changing it in one place alone would make the comparison
// meaningless.
constexpr int kDepth = 200;

ostrel::test::LogixController& controller() {
    static ostrel::test::LogixController instance("", true, kDints);
    return instance;
}

// Builds 1,000 whole tags and 10 x 3 structure members, 1,030 addresses in all, ending with
// Block9.M20.
std::vector<std::string> addresses() {
    std::vector<std::string> out;
    for (int i = 0; i < kDints; ++i) out.push_back("Filler" + std::to_string(i));
    for (int b = 0; b < 10; ++b)
        for (int m : {0, 7, 20}) out.push_back("Block" + std::to_string(b) + ".M" + std::to_string(m));
    return out;
}

// The constructor arguments call controller() first, so the fixture is complete before the driver
// exists and is destroyed after it at exit.
ostrel::drivers::ABDriver& driver() {
    static ostrel::drivers::ABDriver instance(controller().gateway(), "1,0", "controllogix", "ab_eip", 5000, kDepth);
    static const bool connected = instance.connect();
    if (!connected) std::abort();
    return instance;
}

// Takes the requests of one iteration, not a total. With 6 requests, 100 iterations in 2 s give 50
// cycles/s and 300 requests/s.
void report(benchmark::State& state, std::size_t requests) {
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations() * requests),
                                                      benchmark::Counter::kIsRate);
}

void BM_DriverPoll(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    const auto list = addresses();
    auto& d = driver();
    d.readTagsTimestamped(list, 5000);  // handles and templates
    for (auto _ : state) {
        auto values = d.readTagsTimestamped(list, 5000);
        // The check looks at the last address, where a nonzero quality counts as a failed read.
        if (values.back().quality) state.SkipWithError("a read failed");
        benchmark::DoNotOptimize(values);
    }
    report(state, static_cast<std::size_t>(d.readStatistics().cipRequestsLastCycle));
}

// recv may hand over less than was asked, so a 24-byte header can come as 10 and then 14 bytes. A
// closed connection or an error returns false.
bool readAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const auto got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The driver's own frames of one cycle, sent with at most kDepth unanswered.
void BM_ReplayLoop(benchmark::State& state) {
    const auto list = addresses();
    auto& d = driver();
    // This first read is left out of the recording, so the frames captured by the second are those
    // of a settled polling cycle.
    d.readTagsTimestamped(list, 5000);
    controller().startRecording();
    d.readTagsTimestamped(list, 5000);
    auto frames = controller().stopRecording();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(controller().port()));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    // An EtherNet/IP session registration: a 24-byte header announcing 4 bytes of data, with
    // protocol version 1 at offset 24.
    std::uint8_t reg[28] = {0x65, 0, 4, 0};
    reg[24] = 1;
    std::uint8_t reply[65536];
    if (::send(fd, reg, sizeof reg, MSG_NOSIGNAL) != 28 || !readAll(fd, reply, 28)) {
        state.SkipWithError("register");
        return;
    }
    // Bytes 4 to 7 of the header hold the session handle. The recorded frames carry the driver's,
    // so each gets the one just issued to this socket.
    for (auto& f : frames) std::copy(reply + 4, reply + 8, f.begin() + 4);
    for (auto _ : state) {
        std::size_t sent = 0, answered = 0;
        while (answered < frames.size()) {
            // Fills the window up to 200 unanswered frames; after that each reply read below frees
            // one slot for one more send.
            while (sent < frames.size() && sent - answered < kDepth) {
                const auto& f = frames[sent++];
                if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) break;
            }
            if (!readAll(fd, reply, 24)) break;
            // The data length is little-endian at offset 2: bytes 0x10 and 0x01 give 272 bytes
            // after the header.
            const std::size_t len = reply[2] | reply[3] << 8;
            if (!readAll(fd, reply + 24, len)) break;
            ++answered;
        }
        if (answered != frames.size()) state.SkipWithError("short replay");
    }
    ::close(fd);
    report(state, frames.size());
}

BENCHMARK(BM_DriverPoll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
