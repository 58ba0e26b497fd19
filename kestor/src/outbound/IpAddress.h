#pragma once
// IPv4 and IPv6 addresses and ranges as the outbound destination rules use them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::api {

struct IpAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first four
    bool operator==(const IpAddress&) const = default;
};

struct CidrRange {
    IpAddress address;
    int prefix = 0;
};

enum class AddressClass { Public, Private, Loopback, LinkLocal, CloudMetadata, Multicast, Unspecified, Reserved };

const char* addressClassName(AddressClass c);

std::optional<IpAddress> parseIpAddress(std::string_view text);
std::string formatIpAddress(const IpAddress& address);

// No value and no error: the text is no address (a host name, perhaps).
std::optional<CidrRange> parseCidr(std::string_view text, std::string* error);
std::string formatCidr(const CidrRange& range);
bool cidrContains(const CidrRange& range, const IpAddress& address);

// The IPv4 address inside ::ffff:a.b.c.d, if that is what it is.
std::optional<IpAddress> mappedIpv4(const IpAddress& address);
// The IPv4 address an IPv6 address carries and reaches: mapped, NAT64 (64:ff9b::/96),
// 6to4 (2002::/16) or IPv4-compatible (::a.b.c.d).
std::optional<IpAddress> embeddedIpv4(const IpAddress& address);

AddressClass classifyAddress(const IpAddress& address);

}  // namespace ostrel::api
