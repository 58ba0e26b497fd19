// Replies of a Logix controller over EtherNet/IP, through the Allen-Bradley driver and its
// tag layer on a real connection: encapsulation frames cut from the stream, the common
// packet format's items, CIP replies with their status and partial transfers, the Symbol
// object's tag listing, template attributes and member definitions, and tag values as the
// driver decodes them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/ab/ABDriver.h"
#include "FuzzSupport.h"

using namespace ostrel::drivers;
using ostrel::fuzz::require;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kHeader = 24;

// A controller on loopback that answers the session registration itself and every other
// request with the next frame of the input, its command and sender context made the
// request's so that the driver takes it. With no frame left it closes the connection, and
// refuses the ones that follow, so the driver fails at once instead of waiting.
class LogixPeer {
public:
    LogixPeer() {
        listener_ = ostrel::fuzz::loopbackListener(port_);
        std::thread([this] { acceptLoop(); }).detach();
    }

    int port() const { return port_; }

    // Waits until the last input's connection is gone, then queues this input's frames.
    void serve(std::deque<Bytes> frames) {
        std::unique_lock lock(mutex_);
        require(idle_.wait_for(lock, std::chrono::seconds(20), [this] { return !open_; }),
                "the driver kept its connection after it was destroyed");
        frames_ = std::move(frames);
    }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Replies to pipelined requests go out at once, as a controller sends them.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                std::lock_guard lock(mutex_);
                open_ = true;
            }
            converse(fd);
            ::close(fd);
            std::lock_guard lock(mutex_);
            open_ = false;
            idle_.notify_all();
        }
    }

    static bool readExactly(int fd, std::uint8_t* out, std::size_t length) {
        for (std::size_t got = 0; got < length;) {
            pollfd p{fd, POLLIN, 0};
            // A deadline only against a client that is gone: the driver always closes.
            if (::poll(&p, 1, 30000) <= 0) return false;
            const auto n = ::recv(fd, out + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    static bool sendAll(int fd, const Bytes& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    void converse(int fd) {
        for (;;) {
            Bytes request(kHeader);
            if (!readExactly(fd, request.data(), kHeader)) return;
            request.resize(kHeader + (request[2] | request[3] << 8));
            if (!readExactly(fd, request.data() + kHeader, request.size() - kHeader)) return;
            const int command = request[0] | request[1] << 8;
            if (command == 0x65) {
                Bytes reply(request.begin(), request.begin() + kHeader);
                reply[2] = 4;
                reply[4] = 0x44, reply[5] = 0x33, reply[6] = 0x22, reply[7] = 0x11;
                reply.insert(reply.end(), {1, 0, 0, 0});
                if (!sendAll(fd, reply)) return;
                continue;
            }
            if (command != 0x6F) continue;
            Bytes reply;
            {
                std::lock_guard lock(mutex_);
                if (frames_.empty()) return;
                reply = std::move(frames_.front());
                frames_.pop_front();
            }
            reply[0] = 0x6F;
            reply[1] = 0;
            std::copy(request.begin() + 12, request.begin() + 20, reply.begin() + 12);
            if (!sendAll(fd, reply)) return;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool open_ = false;
    std::deque<Bytes> frames_;
};

// The frames of the input as the stream would cut them: each header's length, the last
// one cut short to what is left.
std::deque<Bytes> framesOf(const std::uint8_t* data, std::size_t size) {
    std::deque<Bytes> frames;
    std::size_t at = 0;
    while (size - at >= kHeader) {
        const std::size_t declared = kHeader + (data[at + 2] | data[at + 3] << 8);
        const std::size_t length = std::min(declared, size - at);
        Bytes frame(data + at, data + at + length);
        frame[2] = static_cast<std::uint8_t>(length - kHeader);
        frame[3] = static_cast<std::uint8_t>((length - kHeader) >> 8);
        frames.push_back(std::move(frame));
        at += length;
    }
    return frames;
}

}  // namespace

// Input: the frames the controller sends, one after another.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return -1;
    static LogixPeer peer;
    peer.serve(framesOf(data, size));

    ABDriver driver("127.0.0.1:" + std::to_string(peer.port()), "1,0", "ControlLogix", "ab-eip", 3000, 50);
    driver.connect();
    driver.browseLevel("<Controller>", 3000);
    // The tags the listing named, whole, as members and as elements, read in one batch.
    std::vector<std::string> addresses;
    for (const auto& entry : driver.listTags(3000)) {
        const auto name = entry.substr(0, entry.find('\t'));
        if (name.empty() || name.size() > 64) continue;
        addresses.push_back(name);
        if (addresses.size() == 1) {
            addresses.push_back(name + "[1]");
            addresses.push_back(name + ".Value");
            addresses.push_back(name + ".3");
        }
        if (addresses.size() >= 10) break;
    }
    for (const auto& value : driver.readTagsTimestamped(addresses, 3000))
        if (const auto* text = std::get_if<std::string>(&value.value)) require(text->size() <= 64 * 1024, "text above a tag's size");
    if (!addresses.empty()) {
        driver.browseLevel(addresses.front(), 3000);
        driver.writeTag(addresses.front(), 3000, ostrel::core::TagValue(std::int32_t{7}));
    }
    return 0;
}
