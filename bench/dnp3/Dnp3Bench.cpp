// Polling an outstation of 100 analog and 100 binary inputs, a Class 0 poll and an event poll
// each cycle: the gateway's DNP3 driver against a bare socket loop that replays the driver's
// own request frames and reads the same responses, in one run against one outstation.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "drivers/dnp3/Dnp3Driver.h"
#include "drivers/dnp3/Dnp3Outstation.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kPoints = 100;

// Both benchmarks share this outstation. The second static runs its lambda on the first call
// alone; without that guard each call would append another 200 points.
ostrel::test::Dnp3Outstation& outstation() {
    static ostrel::test::Dnp3Outstation instance("");
    static const bool stocked = [] {
        instance.configure([](auto& b) {
            for (int i = 0; i < kPoints; ++i) {
                // The values follow from the index: inputs 0, 3, 6 and so on are on, and analog
                // input 99 holds 99 * 17 = 1683.
                b.binaryInputs.push_back({i % 3 == 0, true});
                b.analogInputs.push_back({i * 17, true});
            }
        });
        return true;
    }();
    (void)stocked;
    return instance;
}

// Reads the port from outstation(), so the outstation is running before a driver gets its
// configuration.
ostrel::drivers::Dnp3Config driverConfig() {
    ostrel::drivers::Dnp3Config c;
    c.host = "127.0.0.1";
    c.port = outstation().port();
    return c;
}

// Analog and binary names alternate (AI0, BI0, AI1, BI1), 200 in all. BI99 comes last, and its
// quality is the one the driver benchmark checks.
std::vector<std::string> pointAddresses() {
    std::vector<std::string> out;
    for (int i = 0; i < kPoints; ++i) {
        out.push_back("AI" + std::to_string(i));
        out.push_back("BI" + std::to_string(i));
    }
    return out;
}

// A rate counter is divided by the elapsed time, which is wall-clock time here because both
// benchmarks are registered with UseRealTime.
void reportCycles(benchmark::State& state) {
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DriverClass0AndEventPoll(benchmark::State& state) {
    ostrel::drivers::Dnp3Driver driver(driverConfig());
    if (!driver.connect()) {
        state.SkipWithError("driver cannot connect");
        return;
    }
    const auto addresses = pointAddresses();
    for (auto _ : state) {
        auto values = driver.readTagsTimestamped(addresses, 2000);
        // Any quality other than zero on the last point counts as a failed poll, so a broken
        // connection ends the run instead of being timed as a fast one.
        if (values.size() != addresses.size() || values.back().quality) {
            state.SkipWithError("poll failed");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    reportCycles(state);
}

// TCP may hand over a message in pieces, so this keeps reading until n bytes are in. A closed
// connection or an error gives false, with the buffer partly filled.
bool readAll(int fd, std::uint8_t* into, std::size_t n) {
    for (std::size_t have = 0; have < n;) {
        const ssize_t got = ::recv(fd, into + have, n - have, 0);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// Link frames up to the one whose transport header ends the fragment.
bool readResponse(int fd) {
    for (;;) {
        std::uint8_t frame[292];
        // A DNP3 link frame opens with a block of ten bytes, eight of header and two of CRC; its
        // third byte gives the length needed to read the rest.
        if (!readAll(fd, frame, 10)) return false;
        // The length byte counts the control byte and two 2-byte addresses as well as the user
        // data, but no CRC bytes, hence the 5.
        const std::size_t user = frame[2] - 5u;
        // User data travels in blocks of 16 bytes, each followed by two CRC bytes. The largest
        // length, 255, gives 250 user bytes: 15 * 18 + 10 + 2 = 282, which with the first ten
        // fills the 292-byte frame exactly.
        const std::size_t rest = user / 16 * 18 + (user % 16 ? user % 16 + 2 : 0);
        if (!readAll(fd, frame + 10, rest)) return false;
        // The first user byte is the transport header, and its top bit marks the final segment.
        // Frames without user data are read and passed over.
        if (user > 0 && (frame[10] & 0x80)) return true;
    }
}

void BM_ReplayLoopClass0AndEventPoll(benchmark::State& state) {
    // The frames a driver sends for one cycle: link reset, Class 0 poll, event poll.
    Bytes reset, class0, events;
    {
        // A real driver runs one cycle so that the outstation records its frames. The inner scope
        // destroys this driver before the replay socket connects.
        ostrel::drivers::Dnp3Driver driver(driverConfig());
        if (!driver.connect() || driver.readTagsTimestamped(pointAddresses(), 2000).empty()) {
            state.SkipWithError("driver cannot poll");
            return;
        }
        const auto frames = outstation().masterFrames();
        if (frames.size() < 3) {
            state.SkipWithError("no request frames recorded");
            return;
        }
        // Order matters: the first recorded frame is sent once at set-up, while the second and
        // third are repeated in the timed loop.
        reset = frames[0];
        class0 = frames[1];
        events = frames[2];
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(outstation().port());
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The answer to the link reset is a bare ten-byte header block. It has to be consumed here, or
    // readResponse would start the first poll on it.
    std::uint8_t ack[10];
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, reset.data(), reset.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reset.size()) ||
        !readAll(fd, ack, sizeof ack)) {
        state.SkipWithError("replay loop cannot connect");
        ::close(fd);
        return;
    }
    for (auto _ : state) {
        // The || chain stops at the first failure and keeps the exchange in step: the event poll
        // goes out after the Class 0 response has been read to its end.
        if (::send(fd, class0.data(), class0.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(class0.size()) ||
            !readResponse(fd) ||
            ::send(fd, events.data(), events.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(events.size()) ||
            !readResponse(fd)) {
            state.SkipWithError("replay failed");
            break;
        }
    }
    ::close(fd);
    reportCycles(state);
}

}  // namespace

// Repetitions of the two interleave, so a change of the shared host's load falls on both.
BENCHMARK(BM_DriverClass0AndEventPoll)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_ReplayLoopClass0AndEventPoll)->UseRealTime()->MinTime(1.0)->Repetitions(5);

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    // This call also builds and fills the outstation before any benchmark is timed. Port 0 means
    // it has no port to poll, and the program ends with 1.
    if (outstation().port() == 0) return 1;
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, so a flag typed by the user comes later and wins. The
    // vector holds a pointer into interleave, which must live until Initialize has read it.
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
