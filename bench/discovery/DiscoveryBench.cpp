// A /24 Modbus TCP sweep of loopback addresses with 32 parallel probes (the
// scan's own settings): 16 addresses answer as Modbus servers (exception
// replies), the other 238 refuse the connection. Reported, not compared: the
// bound is the probe time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "discovery/DiscoveryRequest.h"
#include "discovery/ModbusTcpProbe.h"

namespace {

using namespace ostrel::drivers::discovery;

// Accepts on 127.0.0.<host>:port and answers every MBAP request with an exception.
class LoopbackModbusPeers {
public:
    // Starts the thread last, once listeners_ is complete. The vector is not changed after that,
    // so serve() can read it without a lock.
    LoopbackModbusPeers(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(0x7F000A00u + 1 + static_cast<std::uint32_t>(i) * 16);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0)
                listeners_.push_back(fd);
            else
                ::close(fd);
        }
        thread_ = std::thread([this] { serve(); });
    }
    // The thread must have ended before the listeners are closed, because serve() polls those
    // descriptors until it sees stop_.
    ~LoopbackModbusPeers() {
        stop_ = true;
        thread_.join();
        for (int fd : listeners_) ::close(fd);
    }

private:
    // One thread serves all the sockets. The poll list is rebuilt on each round with the listeners
    // first, so an index below listeners_.size() marks a listener and the rest are clients.
    void serve() {
        std::vector<int> clients;
        while (!stop_) {
            std::vector<pollfd> fds;
            for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
            for (int fd : clients) fds.push_back({fd, POLLIN, 0});
            // The 50 ms limit lets the loop look at stop_ even when no peer sends anything, which
            // bounds the wait in the destructor.
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            std::vector<int> keep;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                const bool listener = i < listeners_.size();
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    // A quiet client has to be carried over, or it would drop out of the next
                    // round while still open. Listeners need no such step, as they stay in
                    // listeners_.
                    if (!listener) keep.push_back(fds[i].fd);
                    continue;
                }
                if (listener) {
                    const int c = ::accept(fds[i].fd, nullptr, nullptr);
                    if (c >= 0) keep.push_back(c);
                    continue;
                }
                std::uint8_t request[260];
                const ssize_t n = ::recv(fds[i].fd, request, sizeof request, 0);
                // The reply reads request[7], so at least eight bytes are needed. A closed
                // connection (0) and an error (-1) end here too.
                if (n < 8) {
                    ::close(fds[i].fd);
                    continue;
                }
                // Echoes the transaction and unit identifiers. The length 3 counts the unit,
                // function and exception bytes. Setting the top bit marks an exception, so
                // function 0x03 comes back as 0x83, with code 1, illegal function.
                const std::uint8_t reply[] = {request[0], request[1], 0, 0, 0, 3, request[6],
                                              static_cast<std::uint8_t>(request[7] | 0x80), 0x01};
                ::send(fds[i].fd, reply, sizeof reply, MSG_NOSIGNAL);
                keep.push_back(fds[i].fd);
            }
            // Clients closed in this round were not put into keep, so their descriptors are not
            // polled again.
            clients = std::move(keep);
        }
        for (int fd : clients) ::close(fd);
    }

    std::vector<int> listeners_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

void BM_ModbusSweepOfASlash24(benchmark::State& state) {
    const std::uint16_t port = 15020;
    // Built before the loop, so the peers are already listening when the first sweep starts;
    // binding them is not timed.
    LoopbackModbusPeers peers(port, 16);
    const auto range = parseCidrHostRange("127.0.10.0/24");
    std::size_t found = 0;
    for (auto _ : state) {
        const auto outcome = scanModbusTcp(*range, {port, 800, 10000, 32}, tcpModbusConnector());
        // Overwritten on each pass, so the counter shows the device count of the last sweep, not a
        // sum.
        found = outcome.devices.size();
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["devices"] = static_cast<double>(found);
}

}  // namespace

BENCHMARK(BM_ModbusSweepOfASlash24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
