/*
 * Parses, prints, compares and classifies IP addresses and CIDR ranges without touching the
 * network. Text goes through parseIpAddress into one 16-byte form for both families, and
 * everything else works on those bytes. parseCidr builds on that parser, and cidrContains does the
 * prefix matching that the IPv6 classification also uses. classifyAddress looks through IPv6 forms
 * that carry an IPv4 address, so that an internal IPv4 target gets the same class however it is
 * written. The classification tests run in order and the first match wins, so moving one can
 * change results.
 */
#include "outbound/IpAddress.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ostrel::api {

namespace {

std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is not a hex digit, which parseGroups takes as a syntax error.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts exactly four decimal parts and nothing after them. Short forms such as "127.1" are
// refused, since other parsers expand them in their own way.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view t) {
    std::array<std::uint8_t, 4> out{};
    int part = 0;
    std::size_t i = 0;
    while (part < 4) {
        std::size_t start = i;
        while (i < t.size() && isDigit(t[i])) ++i;
        const std::size_t len = i - start;
        // At most three digits also means value cannot overflow before the 255 test.
        if (len < 1 || len > 3) return std::nullopt;
        // Some parsers read a leading zero as octal, so "010" could mean 8 or 10; it is refused. A
        // single "0" is fine.
        if (len > 1 && t[start] == '0') return std::nullopt;
        int value = 0;
        for (std::size_t k = start; k < i; ++k) value = value * 10 + (t[k] - '0');
        if (value > 255) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (i >= t.size() || t[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != t.size()) return std::nullopt;
    return out;
}

// Groups of one side of "::" (or of the whole text without it).
bool parseGroups(std::string_view t, std::vector<std::uint16_t>& groups, bool allowIpv4Tail) {
    // An empty side is valid because "::1" has nothing on its left. Without "::" the caller's
    // demand for eight groups still refuses it.
    if (t.empty()) return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = t.find(':', start);
        const std::string_view g = t.substr(start, colon == std::string_view::npos ? t.npos : colon - start);
        if (colon == std::string_view::npos && allowIpv4Tail && g.find('.') != std::string_view::npos) {
            const auto v4 = parseIpv4(g);
            if (!v4) return false;
            groups.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            return true;
        }
        // An empty group means a stray colon, as at the end of "1:2:".
        if (g.empty() || g.size() > 4) return false;
        unsigned value = 0;
        for (const char c : g) {
            const int h = hexValue(c);
            if (h < 0) return false;
            value = value * 16 + unsigned(h);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

bool inRange4(const std::uint8_t* b, std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, int prefix) {
    const std::uint32_t addr = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    const std::uint32_t net = (std::uint32_t(a0) << 24) | (std::uint32_t(a1) << 16) | (std::uint32_t(a2) << 8) | a3;
    // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (addr & mask) == (net & mask);
}

AddressClass classify4(const std::uint8_t* b) {
    if ((b[0] == 169 && b[1] == 254 && b[2] == 169 && b[3] == 254) ||
        (b[0] == 100 && b[1] == 100 && b[2] == 100 && b[3] == 200) ||
        (b[0] == 168 && b[1] == 63 && b[2] == 129 && b[3] == 16))
        return AddressClass::CloudMetadata;
    if (inRange4(b, 0, 0, 0, 0, 8)) return AddressClass::Unspecified;
    if (inRange4(b, 127, 0, 0, 0, 8)) return AddressClass::Loopback;
    if (inRange4(b, 169, 254, 0, 0, 16)) return AddressClass::LinkLocal;
    if (inRange4(b, 224, 0, 0, 0, 4)) return AddressClass::Multicast;
    // Covers the top of the address space, including the broadcast address 255.255.255.255.
    if (inRange4(b, 240, 0, 0, 0, 4)) return AddressClass::Reserved;
    if (inRange4(b, 10, 0, 0, 0, 8) || inRange4(b, 172, 16, 0, 0, 12) || inRange4(b, 192, 168, 0, 0, 16) ||
        inRange4(b, 100, 64, 0, 0, 10) || inRange4(b, 198, 18, 0, 0, 15))
        return AddressClass::Private;
    if (inRange4(b, 192, 0, 0, 0, 24) || inRange4(b, 192, 0, 2, 0, 24) || inRange4(b, 198, 51, 100, 0, 24) ||
        inRange4(b, 203, 0, 113, 0, 24))
        return AddressClass::Reserved;
    return AddressClass::Public;
}

// Builds an IPv6 network from its leading bytes, leaving the rest zero. head may hold at most 16
// bytes and should cover prefixBits, or the missing bytes are compared as zeros.
bool prefixEquals(const IpAddress& a, std::initializer_list<std::uint8_t> head, int prefixBits) {
    IpAddress net;
    net.ipv6 = true;
    std::size_t i = 0;
    for (auto v : head) net.bytes[i++] = v;
    return cidrContains(CidrRange{net, prefixBits}, a);
}

const IpAddress& ec2Metadata6() {
    // Parsed once, on first use. The result is dereferenced unchecked, so the literal has to stay
    // one that parseIpAddress accepts.
    static const IpAddress address = *parseIpAddress("fd00:ec2::254");
    return address;
}

}  // namespace

const char* addressClassName(AddressClass c) {
    switch (c) {
    case AddressClass::Public: return "public";
    case AddressClass::Private: return "private";
    case AddressClass::Loopback: return "loopback";
    case AddressClass::LinkLocal: return "link-local";
    case AddressClass::CloudMetadata: return "cloud metadata";
    case AddressClass::Multicast: return "multicast";
    case AddressClass::Unspecified: return "unspecified";
    case AddressClass::Reserved: return "reserved";
    }
    return "public";
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    std::string_view t = trim(text);
    // Brackets are removed as in a URL host, so "[::1]" reads the same as "::1".
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    // 45 characters is the longest valid text: six full groups with their colons take 30, and a
    // dotted IPv4 tail takes 15.
    if (t.empty() || t.size() > 45) return std::nullopt;
    IpAddress out;
    if (t.find(':') == std::string_view::npos) {
        const auto v4 = parseIpv4(t);
        if (!v4) return std::nullopt;
        for (int i = 0; i < 4; ++i) out.bytes[i] = (*v4)[i];
        return out;
    }
    // IpAddress has nowhere to keep a zone such as "%eth0", so scoped addresses are refused rather
    // than stripped.
    if (t.find('%') != std::string_view::npos) return std::nullopt;
    out.ipv6 = true;
    const std::size_t dbl = t.find("::");
    std::vector<std::uint16_t> head, tail;
    if (dbl == std::string_view::npos) {
        if (!parseGroups(t, head, true) || head.size() != 8) return std::nullopt;
    } else {
        // Searching from dbl + 1 also catches three colons in a row, where the second pair
        // overlaps the first.
        if (t.find("::", dbl + 1) != std::string_view::npos) return std::nullopt;
        const std::string_view left = t.substr(0, dbl);
        const std::string_view right = t.substr(dbl + 2);
        if (!parseGroups(left, head, false) || !parseGroups(right, tail, true)) return std::nullopt;
        // "::" has to stand for at least one group, so eight written groups beside it are refused.
        // The limit also keeps the resize below from cutting groups off head.
        if (head.size() + tail.size() > 7) return std::nullopt;
    }
    std::vector<std::uint16_t> groups = head;
    // Fills the gap with zeros: "fe80::1" has one head group, grows to seven, and then gets the
    // tail group 1.
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
    for (int i = 0; i < 8; ++i) {
        out.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return out;
}

std::string formatIpAddress(const IpAddress& address) {
    char buf[64];
    if (!address.ipv6) {
        std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", address.bytes[0], address.bytes[1], address.bytes[2],
                      address.bytes[3]);
        return buf;
    }
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((address.bytes[2 * i] << 8) | address.bytes[2 * i + 1]);
    // Finds the longest run of at least two zero groups to shorten. The strict comparison keeps
    // the first of equal runs, so 2001:db8:0:0:1:0:0:1 prints as 2001:db8::1:0:0:1.
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i >= 2 && j - i > bestLen) { bestStart = i; bestLen = j - i; }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // The loop's own increment supplies the last step past the run.
            i += bestLen - 1;
            continue;
        }
        // No separator is added after "::", which already ends in a colon.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buf, sizeof(buf), "%x", g[i]);
        out += buf;
    }
    return out;
}

std::optional<CidrRange> parseCidr(std::string_view text, std::string* error) {
    const std::string_view t = trim(text);
    const std::string quoted = "'" + std::string(t) + "'";
    const std::size_t slash = t.find('/');
    // Without a slash the whole text is taken as the address, and the range covers just that one
    // address.
    const auto address = parseIpAddress(t.substr(0, slash));
    if (!address) {
        if (slash != std::string_view::npos && error) *error = quoted + " is not a valid CIDR";
        return std::nullopt;
    }
    const int full = address->ipv6 ? 128 : 32;
    int prefix = full;
    if (slash != std::string_view::npos) {
        const std::string_view p = t.substr(slash + 1);
        if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), isDigit)) {
            if (error) *error = quoted + " has a bad prefix length";
            return std::nullopt;
        }
        prefix = 0;
        for (const char c : p) prefix = prefix * 10 + (c - '0');
        if (prefix > full) {
            if (error) *error = quoted + " has a prefix longer than the address";
            return std::nullopt;
        }
    }
    IpAddress network = *address;
    for (int bit = prefix; bit < full; ++bit) network.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    if (!(network == *address)) {
        if (error)
            *error = quoted + " has host bits set; did you mean " + formatIpAddress(network) + "/" +
                     std::to_string(prefix) + "?";
        return std::nullopt;
    }
    return CidrRange{*address, prefix};
}

std::string formatCidr(const CidrRange& range) {
    const int full = range.address.ipv6 ? 128 : 32;
    // A range of one address prints without its prefix, a form that parseCidr reads back as the
    // same range.
    return range.prefix == full ? formatIpAddress(range.address)
                                : formatIpAddress(range.address) + "/" + std::to_string(range.prefix);
}

bool cidrContains(const CidrRange& range, const IpAddress& address) {
    if (range.address.ipv6 != address.ipv6) return false;
    const int whole = range.prefix / 8;
    for (int i = 0; i < whole; ++i)
        if (range.address.bytes[i] != address.bytes[i]) return false;
    const int rest = range.prefix % 8;
    // Returning here also keeps a /128 from reading a seventeenth byte. With /12, one whole byte
    // is compared and then four bits with mask 0xF0.
    if (rest == 0) return true;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (range.address.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::optional<IpAddress> mappedIpv4(const IpAddress& address) {
    if (!address.ipv6) return std::nullopt;
    for (int i = 0; i < 10; ++i)
        if (address.bytes[i] != 0) return std::nullopt;
    if (address.bytes[10] != 0xFF || address.bytes[11] != 0xFF) return std::nullopt;
    IpAddress v4;
    for (int i = 0; i < 4; ++i) v4.bytes[i] = address.bytes[12 + i];
    return v4;
}

std::optional<IpAddress> embeddedIpv4(const IpAddress& address) {
    if (!address.ipv6) return std::nullopt;
    if (auto v4 = mappedIpv4(address)) return v4;
    const auto& b = address.bytes;
    std::size_t at = 0;
    if (std::all_of(b.begin(), b.begin() + 12, [](std::uint8_t v) { return v == 0; })) {
        if (b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1) return std::nullopt;  // :: and ::1
        at = 12;
    } else if (prefixEquals(address, {0x00, 0x64, 0xff, 0x9b}, 96)) {
        at = 12;
    } else if (b[0] == 0x20 && b[1] == 0x02) {
        // 6to4 holds the IPv4 address right after its 16-bit prefix: 2002:c0a8:101:: carries
        // 192.168.1.1.
        at = 2;
    } else {
        return std::nullopt;
    }
    IpAddress v4;
    for (std::size_t i = 0; i < 4; ++i) v4.bytes[i] = b[at + i];
    return v4;
}

AddressClass classifyAddress(const IpAddress& a) {
    if (!a.ipv6) return classify4(a.bytes.data());
    const auto& b = a.bytes;
    if (mappedIpv4(a)) return classify4(&b[12]);
    bool allZero = true;
    for (auto v : b) allZero = allZero && v == 0;
    if (allZero) return AddressClass::Unspecified;
    IpAddress one;
    one.ipv6 = true;
    one.bytes[15] = 1;
    if (a == one) return AddressClass::Loopback;
    bool first12Zero = true;
    for (int i = 0; i < 12; ++i) first12Zero = first12Zero && b[i] == 0;
    if (first12Zero) return classify4(&b[12]);
    if (prefixEquals(a, {0x00, 0x64, 0xff, 0x9b}, 96)) return classify4(&b[12]);
    if (b[0] == 0x20 && b[1] == 0x02) {
        const AddressClass embedded = classify4(&b[2]);
        // A carried address that is not public decides the class. A public one falls through to
        // the IPv6 tests.
        if (embedded != AddressClass::Public) return embedded;
    }
    // Must precede the fc00::/7 test below, which contains this address and would call it private.
    if (a == ec2Metadata6()) return AddressClass::CloudMetadata;
    if (b[0] == 0xFF) return AddressClass::Multicast;
    // The mask keeps the top two bits of the second byte, so fe80 to febf are link-local here and
    // fec0 to feff are private on the next line.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::LinkLocal;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return AddressClass::Private;
    if ((b[0] & 0xFE) == 0xFC) return AddressClass::Private;
    if (prefixEquals(a, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64)) return AddressClass::Reserved;
    if (prefixEquals(a, {0x20, 0x01, 0x0d, 0xb8}, 32)) return AddressClass::Reserved;
    return AddressClass::Public;
}

}  // namespace ostrel::api
