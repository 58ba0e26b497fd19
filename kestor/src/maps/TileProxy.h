#pragma once
// Fetches map tiles from outside tile servers on one "MapTileProxy" thread
// that drives a curl multi handle, so connections to a server are reused.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "maps/TileCache.h"

namespace ostrel::api {

struct TileFetchOutcome {
    int status = 200;    // 200, or the refusal's status
    std::string error;   // the refusal's message
    std::shared_ptr<const CachedTile> tile;  // when status is 200
};

inline constexpr std::size_t kMaxProxiedTileBytes = 2 * 1024 * 1024;
inline constexpr const char* kTileProxyUserAgent = "Ostrel-Kestor (map tile proxy)";
// Transfers to tile servers at once, and fetches waiting or running in all;
// past them a request is refused (503) rather than queued without end.
inline constexpr std::size_t kMaxTileTransfers = 16;
inline constexpr std::size_t kMaxPendingTileFetches = 256;
// Requests waiting on one fetch.
inline constexpr std::size_t kMaxTileFetchWaiters = 64;
// New fetches one principal may start per second (as a burst too), and hold
// waiting or running at once; more are refused (429).
inline constexpr double kTileFetchesPerSecond = 100;
inline constexpr std::size_t kMaxPendingTileFetchesPerPrincipal = kMaxPendingTileFetches / 4;

// Fetches `url` for `principal` (the user, or who stands for an anonymous
// caller); `done` runs on the proxy thread with the outcome, after a good tile
// was stored in the tile cache under `cacheKey`. A fetch of the same tile
// already on its way is joined, not repeated. `origin` names the server in log
// lines. 10 s for the whole exchange, no redirects, certificates and host names
// checked (an extra CA file may come from OSTREL_MAP_TILE_CA_FILE).
void fetchUpstreamTile(const std::string& url, const std::string& origin, const std::string& cacheKey,
                       const std::string& principal, std::function<void(TileFetchOutcome)> done);
// Ends the proxy thread at the gateway's stop: the fetches waiting or running, and any asked
// for later, are answered as a failed fetch is (502 "Tile server unreachable").
void stopTileProxy();

}  // namespace ostrel::api
