/*
 * Turns the JSON body of a scan request into a checked DiscoveryRequest, or into an error text for
 * the caller. parseDiscoveryRequest reads the protocols first, because the cidr rules depend on
 * them, then the optional broadcast, timeout and ports; the first problem found ends the parse. It
 * relies on parseIpv4 for addresses, parseCidrHostRange for the Modbus range and readPortOverride
 * for each port.
 */
#include "discovery/DiscoveryRequest.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/PortNumber.h"

namespace ostrel::drivers::discovery {

// The same names are accepted in "protocols", used as keys in "ports" and compared with the
// "driver" of saved connections, so changing one breaks the match with stored projects.
std::string protocolWireName(DiscoveryProtocol protocol) {
    switch (protocol) {
    case DiscoveryProtocol::EtherNetIp: return "ab-eip";
    case DiscoveryProtocol::BacnetIp: return "bacnet-ip";
    case DiscoveryProtocol::ModbusTcp: return "modbus-tcp";
    }
    return {};
}

bool DiscoveryRequest::includes(DiscoveryProtocol protocol) const {
    return std::ranges::find(protocols, protocol) != protocols.end();
}

// Accepts exactly four decimal parts of one to three digits, with no spaces or signs. Leading
// zeros are read as decimal, so "010" is 10.
std::optional<std::uint32_t> parseIpv4(std::string_view text) {
    std::uint32_t address = 0;
    std::size_t pos = 0;
    for (int index = 0; index < 4; ++index) {
        // The last part runs to the end of the text, so a fifth part leaves a dot in it and fails
        // the digit check.
        std::size_t end = index < 3 ? text.find('.', pos) : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view part = text.substr(pos, end - pos);
        if (part.empty() || part.size() > 3) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        if (value > 255) return std::nullopt;
        address = (address << 8) | value;
        pos = end + 1;
    }
    return address;
}

std::string formatIpv4(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

std::expected<HostRange, std::string> parseCidrHostRange(std::string_view text) {
    const auto slash = text.find('/');
    if (text.empty() || slash == std::string_view::npos) return std::unexpected("CIDR must look like 192.168.1.0/24.");
    const auto address = parseIpv4(text.substr(0, slash));
    if (!address) return std::unexpected("CIDR must start with a valid IPv4 address, like 192.168.1.0/24.");
    const std::string_view prefixText = text.substr(slash + 1);
    const std::string prefixError = "CIDR prefix must be a number from 0 to 32.";
    std::size_t pos = 0;
    bool negative = false;
    if (pos < prefixText.size() && prefixText[pos] == '-') {
        negative = true;
        ++pos;
    }
    if (pos >= prefixText.size()) return std::unexpected(prefixError);
    std::int64_t value = 0;
    for (; pos < prefixText.size(); ++pos) {
        const char c = prefixText[pos];
        if (c < '0' || c > '9') return std::unexpected(prefixError);
        value = value * 10 + (c - '0');
        // Stopping here keeps a long row of digits from overflowing the 64-bit value.
        if (value > std::numeric_limits<std::int32_t>::max() + std::int64_t(1)) return std::unexpected(prefixError);
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max() ||
        value < 0 || value > 32)
        return std::unexpected(prefixError);
    const int prefix = static_cast<int>(value);
    if (prefix < 24)
        return std::unexpected(
            "A Modbus scan covers at most a /24 (254 addresses). Use /24 to /32, for example 192.168.1.0/24.");
    const std::uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u);
    const std::uint32_t network = *address & mask;
    // With a prefix of at least 24 the whole range shares its first octet, so checking the network
    // address covers every host. 0 and everything from 224 up are refused.
    const std::uint32_t firstOctet = network >> 24;
    if (firstOctet == 0 || firstOctet >= 224) return std::unexpected("CIDR must be a unicast address range.");
    HostRange range{network, network | ~mask};
    if (prefix <= 30) {
        ++range.first;
        --range.last;
    }
    return range;
}

// A missing key gives the fallback, but a key that is present must hold a valid port: null, text
// and 502.0 are errors, not a reason to fall back.
std::expected<std::uint16_t, std::string> readPortOverride(const nlohmann::json& ports, const std::string& name,
                                                           std::uint16_t fallback) {
    const auto it = ports.find(name);
    if (it == ports.end()) return fallback;
    if (it->is_number_integer()) {
        if (const auto port = platform::portNumberOf(*it)) return *port;
        return std::unexpected("ports." + name + " must be 1-65535.");
    }
    return std::unexpected("ports." + name + " must be an integer.");
}

std::expected<DiscoveryRequest, std::string> parseDiscoveryRequest(const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected("Body must be a JSON object.");
    DiscoveryRequest request;
    const auto protocols = body.find("protocols");
    if (protocols == body.end() || !protocols->is_array() || protocols->empty())
        return std::unexpected("protocols must be a non-empty array of: ab-eip, bacnet-ip, modbus-tcp.");
    for (const auto& element : *protocols) {
        std::optional<DiscoveryProtocol> protocol;
        if (element.is_string()) {
            const auto& name = element.get_ref<const std::string&>();
            for (auto p : {DiscoveryProtocol::EtherNetIp, DiscoveryProtocol::BacnetIp, DiscoveryProtocol::ModbusTcp})
                if (name == protocolWireName(p)) protocol = p;
        }
        if (!protocol) return std::unexpected("Unknown protocol. Use ab-eip, bacnet-ip or modbus-tcp.");
        // A repeated protocol is dropped without an error, so it is listed and searched once.
        if (!request.includes(*protocol)) request.protocols.push_back(*protocol);
    }
    // For cidr and broadcast null means the same as leaving the key out; timeoutMs and ports
    // refuse null.
    if (const auto cidr = body.find("cidr"); cidr != body.end() && !cidr->is_null()) {
        if (!cidr->is_string()) return std::unexpected("cidr must be a string like 192.168.1.0/24.");
        if (!request.includes(DiscoveryProtocol::ModbusTcp))
            return std::unexpected("cidr only applies to a Modbus TCP scan.");
        // The text and the parsed range are stored together, so later code can search by hostRange
        // and log the cidr as the user typed it.
        auto range = parseCidrHostRange(cidr->get_ref<const std::string&>());
        if (!range) return std::unexpected(range.error());
        request.cidr = cidr->get<std::string>();
        request.hostRange = *range;
    }
    if (request.includes(DiscoveryProtocol::ModbusTcp) && !request.hostRange)
        return std::unexpected("A Modbus TCP scan needs a cidr, for example 192.168.1.0/24 (a /24 at most).");
    if (const auto broadcast = body.find("broadcast"); broadcast != body.end() && !broadcast->is_null()) {
        if (!broadcast->is_string()) return std::unexpected("broadcast must be an IPv4 address.");
        const auto address = parseIpv4(broadcast->get_ref<const std::string&>());
        const std::uint32_t firstOctet = address ? *address >> 24 : 0;
        if (!address || firstOctet == 0 || (firstOctet >= 224 && *address != 0xFFFFFFFFu))
            return std::unexpected("broadcast must be a valid IPv4 broadcast address, like 192.168.1.255.");
        request.broadcast = broadcast->get<std::string>();
    }
    if (const auto timeout = body.find("timeoutMs"); timeout != body.end()) {
        if (!timeout->is_number_integer()) return std::unexpected("timeoutMs must be an integer.");
        const bool unsignedBig = timeout->is_number_unsigned() && timeout->get<std::uint64_t>() > 5000;
        // Unsigned values over 5000 all become 5001, which the range check rejects, so no number
        // too big for int64 is ever converted.
        const std::int64_t value = unsignedBig ? 5001 : timeout->get<std::int64_t>();
        if (value < 200 || value > 5000) return std::unexpected("timeoutMs must be 200-5000.");
        request.timeoutMs = static_cast<std::int32_t>(value);
    }
    if (const auto ports = body.find("ports"); ports != body.end()) {
        if (!ports->is_object()) return std::unexpected("ports must be an object.");
        // The fallbacks repeat the defaults in DiscoveryRequest. Change both together, or an empty
        // "ports" object would give other ports than none at all.
        auto eip = readPortOverride(*ports, "ab-eip", 44818);
        if (!eip) return std::unexpected(eip.error());
        auto bacnet = readPortOverride(*ports, "bacnet-ip", 47808);
        if (!bacnet) return std::unexpected(bacnet.error());
        auto modbus = readPortOverride(*ports, "modbus-tcp", 502);
        if (!modbus) return std::unexpected(modbus.error());
        request.etherNetIpPort = *eip;
        request.bacnetPort = *bacnet;
        request.modbusPort = *modbus;
    }
    return request;
}

}  // namespace ostrel::drivers::discovery
