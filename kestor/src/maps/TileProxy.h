#pragma once
// Fetches map tiles from outside tile servers on one "MapTileProxy" thread
// that drives a curl multi handle, so connections to a server are reused.

#include <cstdint>
#include <functional>
#include <string>

#include "maps/TileCache.h"

namespace ostrel::api {

struct TileFetchOutcome {
    int status = 200;    // 200, or the refusal's status
    std::string error;   // the refusal's message
    CachedTile tile;     // when status is 200
};

inline constexpr std::size_t kMaxProxiedTileBytes = 2 * 1024 * 1024;
inline constexpr const char* kTileProxyUserAgent = "Ostrel-Kestor (map tile proxy)";

// Starts one fetch of `url`; `done` runs on the proxy thread with the
// outcome, after a good tile was stored in the tile cache under `cacheKey`.
// `origin` names the server in log lines. 10 s for the whole exchange, no
// redirects, certificates and host names checked (an extra CA file may come
// from OSTREL_MAP_TILE_CA_FILE).
void fetchUpstreamTile(const std::string& url, const std::string& origin, const std::string& cacheKey,
                       std::function<void(TileFetchOutcome)> done);

}  // namespace ostrel::api
