/*
 * Decides whether the Origin header of a WebSocket upgrade may pass, and reads the stored settings
 * for that decision. parseOrigin is the centre: it reduces an origin to one canonical spelling, so
 * that the allowed list, the header and the warning entries can be compared as plain strings.
 * isOriginAllowed tries the development origin, then the allowed list, then whether the origin
 * names the host the request was sent to. The functions keep no state between calls.
 */
#include "websocket/OriginRules.h"

#include <algorithm>
#include <format>

#include <nlohmann/json.hpp>

namespace ostrel::api {

namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Yields one more piece than there are separators, so empty text gives one empty piece and "a::b"
// split at ':' gives "a", "" and "b". The pieces are views into the caller's text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

// Takes one to four lower case hex digits, so the value fits 16 bits: "db8" runs through 13, 219
// and 3512.
std::optional<std::uint16_t> hexGroup(std::string_view piece) {
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : piece) {
        if (!isHex(c)) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(isDigit(c) ? c - '0' : c - 'a' + 10);
    }
    return static_cast<std::uint16_t>(v);
}

// Groups of "a:b:c" with an optional dotted IPv4 ending; nothing when invalid.
std::optional<std::vector<std::uint16_t>> groupList(std::string_view text) {
    std::vector<std::uint16_t> groups;
    const auto pieces = split(text, ':');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        // An empty piece means a leading, trailing or doubled colon; parseIpv6Address has cut out
        // the one allowed "::" before this runs.
        if (piece.empty()) return std::nullopt;
        if (i + 1 == pieces.size() && piece.find('.') != std::string_view::npos) {
            const auto octets = split(piece, '.');
            if (octets.size() != 4) return std::nullopt;
            std::array<std::uint32_t, 4> v{};
            for (std::size_t k = 0; k < 4; ++k) {
                const auto o = octets[k];
                if (o.empty() || o.size() > 3) return std::nullopt;
                // A leading zero is ambiguous, since some parsers read it as octal, so "010" is
                // refused while "0" passes.
                if (o.size() > 1 && o[0] == '0') return std::nullopt;
                std::uint32_t n = 0;
                for (char c : o) {
                    if (!isDigit(c)) return std::nullopt;
                    n = n * 10 + static_cast<std::uint32_t>(c - '0');
                }
                if (n > 255) return std::nullopt;
                v[k] = n;
            }
            groups.push_back(static_cast<std::uint16_t>((v[0] << 8) | v[1]));
            groups.push_back(static_cast<std::uint16_t>((v[2] << 8) | v[3]));
            continue;
        }
        const auto g = hexGroup(piece);
        if (!g) return std::nullopt;
        groups.push_back(*g);
    }
    return groups;
}

std::optional<std::string> fail(std::string* error, std::string_view why) {
    if (error) *error = std::string(why);
    return std::nullopt;
}

constexpr std::string_view kPunycodeSentence =
    "an international host name must be entered in its punycode form (xn--..., e.g. https://xn--bcher-kva.example), "
    "which is what browsers send";

}  // namespace

std::string normalizeHostValue(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (isBlank(text.back()) || text.back() == '/')) text.remove_suffix(1);
    return lowerAscii(text);
}

// A scheme other than "https" is taken as http. The text must be longer than the suffix, so ":443"
// alone stays. "[::1]:443" with https becomes "[::1]", and the closing bracket keeps the last
// group of an address from being read as a port.
std::string stripDefaultPort(std::string_view hostPort, std::string_view scheme) {
    const std::string_view suffix = scheme == "https" ? ":443" : ":80";
    if (hostPort.size() > suffix.size() && hostPort.ends_with(suffix))
        hostPort.remove_suffix(suffix.size());
    return std::string(hostPort);
}

std::optional<std::array<std::uint16_t, 8>> parseIpv6Address(std::string_view text) {
    std::array<std::uint16_t, 8> out{};
    const auto p = text.find("::");
    if (p != std::string_view::npos) {
        // Searching from p + 1 also finds an overlapping pair, so ":::" is refused like a second
        // "::".
        if (text.find("::", p + 1) != std::string_view::npos) return std::nullopt;
        std::vector<std::uint16_t> head;
        const auto headText = text.substr(0, p);
        if (!headText.empty()) {
            for (auto piece : split(headText, ':')) {
                const auto g = hexGroup(piece);
                if (!g) return std::nullopt;
                head.push_back(*g);
            }
        }
        std::vector<std::uint16_t> tail;
        const auto tailText = text.substr(p + 2);
        if (!tailText.empty()) {
            auto t = groupList(tailText);
            if (!t) return std::nullopt;
            tail = std::move(*t);
        }
        // "::" stands for at least one zero group, so at most seven may be written out.
        if (head.size() + tail.size() > 7) return std::nullopt;
        std::copy(head.begin(), head.end(), out.begin());
        // The tail is aligned to the end and the untouched middle stays zero: "fe80::1:2" gives
        // fe80, five zeros, 1 and 2.
        std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
        return out;
    }
    auto groups = groupList(text);
    if (!groups || groups->size() != 8) return std::nullopt;
    std::copy(groups->begin(), groups->end(), out.begin());
    return out;
}

// Writes lower case hex without leading zeros and the longest run of zero groups as "::". Every
// accepted spelling of an address parses to the same groups and so gets the same text here.
std::string formatIpv6Address(const std::array<std::uint16_t, 8>& groups) {
    int bestStart = -1;
    int bestLen = 0;
    for (int i = 0; i < 8;) {
        if (groups[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) ++j;
        // A single zero group is written as 0, and the strict comparison keeps the first of
        // equally long runs.
        if (j - i >= 2 && j - i > bestLen) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // The loop's own ++i steps over the last group of the run. For 2001:db8:0:0:0:0:0:1
            // the run starts at 2 with length 5, so i goes to 6 and then 7, giving 2001:db8::1.
            i += bestLen - 1;
            continue;
        }
        if (!out.empty() && !out.ends_with(':')) out += ':';
        out += std::format("{:x}", groups[static_cast<std::size_t>(i)]);
    }
    return out;
}

std::optional<std::string> parseOrigin(std::string_view text, std::string* error) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    if (text.empty()) return fail(error, "an empty entry");
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return fail(error, "an empty entry");
    if (text == "/") return fail(error, "an empty entry");
    // The scheme is read before the one trailing "/" goes, so "https://" alone has no host.
    const std::string lower = lowerAscii(text);
    std::string scheme;
    std::string_view rest;
    if (lower.size() >= 8 && lower.starts_with("https://")) {
        scheme = "https";
        rest = std::string_view(lower).substr(8);
    } else if (lower.size() >= 7 && lower.starts_with("http://")) {
        scheme = "http";
        rest = std::string_view(lower).substr(7);
    } else {
        return fail(error, "it must start with http:// or https://");
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return fail(error, "it has no host");
    // These marks would also fail a later check; testing them first gives a reason that names the
    // actual mistake.
    if (rest.find('*') != std::string_view::npos) return fail(error, "wildcards are not allowed, list each origin");
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return fail(error, "an origin has no path, query or fragment, only scheme://host[:port]");
    if (rest.find('@') != std::string_view::npos) return fail(error, "user info (user@) is not allowed");

    std::string host;
    std::string port;
    bool portGiven = false;
    if (rest.front() == '[') {
        const auto close = rest.find(']');
        // The shortest address is "::", so the closing bracket sits at index 3 or later.
        if (close == std::string_view::npos || close < 3) return fail(error, "an IPv6 host must be [address]");
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(error, "unexpected text after the IPv6 host");
            port = std::string(after.substr(1));
            portGiven = true;
        }
        const auto inside = rest.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; }))
            return fail(error, "the IPv6 host has an invalid character");
        const auto groups = parseIpv6Address(inside);
        if (!groups) return fail(error, "the IPv6 host is not a valid address");
        host = "[" + formatIpv6Address(*groups) + "]";
    } else {
        const auto colon = rest.find(':');
        // Without a colon the position is npos and substr takes the whole text. An IPv6 address
        // without brackets is cut at its first colon, so "fe80::1" leaves ":1" as the port and is
        // refused there.
        const auto name = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = std::string(rest.substr(colon + 1));
            portGiven = true;
        }
        if (name.empty()) return fail(error, "it has no host");
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return fail(error, kPunycodeSentence);
        if (!std::all_of(name.begin(), name.end(),
                         [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '.'; }))
            return fail(error, "the host has an invalid character");
        if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
            return fail(error, "the host is not a valid name");
        host = std::string(name);
    }
    if (portGiven) {
        // Text such as "host:" sets portGiven with an empty port and is refused. Five digits at
        // most keep the number within the range of int, so std::stoi cannot throw.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit))
            return fail(error, "the port must be a number 1-65535");
        const int value = std::stoi(port);
        if (value < 1 || value > 65535) return fail(error, "the port must be a number 1-65535");
        port = std::to_string(value);
    }
    std::string out = scheme + "://" + host;
    const std::string_view defaultPort = scheme == "https" ? "443" : "80";
    if (!port.empty() && port != defaultPort) out += ":" + port;
    return out;
}

bool isOriginAllowed(std::string_view origin, std::string_view host, std::string_view forwardedHost,
                     std::string_view devOrigin, const std::vector<std::string>& allowed) {
    const std::string o = normalizeHostValue(origin);
    if (o.empty()) return true;
    if (!devOrigin.empty() && normalizeHostValue(devOrigin) == o) return true;
    if (!allowed.empty()) {
        if (const auto canonical = parseOrigin(origin)) {
            for (const auto& entry : allowed) {
                const auto e = parseOrigin(entry);
                if (e && *e == *canonical) return true;
            }
        }
    }
    // From here the origin is compared with the request's own host, without parseOrigin: a host
    // name that function refuses, such as one with an underscore, can still match.
    std::string scheme;
    std::string_view rest;
    if (o.size() >= 8 && o.starts_with("https://")) {
        scheme = "https";
        rest = std::string_view(o).substr(8);
    } else if (o.size() >= 7 && o.starts_with("http://")) {
        scheme = "http";
        rest = std::string_view(o).substr(7);
    } else {
        return false;
    }
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) return false;
    const std::string originHost = stripDefaultPort(rest, scheme);
    // Proxies in a chain may list several hosts separated by commas; only the first is compared.
    const std::string_view forwardedFirst = forwardedHost.substr(0, forwardedHost.find(','));
    for (std::string_view candidate : {host, forwardedFirst}) {
        const std::string c = normalizeHostValue(candidate);
        if (!c.empty() && stripDefaultPort(c, scheme) == originHost) return true;
    }
    return false;
}

void pruneAllowedOrigins(std::vector<OriginWarning>& entries, const std::vector<std::string>& allowed) {
    std::vector<std::string> canonical;
    for (const auto& a : allowed)
        if (auto c = parseOrigin(a)) canonical.push_back(std::move(*c));
    // Entries whose origin does not parse have no canonical form and stay.
    std::erase_if(entries, [&](const OriginWarning& w) {
        const auto c = parseOrigin(w.origin);
        return c && std::find(canonical.begin(), canonical.end(), *c) != canonical.end();
    });
}

AllowedOriginList parseAllowedOrigins(const nlohmann::json& value) {
    AllowedOriginList out;
    if (value.is_null()) return out;
    if (!value.is_array()) {
        out.errors.emplace_back("Allowed origins must be a list of origins.");
        return out;
    }
    for (const auto& element : value) {
        if (!element.is_string()) {
            out.errors.push_back("Entry " + element.dump() + " is not text.");
            continue;
        }
        const std::string text = element.get<std::string>();
        std::string why;
        if (auto canonical = parseOrigin(text, &why)) {
            if (std::find(out.origins.begin(), out.origins.end(), *canonical) == out.origins.end())
                out.origins.push_back(std::move(*canonical));
        } else {
            out.errors.push_back("'" + text + "' is not an origin: " + why + ".");
        }
    }
    return out;
}

std::optional<OriginCheckMode> parseOriginCheckMode(const nlohmann::json& value) {
    if (value.is_null()) return OriginCheckMode::Enforce;
    if (value.is_string()) {
        if (value.get<std::string>() == "enforce") return OriginCheckMode::Enforce;
        if (value.get<std::string>() == "warn") return OriginCheckMode::Warn;
    }
    return std::nullopt;
}

// Anything but Warn reads as "enforce", the same mode parseOriginCheckMode picks when nothing is
// stored.
std::string_view originCheckModeName(OriginCheckMode mode) {
    return mode == OriginCheckMode::Warn ? "warn" : "enforce";
}

}  // namespace ostrel::api
