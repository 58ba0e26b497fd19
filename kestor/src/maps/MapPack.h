#pragma once
// What an offline map pack says about itself, single tiles out of MBTiles
// packs, and the byte-range reading with which PMTiles files are served.
// No state between calls: each read opens and closes its own file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::api {

struct MapPackInfo {
    std::string name;
    std::uint64_t sizeBytes = 0;
    std::map<std::string, std::string> metadata;
    std::int32_t minZoom = 0;
    std::int32_t maxZoom = 0;
    std::string format;
    std::string kind = "mbtiles";
    std::string bounds;
    std::string center;
    bool valid = false;
    std::string problem;
};

struct ByteRange {
    enum class Status { None, Satisfiable, Unsatisfiable };
    Status status = Status::None;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

inline constexpr std::size_t kPmtilesHeaderBytes = 127;
// A pack is a file from outside: no value it yields may pass this (a larger
// tile is not read), and no query on it may run longer than its deadline.
inline constexpr std::size_t kMaxPackValueBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxPackMetadataBytes = 1024 * 1024;
inline constexpr int kPackTileReadMs = 1000;
inline constexpr int kPackListingMs = 2000;

// Never throws; every failure lands in `problem`.
MapPackInfo readMapPack(const std::string& path, const std::string& displayName);
void readPmtilesHeader(const std::string& path, MapPackInfo& info);
nlohmann::json mapPackInfoToJson(const MapPackInfo& info);

// y counts from the top; the pack's rows count from the bottom. Nothing for a
// tile above kMaxPackValueBytes or a read past kPackTileReadMs (logged).
std::optional<std::string> readMbtilesTile(const std::string& path, std::int32_t z, std::int32_t x, std::int32_t y);
// Exactly `length` bytes from `offset`, or nothing.
std::optional<std::string> readFileRange(const std::string& path, std::uint64_t offset, std::uint64_t length);
// `maxLength` 0 sets no cap.
ByteRange parseByteRange(std::string_view header, std::uint64_t size, std::uint64_t maxLength);

std::string sniffImageType(std::string_view bytes);
bool isValidTileAddress(std::uint32_t z, std::int64_t x, std::int64_t y);
std::string formatE7(std::int32_t value);

}  // namespace ostrel::api
