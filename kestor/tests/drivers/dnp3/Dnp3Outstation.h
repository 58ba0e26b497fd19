/*
 * Runs one background thread that accepts a master on a kernel-chosen loopback port and serves one
 * connection at a time. Received link frames are checked, reassembled into application fragments,
 * recorded as requests, and answered from static points, an event queue and a queue of unsolicited
 * objects. Replies go back down through application fragment, transport segments and link frames
 * before they are sent and recorded. Test threads change the shared behaviour and read the records
 * through methods that take the same mutex, while private helpers expect the caller to hold it
 * already. The destructor stops and joins the thread before the members go away.
 */
#pragma once
// A DNP3 outstation on loopback for the driver's tests and bench, written from the public
// protocol description and sharing no code with the driver: link reset, Class 0 and event
// responses, unsolicited responses, controls, and the misbehaviour of real devices on demand
// (NACKs, silence, stale and out-of-sequence fragments, slow selects). Every frame it sends
// or takes is written to a capture file under port 20000, for Wireshark's dissector to check.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Pcap.h"

namespace ostrel::test {

// Threading: mutex_ guards the behaviour, the queues, the records, stream_ and connection_. It is
// not recursive, so a method that locks it must not be called from code that already holds it.
// Only stop_ is read and written without the lock, as an atomic; listener_ and port_ are fixed
// before the thread starts.
class Dnp3Outstation {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Ack answers a link reset with link function 0 and Nack with 1. Silent sends nothing, though
    // the reset is still counted.
    enum class ResetReply { Ack, Nack, Silent };

    template <typename T>
    struct Point {
        T value{};
        // Becomes bit 0x01 of the point's flag byte. Packed binary data (variation 1) has no flag
        // byte, so there an offline point looks the same as an online one.
        bool online = true;
    };

    struct Event {
        std::uint8_t group = 32;  // 2: binary with time; 32: analog
        std::uint8_t variation = 3;
        // One byte wide, to match the one-byte index prefixes that eventObjects() writes.
        std::uint8_t index = 0;
        std::int32_t value = 0;  // binary: 0 or 1
        bool online = true;
        std::uint64_t timeMs = 0;
    };

    // A request the master sent: its application fragment.
    struct Request {
        std::uint8_t control = 0;
        std::uint8_t function = 0;
        Bytes fragment;
        // Taken once the whole fragment has been reassembled, just before it is answered, so
        // differences between requests include any delay spent on the previous answer.
        std::chrono::steady_clock::time_point at;
    };

    // Everything a test may change while the outstation runs; read under the outstation's lock.
    struct Behaviour {
        std::uint16_t address = 10;
        std::uint16_t master = 1;
        ResetReply resetReply = ResetReply::Ack;
        std::optional<std::uint16_t> ackSource;  // the ACK claims another link address
        bool strayAckFirst = false;              // an ACK for another master before the real reply
        bool silent = false;                     // takes requests, answers nothing
        // Copied behind the function code of responses and unsolicited responses alike. Nothing in
        // the class sets bits here by itself, so pending events do not show unless a test sets
        // them.
        std::array<std::uint8_t, 2> iin{0, 0};
        // Static data, indices 0..n-1, and the variation each group is reported in.
        std::vector<Point<bool>> binaryInputs;
        std::vector<Point<bool>> binaryOutputs;
        std::vector<Point<std::uint32_t>> counters;
        std::vector<Point<std::int32_t>> analogInputs;
        std::vector<Point<std::int32_t>> analogOutputs;
        // For both binary groups, variation 1 packs eight states into a byte; another value gives
        // one flag byte per point with the state in bit 0x80.
        std::uint8_t binaryInputVariation = 2;
        std::uint8_t binaryOutputVariation = 2;
        // For counters and analogs, variation 1 gives 32-bit values and another value 16-bit ones.
        // A flag byte is written in both cases, so the number chosen must name a variation that
        // has flags.
        std::uint8_t counterVariation = 1;
        std::uint8_t analogInputVariation = 1;
        std::uint8_t analogOutputVariation = 1;
        Bytes extraClass0Objects;   // appended as they are (objects the driver may not know)
        int class0Fragments = 1;    // the Class 0 response spread over this many fragments
        // Later fragments keep the same offset, so a request with sequence 3 and three fragments
        // gets 3, 5, 6.
        bool skipSequence = false;  // the second fragment of a response jumps a sequence number
        bool conOnResponses = false;
        bool staleFirst = false;         // a copy with the previous sequence number goes first
        bool continuationFirst = false;  // a fragment without FIR goes first
        bool strayResponseFirst = false; // a response for another master, other values, goes first
        // Controls: the status echoed per function, a changed echo, a slow SELECT, a split reply.
        std::uint8_t selectStatus = 0;
        std::uint8_t operateStatus = 0;
        std::uint8_t directOperateStatus = 0;
        bool alterSelectEcho = false;
        int selectDelayMs = 0;
        bool splitControlReply = false;
        // Makes sendUnsolicited() only queue its objects. They leave when the next request is
        // answered, or when a master connects, whichever comes first.
        bool unsolicitedBeforeResponse = false;  // queued unsolicited responses go before the next reply
    };

    // An empty capture path records nothing (for the bench).
    explicit Dnp3Outstation(const std::string& capturePath)
        : pcap_(capturePath.empty() ? nullptr : std::make_unique<PcapWriter>(capturePath)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, so the kernel picks a free one and outstations can run side by
        // side; getsockname below reads back which one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last: the thread uses the listener at once, and by the time the constructor body
        // runs all members exist, including those declared after thread_.
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~Dnp3Outstation() {
        // The thread looks at the flag between polls of 50 ms, so the join normally returns soon;
        // a SELECT delay in progress is slept out first. The listener is closed only after the
        // join, because the thread polls it.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    Dnp3Outstation(const Dnp3Outstation&) = delete;
    Dnp3Outstation& operator=(const Dnp3Outstation&) = delete;

    std::uint16_t port() const { return port_; }
    std::string capturePath() const { return pcap_ ? pcap_->path() : std::string(); }

    // Changes the behaviour under the lock.
    void configure(const std::function<void(Behaviour&)>& change) {
        // The callback runs with the mutex held, so it must touch only the Behaviour it is given.
        // Calling a locking method such as requests() from inside it would deadlock.
        std::lock_guard lock(mutex_);
        change(behaviour_);
    }
    Behaviour behaviour() {
        std::lock_guard lock(mutex_);
        return behaviour_;
    }

    // Only queues the event; nothing is sent until the master's next READ that does not ask for
    // Class 0.
    void pushEvent(const Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
    }

    // An unsolicited response with these objects (CON set), sent at once when a master is
    // connected, else when one connects; or before the next reply when so configured.
    void sendUnsolicited(const Bytes& objects) {
        // Sending happens on the calling thread. The lock keeps these frames from mixing with a
        // reply that the server thread is sending.
        std::unique_lock lock(mutex_);
        unsolicited_.push_back(objects);
        if (!behaviour_.unsolicitedBeforeResponse) flushUnsolicited(lock);
    }
    // Objects of an unsolicited response: analog events with time (g32v3).
    static Bytes analogEventObjects(const std::vector<Event>& events) {
        // Qualifier 0x17 means a one-byte count and a one-byte index before each object, so pass
        // at most 255 events. Each event takes 12 bytes: index, flags, four bytes of value and six
        // of time. Two events therefore give 4 + 24 = 28 bytes.
        Bytes out{32, 3, 0x17, static_cast<std::uint8_t>(events.size())};
        for (const auto& e : events) {
            out.push_back(e.index);
            out.push_back(e.online ? 0x01 : 0x00);
            putLe(out, static_cast<std::uint32_t>(e.value), 4);
            putLe(out, e.timeMs, 6);
        }
        return out;
    }

    // Raw bytes on the open connection, outside the capture (for frames meant to be broken).
    bool injectRaw(const Bytes& bytes) {
        std::lock_guard lock(mutex_);
        if (connection_ < 0) return false;
        // True only if the kernel took all the bytes. MSG_NOSIGNAL turns a connection closed by
        // the peer into an error return instead of a SIGPIPE that would end the test process.
        return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Request> requestsOf(std::uint8_t function) {
        // Takes no lock here, because requests() locks the mutex itself and returns a copy that
        // can be filtered freely.
        std::vector<Request> out;
        for (auto& r : requests())
            if (r.function == function) out.push_back(r);
        return out;
    }
    // Application function codes of every fragment in the capture, in capture order.
    std::vector<int> capturedFunctions() {
        std::lock_guard lock(mutex_);
        return capturedFunctions_;
    }
    // The link frames the master sent on the current or last connection, as they came.
    std::vector<Bytes> masterFrames() {
        std::lock_guard lock(mutex_);
        return masterFrames_;
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    int linkResets() {
        std::lock_guard lock(mutex_);
        return linkResets_;
    }
    int badFramesFromMaster() {
        std::lock_guard lock(mutex_);
        return badFrames_;
    }
    bool connected() {
        std::lock_guard lock(mutex_);
        return connection_ >= 0;
    }
    // Waits until the condition over the recorded requests holds.
    bool waitFor(const std::function<bool(Dnp3Outstation&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (true) {
            // The condition runs unlocked because it will usually call getters that lock the
            // mutex. It is tested before the deadline, so it gets at least one try even with a
            // limit of zero.
            lock.unlock();
            if (condition(*this)) return true;
            lock.lock();
            if (std::chrono::steady_clock::now() >= end) return false;
            // A change may be notified between the unlocked test and this wait and so be missed;
            // the 50 ms bound makes the condition run again anyway.
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    // Ends the current connection from this side.
    void dropConnection() {
        std::lock_guard lock(mutex_);
        // Shuts down but does not close: the server thread owns the descriptor. Its recv then
        // returns, serve() ends, and acceptLoop() closes it and goes back to accepting.
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    }

    // CRC-16/DNP by table, one byte at a time.
    static std::uint16_t crc(const std::uint8_t* data, std::size_t size) {
        static const auto table = [] {
            std::array<std::uint16_t, 256> t{};
            for (unsigned i = 0; i < 256; ++i) {
                std::uint16_t c = static_cast<std::uint16_t>(i);
                // Bits are processed low end first, so the register shifts right and the
                // polynomial is in its reflected form.
                for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>(c & 1 ? (c >> 1) ^ 0xA6BC : c >> 1);
                t[i] = c;
            }
            return t;
        }();
        std::uint16_t c = 0;
        for (std::size_t i = 0; i < size; ++i) c = static_cast<std::uint16_t>((c >> 8) ^ table[(c ^ data[i]) & 0xFF]);
        // DNP3 sends the complement of the remainder. Callers put it on the wire low byte first.
        return static_cast<std::uint16_t>(c ^ 0xFFFF);
    }

    // One link frame: header with CRC, user data in blocks of 16 each with its CRC.
    static Bytes linkFrame(std::uint8_t control, std::uint16_t destination, std::uint16_t source, const Bytes& user) {
        // The length byte counts control, both addresses and user data but no CRCs, so user data
        // may be at most 250 bytes. With 21 user bytes the length is 26, and the frame is 10 + (16
        // + 2) + (5 + 2) = 35 bytes.
        Bytes f{0x05, 0x64, static_cast<std::uint8_t>(5 + user.size()), control};
        putLe(f, destination, 2);
        putLe(f, source, 2);
        putLe(f, crc(f.data(), 8), 2);
        for (std::size_t at = 0; at < user.size(); at += 16) {
            const std::size_t n = std::min<std::size_t>(16, user.size() - at);
            f.insert(f.end(), user.begin() + static_cast<long>(at), user.begin() + static_cast<long>(at + n));
            putLe(f, crc(user.data() + at, n), 2);
        }
        return f;
    }

private:
    template <typename T>
    static void putLe(Bytes& out, T v, int bytes) {
        // Writes the low bytes first and drops the rest. Widening a negative signed value extends
        // its sign, so the bytes kept are correct two's complement: -2 in two bytes is FE FF.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    }

    void acceptLoop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The short timeout lets the loop notice stop_ even when no master ever connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Without TCP_NODELAY, small frames sent one after another could be held back by the
            // kernel, which would distort timings.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                std::unique_lock lock(mutex_);
                // From here on other threads can send on the connection. The frames of the
                // previous connection are cleared, while requests and counters run on across
                // connections.
                connection_ = fd;
                ++connections_;
                masterFrames_.clear();
                if (pcap_) stream_ = std::make_unique<PcapTcpStream>(*pcap_, ntohs(peer.sin_port), 20000);
                // Sends what was queued while no master was connected, before any request is read.
                flushUnsolicited(lock);
            }
            changed_.notify_all();
            // Blocks until the connection ends or stop_ is set. A second master meanwhile waits in
            // the listen backlog.
            serve(fd);
            {
                std::lock_guard lock(mutex_);
                // Cleared under the lock before the descriptor is closed, so that no other thread
                // can send on a number the system may already have given to something else.
                connection_ = -1;
                stream_.reset();
            }
            ::close(fd);
            changed_.notify_all();
        }
    }

    // Reads exactly n bytes, looking at the stop flag; false on close or stop.
    bool readExactly(int fd, std::uint8_t* into, std::size_t n) {
        // Called without the mutex, so tests can use the outstation while it waits for the master.
        std::size_t have = 0;
        while (have < n) {
            if (stop_) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, into + have, n - have, 0);
            if (got <= 0) return false;
            have += static_cast<std::size_t>(got);
        }
        return true;
    }

    void serve(int fd) {
        // Local to the connection, so a half-received fragment never carries over to the next one.
        Bytes reassembly;
        while (!stop_) {
            // 292 bytes is the largest link frame: length 255 means 250 user bytes, which take 15
            // * 18 + 12 = 282 bytes with their CRCs, after a 10-byte header.
            std::array<std::uint8_t, 292> frame{};
            if (!readExactly(fd, frame.data(), 10)) return;
            const std::size_t user = frame[2] >= 5 ? frame[2] - 5u : 0;
            // Each full block of 16 has a 2-byte CRC, and so has a shorter last block. A length
            // byte of 26 gives 21 user bytes and 18 + 7 = 25 bytes to read; a link reset with
            // length 5 has none.
            const std::size_t rest = user / 16 * 18 + (user % 16 ? user % 16 + 2 : 0);
            if (!readExactly(fd, frame.data() + 10, rest)) return;
            const Bytes whole(frame.begin(), frame.begin() + static_cast<long>(10 + rest));
            Bytes data;
            bool good = frame[0] == 0x05 && frame[1] == 0x64 && frame[2] >= 5 &&
                        crc(frame.data(), 8) == (frame[8] | frame[9] << 8);
            // The loop stops at the first bad CRC. Each block left has at least one data byte and
            // its CRC, as the size was computed above, so the subtraction cannot wrap.
            for (std::size_t at = 10; good && at < whole.size();) {
                const std::size_t n = std::min<std::size_t>(16, whole.size() - at - 2);
                good = crc(whole.data() + at, n) == (whole[at + n] | whole[at + n + 1] << 8);
                data.insert(data.end(), whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + n));
                at += n + 2;
            }
            std::unique_lock lock(mutex_);
            // Bad frames are kept here too and counted, but they are neither answered nor written
            // to the capture.
            masterFrames_.push_back(whole);
            if (!good) {
                ++badFrames_;
                changed_.notify_all();
                continue;
            }
            if (stream_) stream_->fromClient(whole);
            const std::uint8_t control = frame[3];
            const std::uint8_t linkFunction = control & 0x0F;
            // Bit 0x40 marks a frame from the link's initiating side. Without it the function code
            // has another meaning, so such frames are recorded but not acted on.
            const bool primary = control & 0x40;
            if (primary && linkFunction == 0) {
                ++linkResets_;
                answerReset(lock);
            } else if (primary && (linkFunction == 3 || linkFunction == 4) && !data.empty()) {
                const std::uint8_t th = data[0];
                // In the transport header 0x40 is FIR and 0x80 is FIN, the reverse of the
                // application control byte. FIR drops whatever an unfinished fragment left behind.
                if (th & 0x40) reassembly.clear();
                reassembly.insert(reassembly.end(), data.begin() + 1, data.end());
                if (th & 0x80) {
                    Bytes fragment;
                    fragment.swap(reassembly);
                    // answer() reads the control and function bytes without checking, so shorter
                    // fragments stop here.
                    if (fragment.size() >= 2) answer(lock, fragment);
                }
            }
            changed_.notify_all();
        }
    }

    // Sends one link frame to the master and records it; the caller holds the lock.
    void sendFrame(const Bytes& frame) {
        // Lets callers go on without a check when the master has gone; the frame is then neither
        // sent nor recorded.
        if (connection_ < 0) return;
        ::send(connection_, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (stream_) stream_->fromServer(frame);
    }

    // An application fragment in transport segments of up to 249 bytes.
    void sendFragment(const Bytes& fragment, std::uint16_t destination) {
        const std::uint8_t control = 0x44;  // from the outstation, primary, unconfirmed user data
        std::size_t at = 0;
        std::uint8_t seq = transportSeq_;
        do {
            // 249 bytes plus the transport header fill the 250 bytes a link frame can hold. A
            // 300-byte fragment goes out as 249 bytes with FIR and 51 with FIN; one that fits a
            // single segment carries both.
            const std::size_t n = std::min<std::size_t>(249, fragment.size() - at);
            Bytes user{static_cast<std::uint8_t>((at == 0 ? 0x40 : 0) | (at + n == fragment.size() ? 0x80 : 0) | seq)};
            user.insert(user.end(), fragment.begin() + static_cast<long>(at), fragment.begin() + static_cast<long>(at + n));
            sendFrame(linkFrame(control, destination, behaviour_.address, user));
            seq = static_cast<std::uint8_t>((seq + 1) & 0x3F);
            at += n;
        } while (at < fragment.size());
        // The 6-bit transport sequence runs on from fragment to fragment, whether a response or
        // unsolicited, and wraps from 63 to 0.
        transportSeq_ = seq;
        capturedFunctions_.push_back(fragment[1]);
    }

    void answerReset(std::unique_lock<std::mutex>&) {
        const auto& b = behaviour_;
        if (b.silent || b.resetReply == ResetReply::Silent) return;
        // Addressed to the next link address up, so the master under test should ignore it. It
        // also goes out ahead of a NACK.
        if (b.strayAckFirst) sendFrame(linkFrame(0x00, static_cast<std::uint16_t>(b.master + 1), b.address, {}));
        const std::uint8_t function = b.resetReply == ResetReply::Ack ? 0 : 1;
        sendFrame(linkFrame(function, b.master, b.ackSource.value_or(b.address), {}));
    }

    void flushUnsolicited(std::unique_lock<std::mutex>&) {
        // With no connection the queue is kept, and acceptLoop() flushes it when a master
        // connects.
        if (connection_ < 0) return;
        for (const auto& objects : unsolicited_) {
            // 0xF0 sets FIR, FIN, CON and UNS, and the low four bits hold a sequence of their own,
            // separate from the one in requests. 0x82 is the unsolicited response function.
            // Sending does not wait for a CONFIRM.
            Bytes f{static_cast<std::uint8_t>(0xF0 | unsolicitedSeq_), 0x82, behaviour_.iin[0], behaviour_.iin[1]};
            f.insert(f.end(), objects.begin(), objects.end());
            unsolicitedSeq_ = static_cast<std::uint8_t>((unsolicitedSeq_ + 1) & 0x0F);
            sendFragment(f, behaviour_.master);
        }
        unsolicited_.clear();
    }

    static void rangeHeader(Bytes& out, std::uint8_t group, std::uint8_t variation, std::size_t n) {
        // Qualifier 0x00 carries one-byte start and stop indices, so three points give 0 to 2. n
        // must be from 1 to 256; callers return early on an empty list, for which n - 1 would
        // wrap.
        out.insert(out.end(), {group, variation, 0x00, 0x00, static_cast<std::uint8_t>(n - 1)});
    }

    template <typename T>
    static void numericObjects(Bytes& out, std::uint8_t group, std::uint8_t variation, const std::vector<Point<T>>& pts,
                               int width, std::int64_t offset) {
        if (pts.empty()) return;
        rangeHeader(out, group, variation, pts.size());
        for (const auto& p : pts) {
            out.push_back(p.online ? 0x01 : 0x00);
            // The sum is made in 64 bits, so adding the offset cannot overflow; putLe then cuts it
            // to the width on the wire.
            putLe(out, static_cast<std::int64_t>(p.value) + offset, width);
        }
    }

    static void binaryObjects(Bytes& out, std::uint8_t group, std::uint8_t variation, const std::vector<Point<bool>>& pts,
                              bool invert) {
        if (pts.empty()) return;
        rangeHeader(out, group, variation, pts.size());
        if (variation == 1) {
            Bytes bits((pts.size() + 7) / 8, 0);
            for (std::size_t i = 0; i < pts.size(); ++i)
                if (pts[i].value != invert) bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            out.insert(out.end(), bits.begin(), bits.end());
            return;
        }
        for (const auto& p : pts) out.push_back(static_cast<std::uint8_t>((p.online ? 0x01 : 0) | (p.value != invert ? 0x80 : 0)));
    }

    // Object blocks of a Class 0 response, one per group; `skew` gives other values.
    std::vector<Bytes> class0Blocks(bool skew) const {
        const auto& b = behaviour_;
        std::vector<Bytes> blocks(6);
        binaryObjects(blocks[0], 1, b.binaryInputVariation, b.binaryInputs, skew);
        binaryObjects(blocks[1], 10, b.binaryOutputVariation, b.binaryOutputs, skew);
        numericObjects(blocks[2], 20, b.counterVariation, b.counters, b.counterVariation == 1 ? 4 : 2, skew ? 1000 : 0);
        numericObjects(blocks[3], 30, b.analogInputVariation, b.analogInputs, b.analogInputVariation == 1 ? 4 : 2,
                       skew ? 1000 : 0);
        numericObjects(blocks[4], 40, b.analogOutputVariation, b.analogOutputs, b.analogOutputVariation == 1 ? 4 : 2,
                       skew ? 1000 : 0);
        blocks[5] = b.extraClass0Objects;
        // Empty groups are removed so that the split over fragments counts only blocks that hold
        // data.
        std::erase_if(blocks, [](const Bytes& x) { return x.empty(); });
        return blocks;
    }

    Bytes eventObjects() {
        Bytes out;
        std::size_t i = 0;
        while (i < events_.size()) {
            const auto& first = events_[i];
            std::size_t j = i;
            // Only neighbours with the same group and variation share a header, which keeps the
            // events in the order they were pushed. Two g32v3, one g2v2 and one more g32v3 give
            // three blocks with counts 2, 1 and 1. A run is cut at 255, the most the count byte
            // can hold.
            while (j < events_.size() && j - i < 255 && events_[j].group == first.group &&
                   events_[j].variation == first.variation)
                ++j;
            out.insert(out.end(), {first.group, first.variation, 0x17, static_cast<std::uint8_t>(j - i)});
            for (std::size_t k = i; k < j; ++k) {
                const auto& e = events_[k];
                out.push_back(e.index);
                if (e.group == 2) {
                    out.push_back(static_cast<std::uint8_t>((e.online ? 0x01 : 0) | (e.value ? 0x80 : 0)));
                    putLe(out, e.timeMs, 6);
                } else {
                    // Variations 1 and 3: 32-bit value; 2 and 4: 16-bit; 3 and 4 with time.
                    out.push_back(e.online ? 0x01 : 0x00);
                    putLe(out, static_cast<std::uint32_t>(e.value), e.variation % 2 == 1 ? 4 : 2);
                    if (e.variation >= 3) putLe(out, e.timeMs, 6);
                }
            }
            i = j;
        }
        // Events leave the queue as soon as they are put in a reply, so the next poll does not
        // repeat them.
        events_.clear();
        return out;
    }

    // A response of one or more fragments with the request's sequence number.
    void respond(std::uint8_t seq, const std::vector<Bytes>& fragmentsObjects, std::uint16_t destination,
                 bool allowQuirks) {
        const auto& b = behaviour_;
        // At least one fragment goes out even without objects, so the master still gets the header
        // and the IIN bytes.
        const std::size_t n = std::max<std::size_t>(fragmentsObjects.size(), 1);
        for (std::size_t i = 0; i < n; ++i) {
            // The sequence goes up by one per fragment and wraps at 16. A request with sequence 15
            // and three fragments gets 15, 0, 1, or 15, 1, 2 with skipSequence.
            std::uint8_t s = static_cast<std::uint8_t>((seq + i + (allowQuirks && b.skipSequence && i > 0 ? 1 : 0)) & 0x0F);
            // In the application control byte 0x80 is FIR, 0x40 is FIN and 0x20 is CON. All
            // fragments are sent in one go, without waiting for a CONFIRM between them.
            std::uint8_t control = static_cast<std::uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == n ? 0x40 : 0) |
                                                             (b.conOnResponses ? 0x20 : 0) | s);
            Bytes f{control, 0x81, b.iin[0], b.iin[1]};
            if (i < fragmentsObjects.size()) f.insert(f.end(), fragmentsObjects[i].begin(), fragmentsObjects[i].end());
            sendFragment(f, destination);
        }
    }

    void answer(std::unique_lock<std::mutex>& lock, const Bytes& fragment) {
        const std::uint8_t control = fragment[0];
        const std::uint8_t function = fragment[1];
        const std::uint8_t seq = control & 0x0F;
        // Recorded before any early return, so tests see CONFIRMs and the requests that a silent
        // outstation ignores.
        requests_.push_back({control, function, fragment, std::chrono::steady_clock::now()});
        capturedFunctions_.push_back(function);
        changed_.notify_all();
        if (function == 0) return;  // CONFIRM
        // A copy, so that the choices made in this method stay the same while controlEcho() has
        // the lock released. respond() and class0Blocks() still read the live behaviour_.
        const auto b = behaviour_;
        if (b.silent) return;
        if (b.unsolicitedBeforeResponse) flushUnsolicited(lock);

        std::vector<Bytes> reply;
        if (function == 1) {
            bool class0 = false;
            // Steps over object headers of three bytes: group, variation and a qualifier without a
            // range. In C0 01 3C 02 06 3C 01 06 the header at 5 is g60v1, Class 0. Such a READ
            // gets static data only, and queued events stay for a later poll.
            for (std::size_t at = 2; at + 2 < fragment.size(); at += 3)
                class0 = class0 || (fragment[at] == 60 && fragment[at + 1] == 1);
            if (class0) {
                auto blocks = class0Blocks(false);
                const int k = std::max(b.class0Fragments, 1);
                reply.assign(static_cast<std::size_t>(k), Bytes{});
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    // One block per fragment, with the last fragment taking all that remain. Four
                    // blocks over two fragments split as one and three; with more fragments than
                    // blocks the last ones are empty.
                    auto& into = reply[std::min<std::size_t>(i, static_cast<std::size_t>(k - 1))];
                    into.insert(into.end(), blocks[i].begin(), blocks[i].end());
                }
                if (b.strayResponseFirst) {
                    Bytes all;
                    for (const auto& x : class0Blocks(true)) all.insert(all.end(), x.begin(), x.end());
                    // Goes to a neighbouring master address with the same sequence, so only the
                    // link destination tells it apart from the real reply. Binaries are inverted
                    // and numbers raised by 1000, so a value taken from it by mistake shows up.
                    respond(seq, {all}, static_cast<std::uint16_t>(b.master + 1), false);
                }
            } else {
                reply.push_back(eventObjects());
            }
        } else if ((function == 3 || function == 4 || function == 5) && fragment.size() >= 7) {
            reply.push_back(controlEcho(lock, function, fragment));
            // The echo then goes in a fragment without FIN, and a second one with no objects ends
            // the response.
            if (b.splitControlReply) reply.push_back({});
        } else {
            // Other functions get a response without objects, just the control byte, function and
            // IIN.
            Bytes none;
            reply.push_back(none);
        }
        // stop_ may have been set while controlEcho() slept.
        if (!connectionAlive()) return;
        // Adding 15 modulo 16 steps back by one, so 0 becomes 15. front() is valid because each
        // branch above leaves at least one entry in reply.
        if (b.staleFirst) respond(static_cast<std::uint8_t>((seq + 15) & 0x0F), {reply.front()}, b.master, false);
        if (b.continuationFirst) {
            // FIN without FIR under the current sequence number: the end of a response whose
            // beginning was never sent.
            Bytes f{static_cast<std::uint8_t>(0x40 | seq), 0x81, b.iin[0], b.iin[1]};
            sendFragment(f, b.master);
        }
        respond(seq, reply, b.master, true);
    }

    bool connectionAlive() const { return connection_ >= 0 && !stop_; }

    // The echo of a control request, after the configured delay; outputs take the value.
    Bytes controlEcho(std::unique_lock<std::mutex>& lock, std::uint8_t function, const Bytes& fragment) {
        const auto& b = behaviour_;
        // Skips the control and function bytes, so objects[i] is fragment[i + 2]. The offsets
        // below expect one object with one-byte count and index: the index is objects[4] and the
        // value starts at objects[5].
        Bytes objects(fragment.begin() + 2, fragment.end());
        const std::uint8_t group = fragment[2];
        const std::uint8_t index = fragment.size() > 6 ? fragment[6] : 0;
        // Read before the delay, so a configure() during the sleep does not change the status of
        // this reply.
        std::uint8_t status = function == 3 ? b.selectStatus : function == 4 ? b.operateStatus : b.directOperateStatus;
        if (function == 3 && b.selectDelayMs > 0) {
            const int delay = b.selectDelayMs;
            // Releasing the lock lets tests call the outstation during the delay. The server
            // thread itself sleeps, so the master's next request is not read until this one is
            // answered.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            lock.lock();
        }
        if (group == 12 && objects.size() >= 16) {
            // Changes the control code in the echo, for example 3 (latch on) to 4 (latch off), so
            // that it no longer matches the request.
            if (function == 3 && b.alterSelectEcho) objects[5] = static_cast<std::uint8_t>(objects[5] ^ 0x07);
            objects[15] = status;
            // A SELECT never moves an output, nor does a reply with a non-zero status. The new
            // state comes from the request, not the echo: control code 3 stores on, another code
            // off. An index without a point is left alone.
            if (status == 0 && function != 3 && index < behaviour_.binaryOutputs.size())
                behaviour_.binaryOutputs[index].value = fragment[7] == 3;
        } else if (group == 41 && objects.size() >= 10) {
            if (function == 3 && b.alterSelectEcho) objects[5] = static_cast<std::uint8_t>(objects[5] + 1);
            objects[9] = status;
            // The value is put together low byte first. The top byte is made unsigned before its
            // shift, so a negative setpoint does not shift into the sign bit of an int.
            if (status == 0 && function != 3 && index < behaviour_.analogOutputs.size())
                behaviour_.analogOutputs[index].value = static_cast<std::int32_t>(
                    fragment[7] | fragment[8] << 8 | fragment[9] << 16 | static_cast<std::uint32_t>(fragment[10]) << 24);
        }
        return objects;
    }

    // Declared before stream_, which is built on it, and therefore destroyed after it. Null when
    // no capture was asked for.
    std::unique_ptr<PcapWriter> pcap_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    Behaviour behaviour_;
    std::vector<Event> events_;
    std::vector<Bytes> unsolicited_;
    std::vector<Request> requests_;
    std::vector<int> capturedFunctions_;
    std::vector<Bytes> masterFrames_;
    std::unique_ptr<PcapTcpStream> stream_;
    // -1 means no master is connected. Only the server thread changes it, under the lock.
    int connection_ = -1;
    int connections_ = 0;
    int linkResets_ = 0;
    int badFrames_ = 0;
    // Neither sequence number is reset by a link reset or a new connection.
    std::uint8_t transportSeq_ = 0;
    std::uint8_t unsolicitedSeq_ = 0;
};

}  // namespace ostrel::test
