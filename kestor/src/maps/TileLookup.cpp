/*
 * Turns the three path texts of a tile request into a decision: a refusal, a cached tile, a pack
 * to read, or a URL to fetch. lookupTile does no pack or network reading itself; for an offline
 * source it fills in the pack path and address, which readPackTile later turns into the answer.
 */
#include "maps/TileLookup.h"

#include <charconv>
#include <filesystem>
#include <format>
#include <memory>
#include <optional>
#include <string_view>

#include "maps/MapConfig.h"
#include "maps/MapPack.h"
#include "maps/MapSettings.h"

namespace ostrel::api {

namespace {

// An optional "-" and decimal digits, the whole text, within 32 bits.
std::optional<std::int32_t> tileCoordinate(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12a" parses as 12 but stops before the "a".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

TileLookup refusal(int status, std::string error) {
    TileLookup r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

}  // namespace

TileLookup lookupTile(const std::string& zText, const std::string& xText, const std::string& yText) {
    std::string_view y = yText;
    // Cut at the last dot only, so "7.5.png" leaves "7.5", which is then refused as a number.
    if (auto dot = y.rfind('.'); dot != std::string_view::npos) y = y.substr(0, dot);
    const auto zv = tileCoordinate(zText), xv = tileCoordinate(xText), yv = tileCoordinate(y);
    if (!zv || !xv || !yv || !isValidTileAddress(static_cast<std::uint32_t>(*zv), *xv, *yv))
        return refusal(400, "Invalid tile coordinates");
    const std::int32_t z = *zv, x = *xv, row = *yv;

    // The reference below points into this snapshot, so it must be held until the function
    // returns.
    const auto snapshot = mapSettingsSnapshot();
    const ResolvedMapSettings& s = *snapshot;
    if (!s.isConfigured()) return refusal(404, "No map tile source is configured");
    if (s.source == MapSource::Vector)
        return refusal(404, "The street map is a vector basemap; it is read from /api/maps/pmtiles");
    if (z < s.minZoom || z > s.maxZoom) return refusal(404, "Zoom level outside the configured range");
    if (s.source == MapSource::Offline) {
        TileLookup r;
        r.packPath = (std::filesystem::path(mapsFolder()) / s.offlinePack).string();
        r.z = z;
        r.x = x;
        r.row = row;
        return r;
    }
    TileLookup r;
    // Built from the template, not the expanded URL, which keeps the separately passed API key out
    // of the cache key. A changed template gives new keys, so tiles of the former one are not
    // found.
    r.cacheKey = std::format("{}|{}|{}/{}/{}", mapSourceName(s.source), s.urlTemplate, z, x, row);
    if (auto cached = TileCache::instance().find(r.cacheKey)) {
        r.tile = std::move(cached);
        return r;
    }
    const std::string url = expandTileUrl(s.urlTemplate, z, x, row, s.apiKey);
    const auto parts = splitHttpUrl(url);
    if (!parts) return refusal(502, "Tile URL is not valid");
    r.fetch = true;
    r.origin = parts->origin;
    r.url = parts->origin + parts->path;
    return r;
}

TileLookup readPackTile(const TileLookup& lookup) {
    auto bytes = readMbtilesTile(lookup.packPath, lookup.z, lookup.x, lookup.row);
    if (!bytes) return refusal(404, "Tile not in the offline pack");
    TileLookup r;
    // Must run before the bytes are moved into the tile below.
    std::string type = sniffImageType(*bytes);
    r.tile = std::make_shared<const CachedTile>(
        CachedTile{std::move(*bytes), type.empty() ? std::string("image/png") : std::move(type)});
    return r;
}

}  // namespace ostrel::api
