/*
 * A kernel-chosen loopback port is bound in the constructor, and one thread then accepts a
 * connection, runs the script on it to the end and closes it before taking the next. Scripts run
 * on that thread and are built from readFrame, send, handshake and holdOpen. Waits for input are
 * 50 ms polls with a look at stop_ in between, so the destructor can set the flag, join the thread
 * and then close the listener.
 */
#pragma once
// A loopback TCP peer that plays a script on each accepted connection: for the misbehaving
// controllers a real server cannot be made to imitate (refusals, silence, trickled bytes).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace ostrel::test {

class ScriptedPeer {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Script = std::function<void(ScriptedPeer&, int fd)>;

    // The port is left at zero for bind to choose, and getsockname reads it back. The thread
    // starts last, once listener_ and port_ are set.
    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                script_(*this, fd);
                ::close(fd);
            }
        });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    bool stopping() const { return stop_; }

    // One TPKT frame from the client, or empty after 3 s, a close or a stop.
    Bytes readFrame(int fd) {
        Bytes frame;
        std::size_t want = 4;
        for (int waited = 0; frame.size() < want && waited < 3000 && !stop_;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 0) {
                // Idle polls alone count towards the 3 s, so a client that trickles bytes can
                // stretch the wait.
                waited += 50;
                continue;
            }
            std::uint8_t b[512];
            // Asks for no more than the current frame still lacks, so a following frame stays in
            // the socket for the next call.
            const ssize_t n = ::recv(fd, b, std::min(sizeof b, want - frame.size()), 0);
            if (n <= 0) return {};
            frame.insert(frame.end(), b, b + n);
            // Bytes 2 and 3 hold the whole length, header included: 03 00 00 16 makes want 22, so
            // 18 more bytes are read. A length below 4 counts as 4.
            if (frame.size() == 4) want = std::max<std::size_t>(4, frame[2] << 8 | frame[3]);
        }
        return frame.size() == want ? frame : Bytes{};
    }
    static void send(int fd, const Bytes& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Answers the connection request and Setup Communication as a controller would.
    bool handshake(int fd, std::uint16_t grant = 480) {
        if (readFrame(fd).empty()) return false;
        send(fd, {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
                  0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02});
        if (readFrame(fd).empty()) return false;
        // The last two bytes carry the grant, high byte first: 480 is 0x01E0 and goes out as 01
        // E0.
        send(fd, {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08,
                  0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, std::uint8_t(grant >> 8),
                  std::uint8_t(grant)});
        return true;
    }
    // Waits until the client closes or the peer stops.
    void holdOpen(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                std::uint8_t b[256];
                if (::recv(fd, b, sizeof b, 0) <= 0) return;
            }
        }
    }

private:
    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace ostrel::test
