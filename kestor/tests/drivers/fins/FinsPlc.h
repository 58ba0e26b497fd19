/*
 * Simulates the PLC on one background thread that polls a TCP listener, a UDP socket and at most
 * one TCP client. Both transports hand the bare FINS command to the same answer(), which checks it
 * against the injected failures and then reads or changes the word memory. Tests steer it from
 * their own thread: memory, failures and recorded commands sit behind one mutex, while mode
 * switches and counters are atomics. The receive buffer, the client socket and the capture stream
 * belong to the background thread until the destructor has joined it.
 */
#pragma once
// A FINS PLC of our own, written from the FINS command reference alone: FINS/TCP with the
// node-address handshake and plain FINS over UDP on loopback, DM/CIO/WR/HR/AR words and
// bits through Memory Area Read (0101) and Write (0102). Every byte both ways goes into a
// capture under port 9600.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Pcap.h"

namespace ostrel::test {

class FinsPlc {
public:
    static constexpr std::uint16_t kCapturePort = 9600;
    static constexpr std::uint8_t kServerNode = 1;
    // Granted when a handshake asks for node 0. A client that names a node gets that number plus 2
    // instead, so 5 becomes 7 and a test can tell the granted node from the requested one.
    static constexpr std::uint8_t kAssignedClientNode = 11;

    // The thread starts last, once both ports are final, which is why tcpPort() and udpPort() need
    // no lock.
    explicit FinsPlc(std::string capturePath) : capture_(std::move(capturePath)) {
        listen_ = bound(SOCK_STREAM, tcpPort_);
        ::listen(listen_, 4);
        udp_ = bound(SOCK_DGRAM, udpPort_);
        thread_ = std::thread([this] { run(); });
    }
    // The thread sees stop_ within one poll timeout of 20 ms, plus the work in hand. Descriptors
    // are closed after the join, so the loop cannot poll or answer on a closed one.
    ~FinsPlc() {
        stop_ = true;
        thread_.join();
        for (int fd : {listen_, udp_, client_})
            if (fd >= 0) ::close(fd);
    }
    FinsPlc(const FinsPlc&) = delete;
    FinsPlc& operator=(const FinsPlc&) = delete;

    std::uint16_t tcpPort() const { return tcpPort_; }
    std::uint16_t udpPort() const { return udpPort_; }
    const std::string& capturePath() const { return capture_.path(); }

    // Areas by index: 0 DM, 1 CIO, 2 WR, 3 HR, 4 AR.
    void setWord(int area, int word, std::uint16_t value) {
        // Writes past any protect() setting, so a protected area can still be filled by a test.
        // Indexes are unchecked: area must be 0 to 4 and word 0 to 65535.
        std::lock_guard lock(mutex_);
        memory_[area][word] = value;
    }
    std::uint16_t word(int area, int word) {
        std::lock_guard lock(mutex_);
        return memory_[area][word];
    }
    // Reads of `area` that touch a word at or past `fromWord` answer `endCode`.
    void failReadsFrom(int area, int fromWord, std::uint16_t endCode) {
        std::lock_guard lock(mutex_);
        // With fromWord 5000, a read of word 4999 alone succeeds, while one of 4999 and 5000
        // together fails as a whole.
        readFailures_[area] = {fromWord, endCode};
    }
    // Writes to `area` answer `endCode` and change nothing.
    void protect(int area, std::uint16_t endCode) {
        std::lock_guard lock(mutex_);
        protected_[area] = endCode;
    }
    // Sent in the error field of later handshake replies, with 0 meaning accepted. The requested
    // node is recorded and the socket stays open either way.
    void setHandshakeError(std::uint32_t code) { handshakeError_ = code; }
    // Silent: nothing is answered (handshakes neither).
    void setSilent(bool silent) { silent_ = silent; }
    // Each UDP answer is preceded by a late answer to the previous command and an answer from
    // another node, and followed by a duplicate of itself.
    void setUdpNoise(bool noise) { udpNoise_ = noise; }

    // MRC*256+SRC of every command answered or not, and the requested client node of each handshake.
    std::vector<std::uint16_t> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // Whole commands from the first FINS header byte, without the FINS/TCP header. Entry i belongs
    // to entry i of commands().
    std::vector<std::vector<std::uint8_t>> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<std::uint8_t> handshakeNodes() {
        std::lock_guard lock(mutex_);
        return handshakeNodes_;
    }
    int connections() const { return connections_; }
    // FINS/TCP messages and UDP datagrams taken in, answered or not.
    int received() const { return received_; }

private:
    // Binds to port 0 on loopback, so the kernel picks a free port and several simulators can run
    // side by side. The chosen number is read back through getsockname().
    static int bound(int type, std::uint16_t& port) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return fd;
    }

    static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    static std::uint32_t get32(const std::uint8_t* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }

    // Sets isBit for a known code and returns the index into memory_. An unknown code gives -1 and
    // leaves isBit as it was.
    static int areaOf(std::uint8_t code, bool& isBit) {
        static const std::map<std::uint8_t, int> words{{0x82, 0}, {0xB0, 1}, {0xB1, 2}, {0xB2, 3}, {0xB3, 4}};
        static const std::map<std::uint8_t, int> bits{{0x02, 0}, {0x30, 1}, {0x31, 2}, {0x32, 3}, {0x33, 4}};
        if (auto w = words.find(code); w != words.end()) return isBit = false, w->second;
        if (auto b = bits.find(code); b != bits.end()) return isBit = true, b->second;
        return -1;
    }

    // The answer to one FINS command, or nothing for a frame that is no command.
    std::optional<std::vector<std::uint8_t>> answer(const std::vector<std::uint8_t>& c) {
        // Twelve bytes are the ten of the FINS header plus the two of the command code. Bit 0x40
        // of the first byte marks a response, which gets no answer.
        if (c.size() < 12 || (c[0] & 0x40) != 0) return std::nullopt;
        std::lock_guard lock(mutex_);
        // Recorded before any check, so commands refused with an end code are listed too. Requests
        // swallowed by silent mode do not reach this method.
        commands_.push_back(static_cast<std::uint16_t>(c[10] << 8 | c[11]));
        frames_.push_back(c);
        // Response header: the command's addresses swapped, the same service id.
        std::vector<std::uint8_t> r{0xC0, 0x00, 0x02, c[6], c[7], c[8], c[3], c[4], c[5], c[9], c[10], c[11]};
        std::uint16_t endCode = 0;
        std::vector<std::uint8_t> data;
        bool isBit = false;
        // Area, word, bit and count take bytes 12 to 17. A shorter command keeps area -1 and so
        // ends in 0x1101 if its command code is supported.
        const int area = c.size() >= 18 ? areaOf(c[12], isBit) : -1;
        const int word = c.size() >= 18 ? c[13] << 8 | c[14] : 0;
        const int bit = c.size() >= 18 ? c[15] : 0;
        const int count = c.size() >= 18 ? c[16] << 8 | c[17] : 0;
        if (c[10] != 1 || (c[11] != 1 && c[11] != 2)) {
            endCode = 0x0401;  // not supported
        } else if (area < 0 || (isBit && (bit > 15 || count != 1))) {
            endCode = 0x1101;
        } else if (word + (isBit ? 1 : count) > 65536) {
            // The last word is 65535: reading 2 words from there gives 65537 and is refused, which
            // also keeps the accesses below inside memory_.
            endCode = 0x1103;
        } else if (c[11] == 1) {
            // The end of the range is compared, so a block that merely reaches into the failing
            // part is refused in full, with no data.
            if (auto f = readFailures_.find(area); f != readFailures_.end() && word + count > f->second.first) {
                endCode = f->second.second;
            } else if (isBit) {
                data.push_back(static_cast<std::uint8_t>(memory_[area][word] >> bit & 1));
            } else {
                for (int i = 0; i < count; ++i) {
                    const std::uint16_t v = memory_[area][word + i];
                    data.push_back(static_cast<std::uint8_t>(v >> 8));
                    data.push_back(static_cast<std::uint8_t>(v));
                }
            }
        } else if (auto p = protected_.find(area); p != protected_.end()) {
            endCode = p->second;
        } else if (c.size() != 18 + static_cast<std::size_t>(isBit ? 1 : 2 * count)) {
            // The data must match the count exactly: one byte for a bit, two for each word. A
            // write of 2 words is therefore 22 bytes long.
            endCode = 0x1003;
        } else if (isBit) {
            auto& w = memory_[area][word];
            // Changes one bit and keeps the other 15: setting bit 3 in 0x0020 gives 0x0028.
            w = static_cast<std::uint16_t>(c[18] ? w | 1 << bit : w & ~(1 << bit));
        } else {
            for (int i = 0; i < count; ++i)
                memory_[area][word + i] = static_cast<std::uint16_t>(c[18 + 2 * i] << 8 | c[19 + 2 * i]);
        }
        // The end code follows the header, high byte first, and is 0 on success. Data comes after
        // it and is empty for writes and refusals.
        r.push_back(static_cast<std::uint8_t>(endCode >> 8));
        r.push_back(static_cast<std::uint8_t>(endCode));
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }

    void sendTcp(const std::vector<std::uint8_t>& bytes) {
        ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (stream_) stream_->fromServer(bytes);
    }

    // Handles every whole FINS/TCP message in the receive buffer; false drops the client.
    bool serveTcp() {
        // TCP has no message borders, so one recv() may bring half a message or several. Sixteen
        // bytes are the fixed header: magic, length, command and error code.
        while (inbound_.size() >= 16) {
            if (inbound_[0] != 'F' || inbound_[1] != 'I' || inbound_[2] != 'N' || inbound_[3] != 'S') return false;
            const std::uint32_t length = get32(&inbound_[4]);
            // The length counts what follows its own field, so 8 is the smallest value: the
            // command and error fields with no payload.
            if (length < 8 || length > 2020) return false;
            // An incomplete message stays in the buffer until the next recv() adds to it.
            if (inbound_.size() < 8 + length) return true;
            const std::vector<std::uint8_t> message(inbound_.begin(), inbound_.begin() + 8 + length);
            inbound_.erase(inbound_.begin(), inbound_.begin() + 8 + length);
            if (stream_) stream_->fromClient(message);
            // Counted before the silent check, so a test can see that a request arrived even
            // though no answer will come.
            ++received_;
            if (silent_) continue;
            const std::uint32_t command = get32(&message[8]);
            if (command == 0 && message.size() >= 20) {
                {
                    std::lock_guard lock(mutex_);
                    handshakeNodes_.push_back(message[19]);
                }
                std::vector<std::uint8_t> reply{'F', 'I', 'N', 'S'};
                put32(reply, 16);
                put32(reply, 1);
                put32(reply, handshakeError_);
                // The client takes its node from this field. Requested node 5 is answered with 7,
                // and 0 with kAssignedClientNode.
                put32(reply, message[19] != 0 ? message[19] + 2u : kAssignedClientNode);
                put32(reply, kServerNode);
                sendTcp(reply);
            } else if (command == 2) {
                // The minimum length above guarantees at least 16 bytes here. A header without
                // payload gives an empty frame, which answer() ignores.
                const std::vector<std::uint8_t> frame(message.begin() + 16, message.end());
                if (auto r = answer(frame)) {
                    std::vector<std::uint8_t> reply{'F', 'I', 'N', 'S'};
                    // The 8 added bytes are the command and error fields, so a 16-byte FINS answer
                    // is announced as 24.
                    put32(reply, static_cast<std::uint32_t>(r->size() + 8));
                    put32(reply, 2);
                    put32(reply, 0);
                    reply.insert(reply.end(), r->begin(), r->end());
                    sendTcp(reply);
                }
            }
        }
        return true;
    }

    void sendUdp(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
        ::sendto(udp_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // The capture names kCapturePort rather than the real ephemeral port, so that every
        // exchange appears under the same server port.
        pcapUdpDatagram(capture_, false, ntohs(to.sin_port), kCapturePort, bytes);
    }

    void serveUdp() {
        std::array<std::uint8_t, 4096> buffer;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const auto n = ::recvfrom(udp_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) return;
        const std::vector<std::uint8_t> frame(buffer.begin(), buffer.begin() + n);
        pcapUdpDatagram(capture_, true, ntohs(from.sin_port), kCapturePort, frame);
        ++received_;
        if (silent_) return;
        auto r = answer(frame);
        if (!r) return;
        if (udpNoise_) {
            // A remembered answer is sent first, so the client meets a stale service id before the
            // right one.
            if (!lastUdpAnswer_.empty()) sendUdp(lastUdpAnswer_, from);
            auto stranger = *r;
            stranger[7] = static_cast<std::uint8_t>(stranger[7] + 1);  // another node's answer
            sendUdp(stranger, from);
        }
        sendUdp(*r, from);
        if (udpNoise_) sendUdp(*r, from);
        // Kept with noise off as well, so the first noisy exchange can already replay an older
        // answer.
        lastUdpAnswer_ = *r;
    }

    void run() {
        while (!stop_) {
            // Rebuilt on each pass because client_ comes and goes. The client, if there is one, is
            // always entry 2.
            std::vector<pollfd> fds{{listen_, POLLIN, 0}, {udp_, POLLIN, 0}};
            if (client_ >= 0) fds.push_back({client_, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (client_ >= 0) ::close(client_);
                    client_ = fd;
                    // Leftover bytes of the previous connection would otherwise be parsed as the
                    // start of the new one.
                    inbound_.clear();
                    stream_ = std::make_unique<PcapTcpStream>(capture_, ntohs(peer.sin_port), kCapturePort);
                    ++connections_;
                }
                // Entry 2 may still name the client just closed, so its result is stale. Pending
                // input stays readable and is reported by the next poll().
                continue;
            }
            if (fds[1].revents & POLLIN) serveUdp();
            // Any event counts, not just POLLIN, because a hang-up or error has to reach recv()
            // for the client to be dropped.
            if (fds.size() > 2 && fds[2].revents) {
                std::array<std::uint8_t, 4096> buffer;
                const auto n = ::recv(client_, buffer.data(), buffer.size(), 0);
                if (n > 0) inbound_.insert(inbound_.end(), buffer.begin(), buffer.begin() + n);
                if (n <= 0 || !serveTcp()) {
                    ::close(client_);
                    client_ = -1;
                    stream_.reset();
                }
            }
        }
    }

    // Declared before stream_, which is built on it, and therefore destroyed after it.
    PcapWriter capture_;
    int listen_ = -1;
    int udp_ = -1;
    int client_ = -1;
    std::uint16_t tcpPort_ = 0;
    std::uint16_t udpPort_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> udpNoise_{false};
    std::atomic<std::uint32_t> handshakeError_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> received_{0};
    std::vector<std::uint8_t> inbound_;
    std::unique_ptr<PcapTcpStream> stream_;
    std::vector<std::uint8_t> lastUdpAnswer_;

    // Guards the members below it. The test thread and the background thread both use them.
    std::mutex mutex_;
    // Zeroed at the start, so words that no test has set read as 0. The table takes 655360 bytes
    // inside the object, so the simulator belongs on the heap.
    std::array<std::array<std::uint16_t, 65536>, 5> memory_{};
    std::map<int, std::pair<int, std::uint16_t>> readFailures_;
    std::map<int, std::uint16_t> protected_;
    std::vector<std::uint16_t> commands_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::vector<std::uint8_t> handshakeNodes_;
};

}  // namespace ostrel::test
