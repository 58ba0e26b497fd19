// Polling 1,000 DM words from the FINS PLC fixture (two Memory Area Reads over FINS/TCP) and
// the Present_Value of 200 analog objects from the BACnet/IP device fixture (ten
// ReadPropertyMultiple requests of 20): the drivers' readTagsTimestamped against a bare socket
// loop that sends the same request bytes to the same fixture and waits for each answer.
// Five repetitions of each run in random order, so a change in the shared host's load falls on
// a driver and its loop alike; compare the medians.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "drivers/bacnet/BacnetAddress.h"
#include "drivers/bacnet/BacnetCodec.h"
#include "drivers/bacnet/BacnetDevice.h"
#include "drivers/bacnet/BacnetIpDriver.h"
#include "drivers/bacnet/BacnetServices.h"
#include "drivers/fins/FinsPlc.h"
#include "drivers/fins/FinsProtocol.h"
#include "drivers/fins/OmronDriver.h"

namespace {

using namespace ostrel::drivers;

// The totals must stay multiples of the request sizes. The replay loops step in whole requests,
// 1000 / 500 = 2 and 200 / 20 = 10, and the same divisions feed the requests/s counters.
constexpr int kWords = 1000;
constexpr int kWordsPerRead = 500;
constexpr int kObjects = 200;
constexpr int kObjectsPerRequest = 20;

// Built on the first call and shared by the FINS driver and its loop, so both poll the same
// fixture.
ostrel::test::FinsPlc& plc() {
    static ostrel::test::FinsPlc instance("/dev/null");
    return instance;
}

// The inner lambda fills the device once, before the reference is handed out. Object i holds i /
// 4, so object 199 reads 49.75. Type 2 is BACnet's analog value, the AV of analogAddresses().
ostrel::test::BacnetDevice& device() {
    static auto& instance = [] () -> ostrel::test::BacnetDevice& {
        static ostrel::test::BacnetDevice d("/dev/null");
        for (std::uint32_t i = 0; i < kObjects; ++i) d.setAnalog(2, i, static_cast<float>(i) / 4);
        return d;
    }();
    return instance;
}

// Returns a descriptor the caller must close, or -1 with nothing left open. For a datagram socket,
// connect sends nothing and merely fixes the peer, so success does not show that a device is
// answering.
int connectedSocket(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    // Turns off Nagle's delay so that small requests leave at once; the option belongs to TCP and
    // has no meaning on the datagram socket.
    if (type == SOCK_STREAM) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bounds a recv to two seconds. Without it, one lost datagram would block the BACnet loop for
    // good, as nothing there sends a request again.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Loops because a stream may deliver fewer bytes than asked. False covers a closed connection, an
// error and the two-second time-out.
bool readExactly(int fd, std::uint8_t* out, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
        const auto r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// One FINS/TCP message: the 16-byte header, then the rest it declares.
bool readFinsTcpMessage(int fd, std::vector<std::uint8_t>& buffer) {
    // The first eight bytes are the magic and a big-endian length that counts what follows it,
    // including the other eight header bytes. An answer with 500 words declares 8 + 14 + 1000 =
    // 1022 and fills 1030 bytes.
    buffer.resize(8);
    if (!readExactly(fd, buffer.data(), 8)) return false;
    const std::size_t length = std::size_t{buffer[4]} << 24 | std::size_t{buffer[5]} << 16 |
                               std::size_t{buffer[6]} << 8 | buffer[7];
    // Checked before the resize, so a stream that has lost its framing cannot ask for a buffer of
    // up to 4 GB.
    if (length > 2020) return false;
    buffer.resize(8 + length);
    return readExactly(fd, buffer.data() + 8, length);
}

// One iteration is one full cycle, so 100 cycles/s of ten requests show as 1,000 requests/s.
void reportCycles(benchmark::State& state, int requestsPerCycle) {
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations() * requestsPerCycle),
                                                      benchmark::Counter::kIsRate);
}

void BM_FinsDriverPoll1000Words(benchmark::State& state) {
    OmronDriverConfig config;
    config.host = "127.0.0.1";
    config.port = plc().tcpPort();
    // Caps a read at 500 words so that the driver needs the same two requests per cycle as the
    // replay loop.
    config.maxWordsPerRead = kWordsPerRead;
    OmronDriver driver(config);
    if (!driver.connect()) return state.SkipWithError("driver cannot connect");
    std::vector<std::string> addresses;
    for (int i = 0; i < kWords; ++i) addresses.push_back("D" + std::to_string(i));
    for (auto _ : state) {
        auto values = driver.readTagsTimestamped(addresses, 2000);
        // The size check catches missing values; the last entry, D999, belongs to the final block
        // and stands for the whole poll.
        if (values.size() != addresses.size() || values.back().quality) {
            state.SkipWithError("poll failed");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    reportCycles(state, kWords / kWordsPerRead);
}

void BM_FinsReplayLoop1000Words(benchmark::State& state) {
    const int fd = connectedSocket(SOCK_STREAM, plc().tcpPort());
    if (fd < 0) return state.SkipWithError("cannot connect");
    std::vector<std::uint8_t> buffer;
    // FINS/TCP wants node numbers exchanged before any command. Sending 0 as the client node asks
    // the PLC to assign one.
    const auto hello = buildNodeAddressRequest(0);
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()) ||
        !readFinsTcpMessage(fd, buffer) || buffer.size() < 24) {
        ::close(fd);
        return state.SkipWithError("handshake failed");
    }
    // The 24-byte answer ends with two 4-byte node numbers, client then server, whose low bytes
    // sit at 19 and 23. They are copied out here because the loop reuses buffer for its answers.
    const FinsAddressing addressing{buffer[23], buffer[19], 0};
    std::vector<FinsBytes> requests;
    // Builds the reads at words 0 and 500 before the loop, so encoding them is not part of the
    // measured time.
    for (int start = 0; start < kWords; start += kWordsPerRead)
        requests.push_back(wrapFinsTcpFrame(buildMemoryAreaRead(addressing, FinsArea::DM, start, 0, false, kWordsPerRead)));
    for (auto _ : state) {
        for (const auto& request : requests) {
            // A full answer holds 16 bytes of TCP header, 14 of FINS header, command and end code,
            // and two per word: 1030. A refusal carries no words, so the exact size check catches
            // it.
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                !readFinsTcpMessage(fd, buffer) || buffer.size() != 16 + 14 + 2 * kWordsPerRead) {
                state.SkipWithError("replay failed");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer);
    }
    ::close(fd);
    reportCycles(state, kWords / kWordsPerRead);
}

// AV0 to AV199, used by the driver benchmark as they are and parsed into object addresses by the
// replay loop.
std::vector<std::string> analogAddresses() {
    std::vector<std::string> out;
    for (int i = 0; i < kObjects; ++i) out.push_back("AV" + std::to_string(i));
    return out;
}

void BM_BacnetDriverPoll200Objects(benchmark::State& state) {
    BacnetIpConfig config;
    config.host = "127.0.0.1";
    config.port = device().port();
    // Limits a request to 20 objects, so the driver's cycle takes ten requests like that of the
    // loop.
    config.maxObjectsPerRequest = kObjectsPerRequest;
    BacnetIpDriver driver(config);
    if (!driver.connect()) return state.SkipWithError("driver cannot connect");
    const auto addresses = analogAddresses();
    for (auto _ : state) {
        auto values = driver.readTagsTimestamped(addresses, 2000);
        if (values.size() != addresses.size() || values.back().quality) {
            state.SkipWithError("poll failed");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    reportCycles(state, kObjects / kObjectsPerRequest);
}

void BM_BacnetReplayLoop200Objects(benchmark::State& state) {
    const int fd = connectedSocket(SOCK_DGRAM, device().port());
    if (fd < 0) return state.SkipWithError("cannot connect");
    std::vector<BacnetBytes> requests;
    std::vector<BacnetAddress> objects;
    // Parsed once into a vector that stays unchanged, because the requests below are built from
    // 20-object spans into it.
    for (const auto& a : analogAddresses()) objects.push_back(*BacnetAddress::parse(a));
    for (int start = 0; start < kObjects; start += kObjectsPerRequest) {
        BacnetBytes npdu = encodeNpduHeader(true);
        // The first argument is the invoke ID, which numbers the ten requests 0 to 9: start = 180
        // gives 180 / 20 = 9.
        const auto apdu = buildReadPropertyMultiple(
            static_cast<std::uint8_t>(start / kObjectsPerRequest),
            std::span<const BacnetAddress>(objects).subspan(static_cast<std::size_t>(start), kObjectsPerRequest),
            kBacnetPresentValue);
        // The network header must precede the service data, and the BVLC header is then put around
        // both; this is the byte order the device expects in one datagram.
        npdu.insert(npdu.end(), apdu.begin(), apdu.end());
        requests.push_back(encodeBvlc(kBvlcOriginalUnicast, npdu));
    }
    std::array<std::uint8_t, 4096> buffer;
    for (auto _ : state) {
        for (const auto& request : requests) {
            // One recv takes one whole datagram. After four BVLC and two NPDU bytes, byte 6 opens
            // the APDU, and 0x30 marks a ComplexACK; errors and rejects carry another type. The
            // size test comes first, so byte 6 belongs to this answer and not to an earlier one.
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                ::recv(fd, buffer.data(), buffer.size(), 0) <= 9 || buffer[6] != 0x30) {
                state.SkipWithError("replay failed");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer);
    }
    ::close(fd);
    reportCycles(state, kObjects / kObjectsPerRequest);
}

}  // namespace

BENCHMARK(BM_FinsDriverPoll1000Words)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_FinsReplayLoop1000Words)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_BacnetDriverPoll200Objects)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_BacnetReplayLoop200Objects)->UseRealTime()->MinTime(1.0)->Repetitions(5);

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    // Defaults first: flags given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    // The argument vector stores pointers into these two strings, so they have to outlive the
    // Initialize call.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Prints the mean, median and spread of the repetitions in place of the single runs.
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
    args.insert(args.end(), argv + 1, argv + argc);
    // Counted before the null pointer is added, so the terminator is not taken for an argument; it
    // keeps the argv convention that argv[argc] is null.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
