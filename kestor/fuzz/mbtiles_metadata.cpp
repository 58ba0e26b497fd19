// An MBTiles pack as the gateway reads it, uploaded or found in the maps folder: the
// SQLite file opened as untrusted (no attached files, no unsafe schema functions, values
// and time bounded), its metadata rows (name, format, zooms, bounds) and single tiles.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "maps/MapPack.h"

using namespace ostrel::api;
using ostrel::fuzz::require;

// Input: the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return -1;
    // One path for every input: the pack's open connection is kept by path and opened again when
    // the file changed, so no input leaves one more behind (which would read as a leak).
    const auto path = (ostrel::fuzz::scratchDir("mbtiles") / "site.mbtiles").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const MapPackInfo info = readMapPack(path, "");
    require(info.kind == "mbtiles" && info.sizeBytes == size, "pack read as another kind or size");
    if (info.valid) require(info.problem.empty() && !info.format.empty(), "a valid pack with a problem");
    else require(!info.problem.empty(), "a refused pack without a problem");
    std::size_t metadata = 0;
    for (const auto& [name, value] : info.metadata) metadata += name.size() + value.size();
    require(metadata <= kMaxPackMetadataBytes + 2 * kMaxPackValueBytes, "metadata above its bound");
    mapPackInfoToJson(info).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    if (info.valid) {
        for (const auto& [z, x, y] : {std::tuple{0, 0, 0}, {1, 1, 0}, {2, 3, 3}, {info.minZoom, 0, 0}}) {
            if (const auto tile = readMbtilesTile(path, z, x, y)) {
                require(tile->size() <= kMaxPackValueBytes, "tile above the value cap");
                sniffImageType(*tile);
            }
        }
    }
    return 0;
}
