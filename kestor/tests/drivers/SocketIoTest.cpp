// The socket helpers every driver's I/O goes through, against peers that answer whole, in
// pieces, stall, close or never read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "drivers/DatagramIo.h"
#include "drivers/IoDeadline.h"
#include "drivers/StreamIo.h"
#include "drivers/TcpConnect.h"

namespace {

using namespace ostrel::drivers;

const char* resultName(StreamIoResult r) {
    switch (r) {
    case StreamIoResult::Ok: return "Ok";
    case StreamIoResult::TimedOut: return "TimedOut";
    case StreamIoResult::Stopped: return "Stopped";
    case StreamIoResult::Closed: return "Closed";
    case StreamIoResult::Failed: return "Failed";
    }
    // Reached only for a value outside the enumerators. With no default in the switch, a compiler
    // that warns about unhandled enumerators can still point at a new one.
    return "?";
}

// Same mapping for the other result type. Overload resolution picks the right one, so the readers
// below can report through one string type whichever enum their helper returns.
const char* resultName(IoResult r) {
    switch (r) {
    case IoResult::Ok: return "Ok";
    case IoResult::TimedOut: return "TimedOut";
    case IoResult::Stopped: return "Stopped";
    case IoResult::Closed: return "Closed";
    case IoResult::Failed: return "Failed";
    }
    return "?";
}

// Both ends of a stream; the reader's end limited to one slice per receive, as the drivers set it.
struct StreamPair {
    int reader = -1;
    int peer = -1;
    StreamPair() {
        int fds[2];
        // On failure both descriptors stay -1, which the destructor skips; most tests assert on
        // reader before using the pair.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        reader = fds[0];
        peer = fds[1];
        limitReceiveToSlice(reader);
    }
    ~StreamPair() {
        if (reader >= 0) ::close(reader);
        closePeer();
    }
    // Can be called more than once. The -1 keeps the destructor from closing the same number
    // again, which by then could belong to another descriptor.
    void closePeer() {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
    void send(std::span<const std::uint8_t> bytes) const {
        // MSG_NOSIGNAL turns a send to a closed reader into a failed assertion instead of a
        // SIGPIPE. The bytes must fit in one send, since a short count fails too. A fatal
        // assertion here returns from this method only, not from the calling test.
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Until the reader has taken everything sent so far: it is then inside the call, waiting for more.
    bool readerTookAll() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            int waiting = 0;
            // FIONREAD counts the bytes still queued on the reader's end. Zero therefore means the
            // other thread has moved them all into its own buffer, but only if something was sent
            // before the call: an untouched pair also reports zero.
            if (::ioctl(reader, FIONREAD, &waiting) != 0) return false;
            if (waiting == 0) return true;
            std::this_thread::yield();
        }
        // Twenty seconds without draining is reported as false, so a stuck reader fails the
        // caller's assertion instead of hanging the test.
        return false;
    }
};

using ExactReader = std::function<std::string(int fd, std::span<std::uint8_t> into, int timeoutMs,
                                              const std::atomic<bool>* stop)>;

// Gives the differing receive helpers one call shape, so that each can be run against every peer
// case; the name shows up in the failure trace.
struct NamedReader {
    const char* name;
    ExactReader read;
};

const std::vector<NamedReader>& exactReaders() {
    static const std::vector<NamedReader> readers{
        {"receiveExactly",
         [](int fd, std::span<std::uint8_t> into, int ms, const std::atomic<bool>* stop) {
             // The timeout becomes a deadline inside the lambda, on the thread that reads, so time
             // spent starting that thread does not count against it.
             return std::string(resultName(receiveExactly(fd, into, deadlineAfterMs(ms), stop)));
         }},
        {"receiveRest",
         [](int fd, std::span<std::uint8_t> into, int ms, const std::atomic<bool>* stop) {
             return std::string(resultName(receiveRest(fd, into, deadlineAfterMs(ms), stop)));
         }},
        {"receiveExactlyInSlices",
         [](int fd, std::span<std::uint8_t> into, int ms, const std::atomic<bool>* stop) {
             return std::string(resultName(receiveExactlyInSlices(fd, into, deadlineAfterMs(ms), stop)));
         }},
        {"receiveExactly with an IoDeadline",
         [](int fd, std::span<std::uint8_t> into, int ms, const std::atomic<bool>* stop) {
             // This overload takes a pointer and a length, and its IoDeadline carries both the
             // timeout and the stop flag.
             return std::string(resultName(receiveExactly(fd, into.data(), into.size(), IoDeadline(ms, stop))));
         }},
    };
    return readers;
}

const std::vector<std::uint8_t> kFrame{0x03, 0x00, 0x00, 0x0B, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x07};

// How the peer sends the frame, and what the reader must make of it.
struct PeerCase {
    const char* name;
    // Runs on the test's own thread while the reader is already started on another; it may write
    // to the pair, close its end or raise the stop flag.
    std::function<void(StreamPair&, std::atomic<bool>& stop)> peer;
    // Chosen to suit the expected result: 150 where the deadline itself must end the call, 20000
    // where it must not be reached, and 60000 for the stop case. That last one exceeds the test's
    // 30-second wait, so a reader that ignores the flag fails there.
    int timeoutMs;
    const char* expected;
};

const std::vector<PeerCase>& peerCases() {
    static const std::vector<PeerCase> cases{
        {"whole", [](StreamPair& s, std::atomic<bool>&) { s.send(kFrame); }, 20000, "Ok"},
        {"in three pieces",
         [](StreamPair& s, std::atomic<bool>&) {
             const std::span frame(kFrame);
             s.send(frame.first(1));
             // Without this wait the pieces could pile up in the socket and be read as one.
             // Waiting makes the reader resume twice, taking 1, then 4, then the last 6 of the 11
             // bytes.
             ASSERT_TRUE(s.readerTookAll());
             s.send(frame.subspan(1, 4));
             ASSERT_TRUE(s.readerTookAll());
             s.send(frame.subspan(5));
         },
         20000, "Ok"},
        // A peer that stops halfway holds the reader no longer than its deadline.
        {"stalls", [](StreamPair& s, std::atomic<bool>&) { s.send(std::span(kFrame).first(4)); }, 150, "TimedOut"},
        {"closes halfway",
         [](StreamPair& s, std::atomic<bool>&) {
             s.send(std::span(kFrame).first(4));
             // The close must find the reader holding 4 of 11 bytes, so that the end of the stream
             // arrives in the middle of a frame.
             ASSERT_TRUE(s.readerTookAll());
             s.closePeer();
         },
         20000, "Closed"},
        {"closes before a byte", [](StreamPair& s, std::atomic<bool>&) { s.closePeer(); }, 20000, "Closed"},
        // A stop request ends a wait long before its deadline.
        {"stalls until the stop",
         [](StreamPair& s, std::atomic<bool>& stop) {
             s.send(std::span(kFrame).first(4));
             ASSERT_TRUE(s.readerTookAll());
             // Raised only after the 4 bytes are taken, so the flag has to interrupt a receive
             // already in progress rather than one that has not begun.
             stop.store(true);
         },
         60000, "Stopped"},
    };
    return cases;
}

TEST(SocketIo, ExactReceivesAgainstEveryKindOfPeer) {
    for (const auto& reader : exactReaders()) {
        for (const auto& c : peerCases()) {
            SCOPED_TRACE(std::string(reader.name) + ", peer " + c.name);
            StreamPair pair;
            ASSERT_GE(pair.reader, 0);
            std::atomic<bool> stop{false};
            std::vector<std::uint8_t> into(kFrame.size());
            // The async policy forces a real thread; a deferred task would never become ready in
            // the wait below. The future is declared after pair, stop and into because its
            // destructor waits for the task, which still uses all three by reference.
            auto call = std::async(std::launch::async, [&] { return reader.read(pair.reader, into, c.timeoutMs, &stop); });
            c.peer(pair, stop);
            // Generous: only a reader that ignores its deadline or the stop flag runs into it.
            ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_EQ(call.get(), c.expected);
            // The buffer is compared only on Ok; after any other result its contents are left
            // unchecked.
            if (std::string(c.expected) == "Ok") EXPECT_EQ(into, kFrame);
        }
    }
}

TEST(SocketIo, ReceiveSomeTakesWhatArrivedTogether) {
    StreamPair pair;
    ASSERT_GE(pair.reader, 0);
    pair.send(kFrame);
    std::array<std::uint8_t, 64> buffer{};
    // The buffer holds 64 bytes and only 11 are queued: the call must return those 11 and not wait
    // to fill the rest.
    const auto got = receiveSomeInSlices(pair.reader, buffer, deadlineAfterMs(20000), nullptr);
    EXPECT_EQ(resultName(got.result), std::string("Ok"));
    ASSERT_EQ(got.size, kFrame.size());
    EXPECT_TRUE(std::equal(kFrame.begin(), kFrame.end(), buffer.begin()));

    // The queue is now empty but the peer is still open, so this must end as TimedOut; once the
    // peer closes, the same call must say Closed.
    const auto stalled = receiveSomeInSlices(pair.reader, buffer, deadlineAfterMs(120), nullptr);
    EXPECT_EQ(resultName(stalled.result), std::string("TimedOut"));
    pair.closePeer();
    EXPECT_EQ(resultName(receiveSomeInSlices(pair.reader, buffer, deadlineAfterMs(20000), nullptr).result),
              std::string("Closed"));
}

TEST(SocketIo, SendAllAgainstAPeerThatNeverReadsOrHasGone) {
    // More than any socket buffer takes: the sender waits for room that never comes.
    const std::vector<std::uint8_t> big(16 << 20, 0x55);
    {
        StreamPair pair;
        // The roles are swapped here: the peer end sends and the reader end, which nobody drains,
        // lets the buffers fill up.
        EXPECT_EQ(resultName(sendAll(pair.peer, big, deadlineAfterMs(150), nullptr)), std::string("TimedOut"));
    }
    {
        StreamPair pair;
        std::atomic<bool> stop{false};
        // The 60-second deadline lies beyond the 30-second wait below, so a sender that misses the
        // stop flag cannot pass by timing out.
        auto call = std::async(std::launch::async, [&] { return sendAll(pair.peer, big, deadlineAfterMs(60000), &stop); });
        // Once bytes arrive the sender is under way; the rest cannot fit, so it ends only on the stop.
        pollfd arrived{pair.reader, POLLIN, 0};
        ASSERT_EQ(::poll(&arrived, 1, 20000), 1);
        stop.store(true);
        ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(resultName(call.get()), std::string("Stopped"));
    }
    {
        // A peer that has gone: a failure, never SIGPIPE (which would end this test program).
        StreamPair pair;
        ::close(pair.reader);
        // Marks the descriptor as already closed, so the destructor does not close it a second
        // time.
        pair.reader = -1;
        EXPECT_EQ(resultName(sendAll(pair.peer, kFrame, deadlineAfterMs(20000), nullptr)), std::string("Failed"));
    }
}

TEST(SocketIo, NonBlockingAttemptsNeverWait) {
    StreamPair pair;
    ASSERT_GE(pair.reader, 0);
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_FALSE(hasInput(pair.reader));
    auto got = receiveAvailable(pair.reader, buffer);
    // Nothing to read is Ok with size 0, not an error; callers tell it from the end of the stream
    // by the result, which is Closed in that case.
    EXPECT_EQ(resultName(got.result), std::string("Ok"));
    EXPECT_EQ(got.size, 0u);
    std::array<pollfd, 1> sockets{pollfd{pair.reader, POLLIN, 0}};
    EXPECT_EQ(waitSockets(sockets, 0), 0);

    const auto sent = sendAvailable(pair.peer, kFrame);
    EXPECT_EQ(resultName(sent.result), std::string("Ok"));
    EXPECT_EQ(sent.size, kFrame.size());
    EXPECT_TRUE(hasInput(pair.reader));
    EXPECT_EQ(waitSockets(sockets, 20000), 1);
    got = receiveAvailable(pair.reader, buffer);
    EXPECT_EQ(resultName(got.result), std::string("Ok"));
    EXPECT_EQ(got.size, kFrame.size());

    // A full socket takes nothing more and says so without failing.
    const std::vector<std::uint8_t> chunk(64 << 10, 0xAA);
    // The starting size of 1 only lets the loop run its first pass.
    StreamReceipt filled{StreamIoResult::Ok, 1};
    // A partly accepted chunk still counts as progress, so the loop goes on until a send takes 0
    // bytes. The bound of 10000 chunks of 64 KiB, about 625 MiB, ends it if the socket never
    // reports full.
    for (int i = 0; i < 10000 && filled.result == StreamIoResult::Ok && filled.size > 0; ++i)
        filled = sendAvailable(pair.peer, chunk);
    EXPECT_EQ(resultName(filled.result), std::string("Ok"));
    EXPECT_EQ(filled.size, 0u);

    // The peer's end of the stream is input too, and reads as Closed once the bytes are taken.
    StreamPair closing;
    closing.closePeer();
    EXPECT_TRUE(hasInput(closing.reader));
    EXPECT_EQ(resultName(receiveAvailable(closing.reader, buffer).result), std::string("Closed"));
    EXPECT_EQ(resultName(sendAvailable(closing.reader, kFrame).result), std::string("Failed"));
}

// Two connected UDP sockets on loopback, the reader's limited to one slice per receive.
struct DatagramPair {
    int reader = -1;
    int peer = -1;
    DatagramPair() {
        reader = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one for each bind and parallel runs do not
        // collide.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(reader, reinterpret_cast<sockaddr*>(&any), sizeof any);
        ::bind(peer, reinterpret_cast<sockaddr*>(&any), sizeof any);
        // The chosen ports are known only after the binds, so they are read back here before each
        // socket is connected to the other. Once connected, a socket sends without naming an
        // address and receives only from its partner.
        sockaddr_in a{}, b{};
        socklen_t la = sizeof a, lb = sizeof b;
        ::getsockname(reader, reinterpret_cast<sockaddr*>(&a), &la);
        ::getsockname(peer, reinterpret_cast<sockaddr*>(&b), &lb);
        ::connect(reader, reinterpret_cast<sockaddr*>(&b), sizeof b);
        ::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
        limitReceiveToSlice(reader);
    }
    ~DatagramPair() {
        ::close(reader);
        ::close(peer);
    }
};

TEST(SocketIo, DatagramReceiveRefusesWhatDoesNotFitAndEndsOnTimeOrStop) {
    struct Case {
        const char* name;
        std::size_t sent;  // bytes in the datagram; 0 with `none` sends nothing
        // Needed because a datagram of 0 bytes is a real arrival, distinct from no datagram at
        // all: the first must give Failed, the second TimedOut or Stopped.
        bool none;
        std::size_t buffer;
        int timeoutMs;
        bool raiseStop;
        IoResult expected;
    };
    // The sizes 64 and 65 sit on either side of the 64-byte buffer's limit: an exact fit is
    // accepted, one byte more is refused rather than cut short.
    const Case cases[] = {
        {"fits", 42, false, 64, 20000, false, IoResult::Ok},
        {"fills the buffer exactly", 64, false, 64, 20000, false, IoResult::Ok},
        {"longer than the buffer", 65, false, 64, 20000, false, IoResult::Failed},
        {"empty", 0, false, 64, 20000, false, IoResult::Failed},
        {"never comes", 0, true, 64, 150, false, IoResult::TimedOut},
        {"never comes, stop raised", 0, true, 64, 60000, true, IoResult::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatagramPair pair;
        ASSERT_GE(pair.reader, 0);
        if (!c.none) {
            const std::vector<std::uint8_t> datagram(c.sent, 0x81);
            ASSERT_TRUE(sendDatagram(pair.peer, datagram));
        }
        std::atomic<bool> stop{false};
        std::vector<std::uint8_t> buffer(c.buffer);
        auto call = std::async(std::launch::async,
                               [&] { return receiveDatagram(pair.reader, buffer, IoDeadline(c.timeoutMs, &stop)); });
        // The flag may go up before the receive starts or while it waits; either way the result
        // must be Stopped.
        if (c.raiseStop) stop.store(true);
        ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto got = call.get();
        EXPECT_STREQ(resultName(got.result), resultName(c.expected));
        if (c.expected == IoResult::Ok) EXPECT_EQ(got.size, c.sent);
        // Both refusals, the 65-byte datagram and the empty one, must carry the same error code.
        if (c.expected == IoResult::Failed) EXPECT_EQ(got.error, EMSGSIZE);
    }
}

TEST(SocketIo, ConnectGivesUpOnARefusalAndOnTheStop) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    // Built by hand instead of by a resolver: zero-initialising leaves ai_next null, so this is a
    // list of one. It points at address, which by now holds the port the kernel assigned.
    addrinfo candidate{};
    candidate.ai_family = AF_INET;
    candidate.ai_socktype = SOCK_STREAM;
    candidate.ai_addr = reinterpret_cast<sockaddr*>(&address);
    candidate.ai_addrlen = sizeof address;

    // No accept is needed, because the kernel completes the handshake for a listening socket from
    // its backlog.
    const int fd = connectTcpWithTimeout(&candidate, 20000, nullptr);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    // The flag is already set before the call, so the attempt must give up even though the
    // listener would still take the connection.
    std::atomic<bool> stop{true};
    EXPECT_EQ(connectTcpWithTimeout(&candidate, 20000, &stop), -1);

    // Nothing listens once the listener is gone: refused, well before the deadline.
    ::close(listener);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connectTcpWithTimeout(&candidate, 20000, nullptr), -1);
    // A refusal and an expired deadline both return -1, so elapsed time tells them apart: under 15
    // seconds cannot be the 20-second timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

}  // namespace
