/*
 * Serves requests on a background thread: run() polls the socket, and serve() records a datagram,
 * filters it, counts it and passes it by service number to readResults() or write(), whose outcome
 * goes back through send(). Tests work from their own thread, filling objects and switching modes,
 * then reading back writes and service numbers. The object tables and logs are shared under
 * mutex_, while the mode, stop flag and request counter are atomics. Objects have to be set before
 * the first request that names them, because the thread is already answering once the constructor
 * returns.
 */
#pragma once
// A BACnet/IP device of our own, written from ANSI/ASHRAE 135 and its Annex J alone: one UDP
// socket on loopback answering ReadPropertyMultiple of Present_Value and WriteProperty for
// analog and binary objects, with per-property errors and, on demand, Error, Reject and Abort
// PDUs, a segmented answer, an answer under another invoke id, an unsolicited I-Am or silence.
// Every datagram both ways goes into a capture under port 47808.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Pcap.h"

namespace ostrel::test {

class BacnetDevice {
public:
    // 47808 is BACnet/IP's registered port. The socket itself gets a free port from the system, so
    // the capture shows this one instead, which lets a dissector that goes by port recognise the
    // traffic.
    static constexpr std::uint16_t kCapturePort = 47808;
    // Segmented and WrongInvokeFirst change read answers alone; a write under them is answered as
    // in Normal.
    enum class Mode { Normal, Silent, ErrorPdu, Reject, Abort, Segmented, WrongInvokeFirst, IAmFirst };
    using ObjectKey = std::pair<std::uint32_t, std::uint32_t>;  // object type number, instance

    struct Written {
        std::uint32_t type = 0;
        std::uint32_t instance = 0;
        std::vector<std::uint8_t> value;  // the application-tagged value as sent
        std::optional<std::uint32_t> priority;
    };

    explicit BacnetDevice(std::string capturePath) : capture_(std::move(capturePath)) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays zero in this address, so bind picks a free one and getsockname reads back
        // which, and devices running side by side do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started in the constructor body, when the members declared after thread_ are already
        // built, because run() uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    ~BacnetDevice() {
        // The order matters: the thread must be joined before the socket is closed under it. The
        // join waits for at most one 20 ms poll plus a request in progress.
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    BacnetDevice(const BacnetDevice&) = delete;
    BacnetDevice& operator=(const BacnetDevice&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& capturePath() const { return capture_.path(); }

    // Creates the object as well as setting it; write() changes existing objects and does not add
    // new ones.
    void setAnalog(std::uint32_t type, std::uint32_t instance, float value) {
        std::lock_guard lock(mutex_);
        analog_[{type, instance}] = value;
    }
    void setBinary(std::uint32_t type, std::uint32_t instance, bool value) {
        std::lock_guard lock(mutex_);
        binary_[{type, instance}] = value;
    }
    std::optional<float> analog(std::uint32_t type, std::uint32_t instance) {
        std::lock_guard lock(mutex_);
        auto it = analog_.find({type, instance});
        return it == analog_.end() ? std::nullopt : std::optional(it->second);
    }
    // Left out of every ReadPropertyMultiple answer.
    void omit(std::uint32_t type, std::uint32_t instance) {
        std::lock_guard lock(mutex_);
        omitted_.insert({type, instance});
    }
    void setMode(Mode mode) { mode_ = mode; }

    std::vector<Written> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // Service choices of the confirmed requests received and of the answers sent, in order.
    std::vector<int> services() {
        std::lock_guard lock(mutex_);
        return services_;
    }
    int requests() const { return requests_; }

private:
    static std::uint32_t get32(const std::uint8_t* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    static void putObjectId(std::vector<std::uint8_t>& out, std::uint32_t type, std::uint32_t instance) {
        // Ten bits of type above 22 of instance: AV3 is 2 << 22 | 3 = 0x00800003, sent high byte
        // first.
        const std::uint32_t id = type << 22 | (instance & 0x3FFFFF);
        out.push_back(0x0C);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(id >> s));
    }

    // Callers hold mutex_.
    void send(const std::vector<std::uint8_t>& apdu, const sockaddr_in& to) {
        const int type = apdu[0] >> 4;
        // SimpleACK, ComplexACK and Error PDUs name a service; Reject and Abort hold a reason in
        // that place and are not logged. A segmented ComplexACK has a sequence number and window
        // size before the service, which moves it from index 2 to index 4.
        if (type == 2 || type == 3 || type == 5) services_.push_back(apdu[0] & 0x08 ? apdu[4] : apdu[2]);
        std::vector<std::uint8_t> d{0x81, 0x0A, 0, 0, 0x01, 0x00};
        d.insert(d.end(), apdu.begin(), apdu.end());
        // The length covers the whole frame, its own header included; a three-byte SimpleACK gives
        // 9.
        d[2] = static_cast<std::uint8_t>(d.size() >> 8);
        d[3] = static_cast<std::uint8_t>(d.size());
        ::sendto(socket_, d.data(), d.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pcapUdpDatagram(capture_, false, ntohs(to.sin_port), kCapturePort, d);
    }

    // The Present_Value results of an RPM request's body (objects with property 85 each).
    std::optional<std::vector<std::uint8_t>> readResults(const std::vector<std::uint8_t>& a, std::size_t p) {
        std::vector<std::uint8_t> out;
        while (p < a.size()) {
            // The size test comes before the read at p + 5: an object needs 0x0C, four identifier
            // bytes and opening tag 1. Otherwise the result is nullopt, which serve() turns into a
            // Reject.
            if (a[p] != 0x0C || p + 6 > a.size() || a[p + 5] != 0x1E) return std::nullopt;
            const std::uint32_t id = get32(&a[p + 1]);
            const ObjectKey key{id >> 22, id & 0x3FFFFF};
            p += 6;
            std::vector<std::uint32_t> properties;
            while (p < a.size() && a[p] != 0x1F) {
                // 0x09 0x55 passes as context tag 0 with length 1 and gives 85. An array index
                // would come as tag 1, such as 0x19, and fails the mask test, so the request is
                // refused.
                const std::size_t n = a[p] & 7;
                if ((a[p] & 0xF8) != 0x08 || n == 0 || n > 4 || p + 1 + n > a.size()) return std::nullopt;
                std::uint32_t v = 0;
                for (std::size_t i = 0; i < n; ++i) v = v << 8 | a[p + 1 + i];
                properties.push_back(v);
                p += 1 + n;
            }
            if (p >= a.size()) return std::nullopt;
            ++p;  // closing tag 1
            // Skipped after its property list is consumed, so p already stands at the next object.
            if (omitted_.contains(key)) continue;
            putObjectId(out, key.first, key.second);
            out.push_back(0x1E);
            for (auto property : properties) {
                out.insert(out.end(), {0x29, static_cast<std::uint8_t>(property)});
                const auto av = analog_.find(key);
                const auto bv = binary_.find(key);
                if (property == 85 && av != analog_.end()) {
                    const auto bits = std::bit_cast<std::uint32_t>(av->second);
                    out.insert(out.end(), {0x4E, 0x44});
                    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(bits >> s));
                    out.push_back(0x4F);
                } else if (property == 85 && bv != binary_.end()) {
                    out.insert(out.end(), {0x4E, 0x91, static_cast<std::uint8_t>(bv->second ? 1 : 0), 0x4F});
                } else {
                    // object/unknown-object, or property/unknown-property
                    const bool known = av != analog_.end() || bv != binary_.end();
                    out.insert(out.end(), {0x5E, 0x91, static_cast<std::uint8_t>(known ? 2 : 1), 0x91,
                                           static_cast<std::uint8_t>(known ? 32 : 31), 0x5F});
                }
            }
            out.push_back(0x1F);
        }
        return out;
    }

    // SimpleACK, or the Error PDU body for a refused write.
    std::optional<std::vector<std::uint8_t>> write(const std::vector<std::uint8_t>& a, std::size_t p) {
        // There are three outcomes: nullopt for a malformed request, an empty vector for an
        // accepted write, otherwise the class and code that serve() appends to an Error PDU.
        if (p + 9 > a.size() || a[p] != 0x0C || a[p + 5] != 0x19 || a[p + 6] != 85 || a[p + 7] != 0x3E)
            return std::nullopt;
        const std::uint32_t id = get32(&a[p + 1]);
        Written w{id >> 22, id & 0x3FFFFF, {}, std::nullopt};
        p += 8;
        const std::size_t closing = std::find(a.begin() + static_cast<long>(p), a.end(), 0x3F) - a.begin();
        if (closing >= a.size()) return std::nullopt;
        w.value.assign(a.begin() + static_cast<long>(p), a.begin() + static_cast<long>(closing));
        p = closing + 1;
        if (p + 2 <= a.size() && a[p] == 0x49) w.priority = a[p + 1];
        // Recorded before the write is judged, so refused writes appear in writes() too.
        writes_.push_back(w);
        const ObjectKey key{w.type, w.instance};
        if (w.type == 0 || w.type == 3) return std::vector<std::uint8_t>{0x91, 2, 0x91, 40};  // write-access-denied
        // Tag and length are checked before get32() reads four bytes, and the value's type must
        // suit the table holding the object. An object in neither table ends in the error below as
        // well.
        if (w.value.size() == 5 && w.value[0] == 0x44 && analog_.contains(key))
            analog_[key] = std::bit_cast<float>(get32(&w.value[1]));
        else if (w.value.size() == 2 && w.value[0] == 0x91 && binary_.contains(key))
            binary_[key] = w.value[1] != 0;
        else
            return std::vector<std::uint8_t>{0x91, 2, 0x91, 9};  // invalid-data-type
        return std::vector<std::uint8_t>{};
    }

    void serve() {
        std::array<std::uint8_t, 2048> buffer;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const auto n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) return;
        const std::vector<std::uint8_t> d(buffer.begin(), buffer.begin() + n);
        // Captured before the checks, so datagrams that get no answer are on record too.
        pcapUdpDatagram(capture_, true, ntohs(from.sin_port), kCapturePort, d);
        // BVLC unicast, NPDU version 1 without addresses, a confirmed request.
        if (d.size() < 10 || d[0] != 0x81 || d[1] != 0x0A || d[4] != 0x01 || (d[5] & 0xA8) != 0 || (d[6] & 0xF0) != 0)
            return;
        // Offset 6 is fixed because the test above turned away headers with address fields: 0xA8
        // covers network message, destination and source, while 0x04, reply expected, may be set.
        // Its ten-byte minimum makes apdu[3] readable.
        const std::vector<std::uint8_t> apdu(d.begin() + 6, d.end());
        const std::uint8_t invoke = apdu[2];
        const std::uint8_t service = apdu[3];
        // Counted before the mode is looked at, so a test can see that a request arrived even when
        // it goes unanswered.
        ++requests_;
        // Held to the end of the function, since send() appends to services_ and the helpers use
        // the object tables.
        std::lock_guard lock(mutex_);
        services_.push_back(service);
        const Mode mode = mode_;
        if (mode == Mode::Silent) return;
        if (mode == Mode::ErrorPdu) return send({0x50, invoke, service, 0x91, 2, 0x91, 32}, from);
        if (mode == Mode::Reject) return send({0x60, invoke, 9}, from);
        if (mode == Mode::Abort) return send({0x71, invoke, 4}, from);
        // There is no return here: the I-Am goes out first and the real answer follows below.
        if (mode == Mode::IAmFirst)
            send({0x10, 0x00, 0xC4, 0x02, 0x00, 0x00, 0x07, 0x22, 0x05, 0xC4, 0x91, 0x03, 0x21, 0x0F}, from);
        if (service == 14) {
            const auto results = readResults(apdu, 4);
            if (!results) return send({0x60, invoke, 0}, from);  // other reason
            std::vector<std::uint8_t> ack{0x30, invoke, 14};
            if (mode == Mode::Segmented) ack = {0x38, invoke, 0, 1, 14};  // one segment, none to follow
            ack.insert(ack.end(), results->begin(), results->end());
            if (mode == Mode::WrongInvokeFirst) {
                // The same results under the previous invoke id, with 0 wrapping to 255, go out
                // first so that the client meets them before the real answer.
                auto stale = ack;
                stale[1] = static_cast<std::uint8_t>(invoke - 1);
                send(stale, from);
            }
            return send(ack, from);
        }
        if (service == 15) {
            const auto refused = write(apdu, 4);
            if (!refused) return send({0x60, invoke, 0}, from);
            if (refused->empty()) return send({0x20, invoke, 15}, from);
            std::vector<std::uint8_t> error{0x50, invoke, 15};
            error.insert(error.end(), refused->begin(), refused->end());
            return send(error, from);
        }
        send({0x60, invoke, 9}, from);  // unrecognized service
    }

    void run() {
        while (!stop_) {
            pollfd fd{socket_, POLLIN, 0};
            // The 20 ms timeout bounds how long a set stop_ can go unnoticed.
            if (::poll(&fd, 1, 20) > 0) serve();
        }
    }

    PcapWriter capture_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::Normal};
    std::atomic<int> requests_{0};

    std::mutex mutex_;
    std::map<ObjectKey, float> analog_;
    std::map<ObjectKey, bool> binary_;
    std::set<ObjectKey> omitted_;
    std::vector<Written> writes_;
    std::vector<int> services_;
};

}  // namespace ostrel::test
