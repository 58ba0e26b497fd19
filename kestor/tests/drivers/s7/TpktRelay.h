/*
 * One thread serves one client at a time: it opens a connection to the target port and copies
 * bytes both ways until either side closes or the relay stops. The client's bytes also pass
 * through record, which cuts them into frames and appends them to frames_. The test's thread reads
 * or empties that list through frames, clear and itemCounts, so each access takes mutex_.
 */
#pragma once
// A loopback relay between a client and a TCP server that records every TPKT frame the client
// sends, so a test sees what went on the wire (how many requests, how many items each).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::test {

class TpktRelay {
public:
    explicit TpktRelay(std::uint16_t target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~TpktRelay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    // Hands out a copy, so the caller can walk it while the relay thread goes on recording.
    std::vector<std::vector<std::uint8_t>> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }
    // Item counts of the Read Var (0x04) or Write Var (0x05) jobs sent, in order.
    std::vector<int> itemCounts(std::uint8_t function) const {
        std::vector<int> out;
        // The size test comes first because byte 18, the item count, is read last. Byte 5 marks a
        // COTP data unit, byte 7 the S7 protocol, byte 8 a job and byte 17 its function.
        for (const auto& f : frames())
            if (f.size() > 18 && f[5] == 0xF0 && f[7] == 0x32 && f[8] == 0x01 && f[17] == function)
                out.push_back(f[18]);
        return out;
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(target_);
            // When the target refuses the connection, the client sees its own connection closed
            // without any data.
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pump(client, server);
            ::close(server);
            ::close(client);
        }
    }

    void pump(int client, int server) {
        std::vector<std::uint8_t> pending;
        std::uint8_t buf[4096];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors are read as well: recv then reports the end and pump
                // returns.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                if (::send(i == 0 ? server : client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
                // Replies pass through this same thread, so a request is in frames_ before the
                // reply it caused reaches the client.
                if (i == 0) record(pending, buf, static_cast<std::size_t>(n));
            }
        }
    }

    void record(std::vector<std::uint8_t>& pending, const std::uint8_t* data, std::size_t n) {
        pending.insert(pending.end(), data, data + n);
        while (pending.size() >= 4) {
            // Raising a length below 4 to 4 makes each pass remove bytes, so the loop ends even on
            // a zero length. For 03 00 00 1F the frame is 31 bytes.
            const std::size_t length = std::max<std::size_t>(4, pending[2] << 8 | pending[3]);
            // An unfinished frame waits in pending for the next recv; pending belongs to one
            // connection, so leftovers don't reach the next.
            if (pending.size() < length) break;
            std::lock_guard lock(mutex_);
            frames_.emplace_back(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        }
    }

    std::uint16_t target_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::thread thread_;
};

}  // namespace ostrel::test
