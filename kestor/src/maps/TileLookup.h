#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "maps/TileCache.h"

namespace ostrel::api {

// What a tile request needs: an answer now (a tile or a refusal), a read
// from the offline pack, or a fetch from the tile server.
struct TileLookup {
    int status = 200;
    std::string error;
    std::shared_ptr<const CachedTile> tile;  // status 200 without a read or a fetch
    std::string packPath;  // read this offline pack (readPackTile), off the request thread
    std::int32_t z = 0, x = 0, row = 0;
    bool fetch = false;    // ask the tile server
    std::string url;
    std::string origin;
    std::string cacheKey;
};

// The tile at the path's z, x and y ("7.png" as y is 7) under the current settings.
TileLookup lookupTile(const std::string& zText, const std::string& xText, const std::string& yText);
// The answer of a lookup that names a pack: its tile, or the refusal.
TileLookup readPackTile(const TileLookup& lookup);

}  // namespace ostrel::api
