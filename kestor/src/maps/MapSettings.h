#pragma once
// The "maps" section of the configuration: where the HMI's map takes its
// background tiles from. Pure functions; nothing is stored, logged or locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::api {

enum class MapSource : std::int32_t { None = 0, Offline = 1, Vector = 2, SelfHosted = 3, Provider = 4 };

struct MapSettings {
    MapSource source = MapSource::None;
    std::string offlinePack;
    std::string urlTemplate;
    std::string attribution;
    std::int32_t minZoom = 0;
    std::int32_t maxZoom = 19;
    bool hasApiKey = false;
    bool hasGoogleApiKey = false;
    std::int32_t maxPackMb = 512;
    std::vector<std::string> onlineHosts;

    // Whether the settings name a usable source; no file is looked at.
    bool isConfigured() const;
};

struct HttpUrlParts {
    std::string origin;
    std::string path;
    bool https = false;
};

struct ConnectionCount {
    std::uint32_t objects = 0;
    std::uint32_t connected = 0;
};

// Lenient: wrong types fall back to defaults, numbers are clamped, bad origins skipped.
MapSettings readMapSettings(const nlohmann::json& section, bool hasApiKey, bool hasGoogleApiKey);
// Strict: the first failing rule's message, or empty with `out` filled.
std::string validateMapSettings(const nlohmann::json& section, MapSettings& out);
std::string validateTileUrlTemplate(const std::string& urlTemplate, MapSource source);

std::optional<MapSource> parseMapSource(std::string_view name);
std::string mapSourceName(MapSource source);
std::string effectiveAttribution(MapSource source, const std::string& attribution);
std::string expandTileUrl(const std::string& urlTemplate, std::int32_t z, std::int32_t x, std::int32_t y,
                          const std::string& key);
std::string percentEncode(std::string_view bytes);
std::optional<HttpUrlParts> splitHttpUrl(std::string_view url);
bool isLoopbackUrl(std::string_view url);

bool isSafePackFileName(std::string_view name);
bool isMbtilesPackName(std::string_view name);
bool isPmtilesPackName(std::string_view name);
bool isPackFileName(std::string_view name);

std::uint64_t maxPackBytes(std::int32_t megabytes);
std::string normalizeOrigin(std::string_view text);
ConnectionCount countConnected(const nlohmann::json& list);

}  // namespace ostrel::api
