/*
 * Finds cameras by multicasting one WS-Discovery probe and gathering the UDP replies until a
 * deadline. The sender is a replaceable function, so message building and reply parsing work
 * without a network. Parsing takes each ProbeMatch, picks the most usable service address, reads
 * name, hardware and location from the scopes, and merges repeated answers from one device. The
 * result is sorted by address text; failures to send or to get random bytes show up as an empty
 * list, not as an error.
 */
#include "video/OnvifDiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <format>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "video/OnvifXml.h"

namespace ostrel::video {

namespace {

constexpr const char* kScopeName = "onvif://www.onvif.org/name/";
constexpr const char* kScopeHardware = "onvif://www.onvif.org/hardware/";
constexpr const char* kScopeLocation = "onvif://www.onvif.org/location/";

// Tests the shape alone, digits with exactly three dots; this is enough to tell an address from a
// host name.
bool isDottedIpv4(std::string_view text) {
    if (text.empty()) return false;
    int dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

std::vector<in_addr> sendingInterfaces() {
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* a = list; a; a = a->ifa_next) {
        // getifaddrs may list entries without an address, so the null test must come first.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto addr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        const std::uint32_t host = ntohl(addr.s_addr);
        // In host byte order 0xA9FE is 169.254, the link-local range; 127 is loopback.
        if ((host >> 16) == 0xA9FE || (host >> 24) == 127) continue;
        out.push_back(addr);
    }
    // The addresses were copied by value, so the list can go.
    freeifaddrs(list);
    return out;
}

// A version 4 UUID. Empty when no random bytes are available, which discoverCameras takes as a
// reason not to probe.
std::string randomUuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
    // Set the version and variant bits: in byte 6, 0xAB becomes 0x4B; in byte 8, 0xFF becomes
    // 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string hex;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
        hex += std::format("{:02x}", b[i]);
    }
    return hex;
}

}  // namespace

MulticastProbe udpMulticastProbe(std::function<bool()> stop) {
    // Every call opens and closes its own socket; `stop` is copied into the returned function, so
    // whatever it refers to must outlive that function.
    return [stop](const std::string& message, int waitMs) {
        std::vector<std::string> datagrams;
        const auto interfaces = sendingInterfaces();
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return datagrams;
        // The port stays 0, so the system picks a free one; cameras send their answers back to it.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        (void)::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        // Lets the probe cross at most one router.
        const unsigned char ttl = 2;
        (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        // The standard WS-Discovery port, used with the group address below.
        group.sin_port = htons(3702);
        ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
        // The outgoing interface is a socket setting, so it must be set again before each send. A
        // camera reached through two interfaces may answer twice; parseProbeMatches merges that.
        for (const auto& addr : interfaces) {
            (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof addr);
            (void)::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                           sizeof group);
        }
        // The steady clock keeps the wait right when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // Larger than any UDP payload over IPv4, so no reply is cut short.
        std::string buffer(kProbeDatagramBytes, '\0');
        // The cap bounds memory use when many replies arrive within the wait.
        while (datagrams.size() < kMaxProbeDatagrams) {
            if (stop && stop()) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            // Short slices, so a stop request is seen promptly.
            pollfd p{fd, POLLIN, 0};
            // With 450 ms left, the waits are at most 200, 200 and 50 ms.
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
            if (ready < 0) break;
            if (ready == 0) continue;
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0) datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        return datagrams;
    };
}

// The uuid is inserted without escaping, so it must hold no XML special characters; randomUuid
// yields only hex digits and dashes.
std::string buildProbeMessage(const std::string& uuid) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><e:Envelope )"
                       R"(xmlns:e="http://www.w3.org/2003/05/soap-envelope" )"
                       R"(xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
                       R"(xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" )"
                       R"(xmlns:dn="http://www.onvif.org/ver10/network/wsdl">)"
                       "<e:Header><w:MessageID>uuid:") +
           uuid +
           R"(</w:MessageID><w:To e:mustUnderstand="true">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>)"
           R"(<w:Action e:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>)"
           R"(</e:Header><e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></e:Body>)"
           R"(</e:Envelope>)";
}

std::vector<std::string> splitWhitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    // Vertical tab and form feed are skipped before a piece but do not end one, so "a\v b" gives
    // "a\v" and "b". Every separator must also count as leading, or the outer loop would stop
    // advancing.
    const auto leading = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    const auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size()) {
        while (i < text.size() && leading(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !separator(text[i])) ++i;
        if (i > begin) pieces.emplace_back(text.substr(begin, i - begin));
    }
    return pieces;
}

std::vector<DiscoveredCamera> parseProbeMatches(const std::vector<std::string>& datagrams) {
    std::map<std::string, DiscoveredCamera> byKey;
    for (const auto& datagram : datagrams) {
        for (std::size_t from = 0;;) {
            const auto match = findXmlElement(datagram, "ProbeMatch", TagTail::Bare, from);
            if (!match) break;
            // Moved on before any `continue`, so a skipped match is not found again.
            from = match->end;
            const std::string_view block = match->content;
            const std::string types = extractElement(block, "Types");
            // A match that states no types is kept; one that does must name a transmitter or an
            // encoder.
            if (!types.empty() && types.find("Transmitter") == std::string::npos &&
                types.find("Encoder") == std::string::npos)
                continue;
            DiscoveredCamera camera;
            camera.endpoint = trimWhitespace(extractElement(extractElement(block, "EndpointReference"), "Address"));
            const auto xaddrs = splitWhitespace(extractElement(block, "XAddrs"));
            for (const auto& x : xaddrs) {
                if (!x.starts_with("http")) continue;
                const std::string host = urlHost(x);
                if (isDottedIpv4(host) && !host.starts_with("169.254.")) {
                    camera.xaddr = x;
                    break;
                }
            }
            // Otherwise the first http address is used, even with a host name or a link-local
            // host.
            if (camera.xaddr.empty())
                for (const auto& x : xaddrs)
                    if (x.starts_with("http")) {
                        camera.xaddr = x;
                        break;
                    }
            if (camera.xaddr.empty()) continue;
            camera.address = urlHost(camera.xaddr);
            for (const auto& scope : splitWhitespace(extractElement(block, "Scopes"))) {
                for (auto [prefix, field] : {std::pair{kScopeName, &camera.name},
                                             std::pair{kScopeHardware, &camera.hardware},
                                             std::pair{kScopeLocation, &camera.location}}) {
                    const std::string_view p(prefix);
                    if (scope.starts_with(p) && field->empty()) *field = percentDecode(scope.substr(p.size()));
                }
            }
            // The endpoint identifies the device even when its addresses differ between replies;
            // the service address stands in when it is missing.
            const std::string key = camera.endpoint.empty() ? camera.xaddr : camera.endpoint;
            auto [it, added] = byKey.try_emplace(key, camera);
            // A repeated answer replaces the stored one whole, and only to trade a host that is
            // not dotted IPv4 for one that is.
            if (!added && !isDottedIpv4(it->second.address) && isDottedIpv4(camera.address)) it->second = camera;
        }
    }
    std::vector<DiscoveredCamera> cameras;
    for (auto& [key, camera] : byKey) cameras.push_back(std::move(camera));
    std::stable_sort(cameras.begin(), cameras.end(), [](const DiscoveredCamera& a, const DiscoveredCamera& b) {
        return std::tie(a.address, a.endpoint) < std::tie(b.address, b.endpoint);
    });
    return cameras;
}

// Blocks for as long as the probe does. Without a probe function nothing is sent.
std::vector<DiscoveredCamera> discoverCameras(const MulticastProbe& probe, int windowMs) {
    if (!probe) return {};
    const std::string uuid = randomUuid();
    if (uuid.empty()) return {};
    return parseProbeMatches(probe(buildProbeMessage(uuid), windowMs));
}

nlohmann::json discoveredCameraToJson(const DiscoveredCamera& c) {
    return {{"endpoint", c.endpoint}, {"address", c.address},   {"xaddr", c.xaddr},
            {"name", c.name},         {"hardware", c.hardware}, {"location", c.location}};
}

}  // namespace ostrel::video
