/*
 * Turns the map section of the configuration into a MapSettings and supplies the rules for its
 * values. Two paths lead there: the reader is lenient and clamps, defaults or skips what it cannot
 * use, while the validator is strict, returns the first problem as text and fills its output only
 * when everything has passed. Both go through the same source names and origin normalisation. The
 * remaining functions expand and check tile URLs, judge pack names and count connections; they
 * keep no state between calls.
 */
#include "maps/MapSettings.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "websocket/OriginRules.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// The validation messages below spell out several of these limits as text (24, 1 to 8192, 32), so
// a change here needs the same change there.
constexpr std::int32_t kMaxZoomLevel = 24;
constexpr std::int32_t kMinPackMb = 1;
constexpr std::int32_t kMaxPackMb = 8192;
constexpr std::size_t kMaxOnlineHosts = 32;
constexpr std::size_t kMaxAttributionBytes = 300;
constexpr std::size_t kMaxTemplateBytes = 2048;
constexpr std::size_t kMaxPackNameBytes = 128;

// The position of a name is the numeric value of its MapSource, since parseMapSource casts the
// index. Order and enum must change together.
constexpr std::array<std::string_view, 5> kSourceNames = {"none", "offline", "vector", "selfHosted", "provider"};

// Changes A to Z only, whatever the locale, so UTF-8 bytes and the length stay as they are.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A JSON integer clamped into [lo, hi] before it is narrowed.
std::optional<std::int32_t> clampedInteger(const json& value, std::int32_t lo, std::int32_t hi) {
    if (!value.is_number_integer()) return std::nullopt;
    // Large unsigned values are compared before any signed conversion: 9223372036854775808 read as
    // signed would turn negative and clamp to `lo` instead of `hi`.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(hi) ? hi : std::max(lo, static_cast<std::int32_t>(u));
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value.get<std::int64_t>(), lo, hi));
}

std::string textMember(const json& section, const char* key) {
    auto it = section.find(key);
    return it != section.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// False means "not an origin". A duplicate is not stored again but still returns true, so the
// validator does not reject it.
bool addOrigin(std::vector<std::string>& hosts, std::string origin) {
    if (origin.empty()) return false;
    if (std::find(hosts.begin(), hosts.end(), origin) == hosts.end()) hosts.push_back(std::move(origin));
    return true;
}

// Letter case of the ending does not matter, so "City.MBTILES" passes.
bool endsWithPackSuffix(std::string_view name, std::string_view suffix) {
    if (!isSafePackFileName(name)) return false;
    const std::string lower = lowerAscii(name);
    return lower.size() > suffix.size() && lower.ends_with(suffix);
}

// Validation of one zoom member: absent gives the default.
std::string validZoom(const json& section, const char* key, std::int32_t fallback, std::int32_t& out) {
    auto it = section.find(key);
    if (it == section.end()) {
        out = fallback;
        return {};
    }
    // Only a missing member gets the default; null, text or 3.0 is an error and leaves `out`
    // untouched.
    if (!it->is_number_integer()) return std::string(key) + " must be an integer";
    const bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() <= kMaxZoomLevel
                                                  : it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= kMaxZoomLevel;
    if (!inRange) return std::string(key) + " must be between 0 and 24";
    out = static_cast<std::int32_t>(it->get<std::int64_t>());
    return {};
}

}  // namespace

std::optional<MapSource> parseMapSource(std::string_view name) {
    // Matches exactly: "Offline" with a capital letter is not a source.
    for (std::size_t i = 0; i < kSourceNames.size(); ++i)
        if (name == kSourceNames[i]) return static_cast<MapSource>(i);
    return std::nullopt;
}

std::string mapSourceName(MapSource source) {
    const auto i = static_cast<std::int32_t>(source);
    // Any value outside 1 to 4 becomes "none", which keeps the array index in range.
    return i >= 1 && i <= 4 ? std::string(kSourceNames[static_cast<std::size_t>(i)]) : "none";
}

MapSettings readMapSettings(const json& section, bool hasApiKey, bool hasGoogleApiKey) {
    MapSettings s;
    if (!section.is_object()) return s;
    s.source = parseMapSource(textMember(section, "source")).value_or(MapSource::None);
    s.offlinePack = textMember(section, "offlinePack");
    s.urlTemplate = textMember(section, "urlTemplate");
    s.attribution = textMember(section, "attribution");
    // A number out of range moves to the nearest limit (30 becomes 24), while a value that is not
    // an integer falls back to the default.
    if (auto it = section.find("minZoom"); it != section.end()) s.minZoom = clampedInteger(*it, 0, kMaxZoomLevel).value_or(0);
    if (auto it = section.find("maxZoom"); it != section.end()) s.maxZoom = clampedInteger(*it, 0, kMaxZoomLevel).value_or(19);
    if (auto it = section.find("maxPackMb"); it != section.end())
        s.maxPackMb = clampedInteger(*it, kMinPackMb, kMaxPackMb).value_or(512);
    s.hasApiKey = hasApiKey;
    s.hasGoogleApiKey = hasGoogleApiKey;
    if (auto hosts = section.find("onlineHosts"); hosts != section.end() && hosts->is_array()) {
        for (const auto& h : *hosts) {
            // Counts the origins kept, so invalid entries and duplicates use up no place. The
            // validator counts raw entries instead.
            if (s.onlineHosts.size() >= kMaxOnlineHosts) break;
            if (h.is_string()) addOrigin(s.onlineHosts, normalizeOrigin(h.get<std::string>()));
        }
    }
    return s;
}

std::string validateMapSettings(const json& section, MapSettings& out) {
    if (!section.is_object()) return "Body must be an object";
    // Filled aside and moved to `out` at the very end, so a caller's settings survive a rejected
    // body unchanged.
    MapSettings s;
    std::string sourceName = "none";
    if (auto it = section.find("source"); it != section.end()) {
        if (!it->is_string()) return "source must be a string";
        sourceName = it->get<std::string>();
    }
    auto source = parseMapSource(sourceName);
    if (!source) return "source must be none, offline, vector, selfHosted or provider";
    s.source = *source;
    for (auto [key, field] : {std::pair{"offlinePack", &s.offlinePack}, std::pair{"urlTemplate", &s.urlTemplate},
                              std::pair{"attribution", &s.attribution}}) {
        auto it = section.find(key);
        if (it == section.end()) continue;
        if (!it->is_string()) return std::string(key) + " must be a string";
        *field = it->get<std::string>();
    }
    if (s.attribution.size() > kMaxAttributionBytes) return "attribution is too long";
    if (auto e = validZoom(section, "minZoom", 0, s.minZoom); !e.empty()) return e;
    if (auto e = validZoom(section, "maxZoom", 19, s.maxZoom); !e.empty()) return e;
    // Defaults take part in this comparison: a body with only minZoom 20 is refused, because
    // maxZoom falls to 19.
    if (s.maxZoom < s.minZoom) return "minZoom cannot exceed maxZoom";
    if (auto it = section.find("maxPackMb"); it != section.end()) {
        // Compared in the type the JSON number is stored in, so a huge unsigned value cannot wrap
        // into the range. The narrowing cast below relies on this check.
        const bool ok = it->is_number_integer() &&
                        (it->is_number_unsigned() ? it->get<std::uint64_t>() >= kMinPackMb && it->get<std::uint64_t>() <= kMaxPackMb
                                                  : it->get<std::int64_t>() >= kMinPackMb && it->get<std::int64_t>() <= kMaxPackMb);
        if (!ok) return "maxPackMb must be between 1 and 8192";
        s.maxPackMb = static_cast<std::int32_t>(it->get<std::int64_t>());
    }
    if (auto hosts = section.find("onlineHosts"); hosts != section.end()) {
        if (!hosts->is_array()) return "onlineHosts must be an array of origins";
        if (hosts->size() > kMaxOnlineHosts) return "onlineHosts holds at most 32 origins";
        for (const auto& h : *hosts) {
            if (!h.is_string()) return "onlineHosts must be an array of origins";
            if (!addOrigin(s.onlineHosts, normalizeOrigin(h.get<std::string>())))
                return "onlineHosts entry is not a bare http(s)://host[:port] origin: " + h.get<std::string>();
        }
    }
    // Only what the chosen source needs is checked. An unused template or pack name may stay in
    // the settings in any form; with source none neither is looked at.
    switch (s.source) {
    case MapSource::Offline:
        if (!isMbtilesPackName(s.offlinePack)) return "offlinePack must be the file name of an uploaded .mbtiles pack";
        break;
    case MapSource::Vector:
        if (!isPmtilesPackName(s.offlinePack)) return "offlinePack must be the file name of an uploaded .pmtiles map";
        break;
    case MapSource::SelfHosted:
    case MapSource::Provider:
        if (auto e = validateTileUrlTemplate(s.urlTemplate, s.source); !e.empty()) return e;
        break;
    default: break;
    }
    // A body cannot claim that a key is stored; these flags are set from the arguments of
    // readMapSettings.
    s.hasApiKey = false;
    s.hasGoogleApiKey = false;
    out = std::move(s);
    return {};
}

std::string validateTileUrlTemplate(const std::string& urlTemplate, MapSource source) {
    if (urlTemplate.empty()) return "urlTemplate is required";
    if (urlTemplate.size() > kMaxTemplateBytes) return "urlTemplate is too long";
    auto parts = splitHttpUrl(urlTemplate);
    if (!parts) return "urlTemplate must start with http:// or https://";
    const auto has = [&](std::string_view p) { return urlTemplate.find(p) != std::string::npos; };
    if (!has("{z}") || !has("{x}") || (!has("{y}") && !has("{-y}"))) return "urlTemplate must contain {z}, {x} and {y}";
    if (parts->origin.size() <= (parts->https ? 8u : 7u)) return "urlTemplate has no host";
    // With a fixed host the tile address and the key can only change what comes after it, never
    // the server that is asked.
    if (parts->origin.find('{') != std::string::npos) return "the host part of urlTemplate cannot contain placeholders";
    if (source == MapSource::Provider) {
        if (!has("{key}")) return "a provider urlTemplate must contain {key} (the stored API key goes there)";
        if (!parts->https && !isLoopbackUrl(parts->origin))
            return "a provider urlTemplate must be https (the key would travel in clear text)";
    }
    return {};
}

// Judges the settings alone: for the pack sources it checks the name, not whether the file exists.
bool MapSettings::isConfigured() const {
    switch (source) {
    case MapSource::Offline: return isMbtilesPackName(offlinePack);
    case MapSource::Vector: return isPmtilesPackName(offlinePack);
    case MapSource::SelfHosted: return validateTileUrlTemplate(urlTemplate, source).empty();
    case MapSource::Provider: return hasApiKey && validateTileUrlTemplate(urlTemplate, source).empty();
    default: return false;
    }
}

std::string effectiveAttribution(MapSource source, const std::string& attribution) {
    if (source != MapSource::Vector) return attribution;
    // An attribution that names OpenStreetMap in any letter case is kept as it is. Otherwise "City
    // survey" becomes "© OpenStreetMap contributors | City survey".
    if (lowerAscii(attribution).find("openstreetmap") != std::string::npos) return attribution;
    const std::string osm = "\xC2\xA9 OpenStreetMap contributors";
    return attribution.empty() ? osm : osm + " | " + attribution;
}

std::string expandTileUrl(const std::string& urlTemplate, std::int32_t z, std::int32_t x, std::int32_t y,
                          const std::string& key) {
    std::string out;
    out.reserve(urlTemplate.size() + 16);
    const std::string_view t(urlTemplate);
    std::size_t i = 0;
    // One pass from left to right: inserted text is not scanned again, and an unknown placeholder
    // such as "{s}" is copied as it stands.
    while (i < t.size()) {
        if (t[i] == '{') {
            const std::string_view rest = t.substr(i);
            if (rest.starts_with("{z}")) {
                out += std::to_string(z);
                i += 3;
                continue;
            }
            if (rest.starts_with("{x}")) {
                out += std::to_string(x);
                i += 3;
                continue;
            }
            if (rest.starts_with("{y}")) {
                out += std::to_string(y);
                i += 3;
                continue;
            }
            if (rest.starts_with("{-y}")) {
                // 32-bit wrap-around as the rule defines it; unsigned avoids undefined overflow.
                const std::uint32_t rows = 1u << (static_cast<std::uint32_t>(z) % 32u);
                // Counts the row from the other end: z = 3 has 8 rows, so y = 2 becomes 8 - 1 - 2
                // = 5.
                out += std::to_string(static_cast<std::int32_t>(rows - 1u - static_cast<std::uint32_t>(y)));
                i += 4;
                continue;
            }
            if (rest.starts_with("{key}")) {
                // Encoded so that a "&", "/" or "#" in the key cannot change the structure of the
                // URL.
                out += percentEncode(key);
                i += 5;
                continue;
            }
        }
        out += t[i++];
    }
    return out;
}

std::string percentEncode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Taken as unsigned so that bytes from 0x80 up format as two hex digits: a space gives
        // "%20", and "é" in UTF-8 gives "%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~')
            out += c;
        else
            out += fmt::format("%{:02X}", b);
    }
    return out;
}

std::optional<HttpUrlParts> splitHttpUrl(std::string_view url) {
    HttpUrlParts parts;
    std::size_t prefix = 0;
    if (url.size() >= 8 && lowerAscii(url.substr(0, 8)) == "https://") {
        prefix = 8;
        parts.https = true;
    } else if (url.size() >= 7 && lowerAscii(url.substr(0, 7)) == "http://") {
        prefix = 7;
    } else {
        return std::nullopt;
    }
    const std::size_t cut = url.find_first_of("/?", prefix);
    parts.origin = std::string(url.substr(0, cut));
    if (cut == std::string_view::npos) {
        parts.path = "/";
    } else {
        parts.path = std::string(url.substr(cut));
        if (parts.path.front() == '?') parts.path.insert(0, "/");
    }
    return parts;
}

bool isLoopbackUrl(std::string_view url) {
    const std::string lower = lowerAscii(url);
    std::string_view rest(lower);
    // The scheme is optional here, so a full URL and a bare host with port both work.
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?"));
    std::string_view host;
    // An IPv6 host has colons of its own, so it is cut at the closing bracket: "[::1]:8080" gives
    // "[::1]".
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        host = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    if (host == "localhost" || host == "[::1]") return true;
    int parts = 0;
    int first = -1;
    std::size_t i = 0;
    // The bound includes host.size() so that a trailing dot yields one more, empty part and
    // "127.0.0.1." is refused.
    while (i <= host.size()) {
        std::size_t end = host.find('.', i);
        if (end == std::string_view::npos) end = host.size();
        const std::string_view part = host.substr(i, end - i);
        // At most three digits and nothing else, so stoi below can neither throw nor overflow.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
        const int value = std::stoi(std::string(part));
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        i = end + 1;
        if (end == host.size()) break;
    }
    return parts == 4 && first == 127;
}

// The name gets joined to the maps folder, so separators and ".." are refused, the latter even
// inside a name such as "a..b". Bytes from 0x80 up pass, which allows UTF-8 names.
bool isSafePackFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaxPackNameBytes) return false;
    if (name.front() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) return false;
        if (std::string_view("/\\\"*:<>?|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

bool isMbtilesPackName(std::string_view name) { return endsWithPackSuffix(name, ".mbtiles"); }
bool isPmtilesPackName(std::string_view name) { return endsWithPackSuffix(name, ".pmtiles"); }
bool isPackFileName(std::string_view name) { return isMbtilesPackName(name) || isPmtilesPackName(name); }

std::uint64_t maxPackBytes(std::int32_t megabytes) {
    // Widened before multiplying: 8192 MB is 8589934592 bytes, more than 32 bits hold. Clamping
    // again here makes 0 count as 1 MB.
    return static_cast<std::uint64_t>(std::clamp(megabytes, kMinPackMb, kMaxPackMb)) * 1048576ull;
}

std::string normalizeOrigin(std::string_view text) {
    // The empty string stands for "not an origin"; addOrigin relies on that.
    return parseOrigin(text).value_or(std::string());
}

ConnectionCount countConnected(const json& list) {
    ConnectionCount count;
    if (!list.is_array()) return count;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        ++count.objects;
        auto c = item.find("connected");
        // Only a JSON true counts. The number 1 or the text "true" leaves the item among the
        // objects but not among the connected.
        if (c != item.end() && c->is_boolean() && c->get<bool>()) ++count.connected;
    }
    return count;
}

}  // namespace ostrel::api
