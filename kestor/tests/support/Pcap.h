/*
 * Wraps payload bytes layer by layer into capture records. A TCP stream or the UDP function builds
 * the transport header, takes its checksum over a pseudo-header and passes the result to the
 * writer, which puts an IPv4 header and a record header in front and appends it to the file. The
 * writer's mutex lets several streams share one capture, while each stream keeps its own sequence
 * numbers without a lock. Fields inside packets are big-endian through explicit shifts; the
 * capture's own fields go out in host order.
 */
#pragma once
// A capture file that Wireshark's tools read, written by protocol fixtures: raw IPv4 packets
// (link type 228) with synthetic TCP or UDP headers, so bytes that crossed a loopback socket
// on any port can be dissected under the protocol's well-known port.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace ostrel::test {

class PcapWriter {
public:
    explicit PcapWriter(std::string path) : path_(std::move(path)), out_(path_, std::ios::binary | std::ios::trunc) {
        // Readers tell the byte order of the file and record headers from how this magic number
        // reads, which is why put16() and put32() can write integers as they lie in memory.
        put32(0xA1B2C3D4);  // microsecond timestamps
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(65535);
        put32(228);  // LINKTYPE_IPV4
        out_.flush();
    }
    const std::string& path() const { return path_; }

    // One IPv4 packet around a transport header and payload; protocol 6 (TCP) or 17 (UDP).
    void ipPacket(std::uint8_t protocol, std::uint32_t source, std::uint32_t destination,
                  const std::vector<std::uint8_t>& transport) {
        std::lock_guard lock(mutex_);
        // Bytes not set below stay zero. `transport` may hold at most 65515 bytes, since the total
        // length with these 20 has to fit a 16-bit field.
        std::vector<std::uint8_t> ip(20);
        const std::size_t total = ip.size() + transport.size();
        ip[0] = 0x45;
        ip[2] = static_cast<std::uint8_t>(total >> 8);
        ip[3] = static_cast<std::uint8_t>(total);
        ip[4] = static_cast<std::uint8_t>(ipId_ >> 8);
        ip[5] = static_cast<std::uint8_t>(ipId_++);
        ip[6] = 0x40;  // don't fragment
        ip[8] = 64;
        ip[9] = protocol;
        for (int i = 0; i < 4; ++i) {
            ip[12 + i] = static_cast<std::uint8_t>(source >> (24 - 8 * i));
            ip[16 + i] = static_cast<std::uint8_t>(destination >> (24 - 8 * i));
        }
        // Summed while bytes 10 and 11 are still zero and after the other fields are in place; a
        // header byte changed later would make the sum stale.
        const std::uint16_t sum = checksum(ip, 0);
        ip[10] = static_cast<std::uint8_t>(sum >> 8);
        ip[11] = static_cast<std::uint8_t>(sum);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        // Whole seconds, then the remainder: 5000123 microseconds become 5 and 123.
        put32(static_cast<std::uint32_t>(us / 1000000));
        put32(static_cast<std::uint32_t>(us % 1000000));
        // Captured length, then original length: equal because nothing is cut off.
        put32(static_cast<std::uint32_t>(total));
        put32(static_cast<std::uint32_t>(total));
        out_.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
        out_.write(reinterpret_cast<const char*>(transport.data()), static_cast<std::streamsize>(transport.size()));
        out_.flush();
    }

    // The Internet checksum of `bytes`, starting from a partial sum (a pseudo-header's).
    static std::uint16_t checksum(const std::vector<std::uint8_t>& bytes, std::uint32_t sum) {
        // Adds big-endian 16-bit words; an odd last byte becomes the high half of a word padded
        // with zero, so 45 00 01 gives 0x4500 + 0x0100 = 0x4600 and the result 0xB9FF. Folding has
        // to loop, as one fold can carry again: 0x1FFFF becomes 0x10000, then 1.
        for (std::size_t i = 0; i < bytes.size(); i += 2)
            sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum);
    }
    static std::uint32_t pseudoHeaderSum(std::uint32_t source, std::uint32_t destination, std::uint8_t protocol,
                                         std::size_t length) {
        return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) + protocol +
               static_cast<std::uint32_t>(length);
    }

private:
    void put16(std::uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
    void put32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }

    std::string path_;
    std::ofstream out_;
    std::mutex mutex_;
    std::uint16_t ipId_ = 1;
};

inline constexpr std::uint32_t kPcapClientIp = 0x7F000001;  // 127.0.0.1
inline constexpr std::uint32_t kPcapServerIp = 0x7F000002;  // 127.0.0.2

// One TCP conversation: the handshake when it is made, then each chunk as one segment with
// continuous sequence and acknowledgement numbers in both directions.
class PcapTcpStream {
public:
    PcapTcpStream(PcapWriter& writer, std::uint16_t clientPort, std::uint16_t serverPort)
        : writer_(writer), clientPort_(clientPort), serverPort_(serverPort) {
        // SYN and SYN-ACK carry no data but use up one sequence number each, hence the increments:
        // the closing ACK has sequence 1001 and acknowledges 5001, and data starts from there.
        segment(true, 0x02, {});  // SYN
        ++clientSeq_;
        segment(false, 0x12, {});  // SYN, ACK
        ++serverSeq_;
        segment(true, 0x10, {});  // ACK
    }

    void fromClient(std::span<const std::uint8_t> bytes) { data(true, bytes); }
    void fromServer(std::span<const std::uint8_t> bytes) { data(false, bytes); }

private:
    void data(bool client, std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return;
        // Sent before the counter moves, because a segment carries the number of its first byte. A
        // first client chunk of 10 bytes goes out as 1001 and leaves 1011, which the next server
        // segment acknowledges.
        segment(client, 0x18, bytes);  // PSH, ACK
        (client ? clientSeq_ : serverSeq_) += static_cast<std::uint32_t>(bytes.size());
    }

    void segment(bool client, std::uint8_t flags, std::span<const std::uint8_t> payload) {
        const std::uint32_t seq = client ? clientSeq_ : serverSeq_;
        // Only the opening SYN has nothing to acknowledge; other segments name the next byte
        // expected from the peer.
        const std::uint32_t ack = flags == 0x02 ? 0 : client ? serverSeq_ : clientSeq_;
        const std::uint16_t from = client ? clientPort_ : serverPort_;
        const std::uint16_t to = client ? serverPort_ : clientPort_;
        std::vector<std::uint8_t> tcp(20);
        tcp[0] = static_cast<std::uint8_t>(from >> 8);
        tcp[1] = static_cast<std::uint8_t>(from);
        tcp[2] = static_cast<std::uint8_t>(to >> 8);
        tcp[3] = static_cast<std::uint8_t>(to);
        for (int i = 0; i < 4; ++i) {
            tcp[4 + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
            tcp[8 + i] = static_cast<std::uint8_t>(ack >> (24 - 8 * i));
        }
        tcp[12] = 5 << 4;
        tcp[13] = flags;
        tcp[14] = 0xFF;
        tcp[15] = 0xFF;
        tcp.insert(tcp.end(), payload.begin(), payload.end());
        const std::uint32_t source = client ? kPcapClientIp : kPcapServerIp;
        const std::uint32_t destination = client ? kPcapServerIp : kPcapClientIp;
        const std::uint16_t sum =
            PcapWriter::checksum(tcp, PcapWriter::pseudoHeaderSum(source, destination, 6, tcp.size()));
        tcp[16] = static_cast<std::uint8_t>(sum >> 8);
        tcp[17] = static_cast<std::uint8_t>(sum);
        writer_.ipPacket(6, source, destination, tcp);
    }

    // Held by reference, so the writer must outlive the stream.
    PcapWriter& writer_;
    std::uint16_t clientPort_;
    std::uint16_t serverPort_;
    std::uint32_t clientSeq_ = 1000;
    std::uint32_t serverSeq_ = 5000;
};

// One UDP datagram between the capture's two addresses.
inline void pcapUdpDatagram(PcapWriter& writer, bool fromClient, std::uint16_t clientPort, std::uint16_t serverPort,
                            std::span<const std::uint8_t> payload) {
    const std::uint16_t from = fromClient ? clientPort : serverPort;
    const std::uint16_t to = fromClient ? serverPort : clientPort;
    std::vector<std::uint8_t> udp(8);
    const std::size_t length = udp.size() + payload.size();
    udp[0] = static_cast<std::uint8_t>(from >> 8);
    udp[1] = static_cast<std::uint8_t>(from);
    udp[2] = static_cast<std::uint8_t>(to >> 8);
    udp[3] = static_cast<std::uint8_t>(to);
    udp[4] = static_cast<std::uint8_t>(length >> 8);
    udp[5] = static_cast<std::uint8_t>(length);
    udp.insert(udp.end(), payload.begin(), payload.end());
    const std::uint32_t source = fromClient ? kPcapClientIp : kPcapServerIp;
    const std::uint32_t destination = fromClient ? kPcapServerIp : kPcapClientIp;
    std::uint16_t sum = PcapWriter::checksum(udp, PcapWriter::pseudoHeaderSum(source, destination, 17, length));
    // In UDP over IPv4 a zero field means that no checksum was made, so a computed zero is sent as
    // its one's-complement equal, 0xFFFF.
    if (sum == 0) sum = 0xFFFF;
    udp[6] = static_cast<std::uint8_t>(sum >> 8);
    udp[7] = static_cast<std::uint8_t>(sum);
    writer.ipPacket(17, source, destination, udp);
}

}  // namespace ostrel::test
