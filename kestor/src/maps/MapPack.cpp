/*
 * Reads map packs, which are either MBTiles (SQLite) or PMTiles files, and holds the helpers for
 * serving them: byte ranges, image type and tile address checks. A listing goes through
 * readMapPack, which picks the reader by file name and reports a bad pack in the result instead of
 * throwing. Tiles come from readMbtilesTile, which keeps a bounded set of connections, each with
 * its own lock and deadline. The global lock guards only the table of connections and is released
 * before a connection's lock is taken, so a slow pack does not hold up the others.
 */
#include "maps/MapPack.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "maps/MapSettings.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace fs = std::filesystem;

namespace {

// Also keeps the shifts by z in isValidTileAddress and readMbtilesTile well inside their integer
// types.
constexpr std::uint32_t kMaxTileZoom = 24;

// Little-endian whatever the host's byte order. The step through unsigned char stops a byte of
// 0x80 or more from being sign-extended over the others: 80 96 98 00 gives 10000000, and FF FF FF
// FF gives -1. The caller must make sure that at + 3 lies inside the string.
std::int32_t littleI32(const std::string& b, std::size_t at) {
    const std::uint32_t u = static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
    return static_cast<std::int32_t>(u);
}

std::uint8_t byteAt(const std::string& b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

// strtol's reading: white space and a sign allowed, stops at the first non-digit.
std::int32_t metadataZoom(const std::map<std::string, std::string>& metadata, const char* key) {
    auto it = metadata.find(key);
    if (it == metadata.end()) return 0;
    const char* text = it->second.c_str();
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // No digits, overflow or a value beyond 32 bits all count as zoom 0. "14" gives 14, "12abc"
    // gives 12 and "abc" gives 0.
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<std::int32_t>(value);
}

std::string metadataOr(const MapPackInfo& info, const char* key) {
    auto it = info.metadata.find(key);
    return it == info.metadata.end() ? std::string() : it->second;
}

// One end of a byte range: absent, a position (huge values saturate), or text
// that is neither, which makes the whole header one to ignore.
struct RangeEnd {
    bool present = false;
    bool valid = true;
    std::uint64_t value = 0;
};

// Strips trailing spaces only; a leading space is not a digit and makes the end invalid.
RangeEnd rangeEnd(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    RangeEnd end;
    if (text.empty()) return end;
    end.present = true;
    for (char c : text) {
        if (c < '0' || c > '9') {
            end.valid = false;
            return end;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps. With the value at 1844674407370955161, a
        // digit 5 still fits and gives exactly UINT64_MAX, while a digit 6 saturates. A saturated
        // value stays saturated for the digits that follow.
        end.value = end.value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : end.value * 10 + digit;
    }
    return end;
}

using PackClock = std::chrono::steady_clock;

// Interrupts a statement once its deadline has passed (SQLite asks every few
// thousand steps).
int pastPackDeadline(void* deadline) {
    return PackClock::now() > *static_cast<const PackClock::time_point*>(deadline) ? 1 : 0;
}

// A pack is read as the untrusted file it is: no schema functions with side
// effects, no attached files, no value above the cap, and a deadline that the
// caller moves before each statement.
void guardPack(SQLite::Database& db, PackClock::time_point* deadline) {
    sqlite3* handle = db.getHandle();
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Caps a single string or blob; a larger one makes the statement fail, which the callers catch
    // as an exception.
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxPackValueBytes));
    sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_progress_handler(handle, 1000, &pastPackDeadline, deadline);
}

}  // namespace

// Turns degrees stored as ten-millionths into text with five decimals: 10000000 gives "1.00000"
// and -1234567 gives "-0.12346".
std::string formatE7(std::int32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", static_cast<double>(value) / 10000000.0);
    return text;
}

MapPackInfo readMapPack(const std::string& path, const std::string& displayName) {
    MapPackInfo info;
    // The name also decides below how the file is read, so a given displayName counts there in
    // place of the name in the path.
    info.name = displayName.empty() ? fs::path(path).filename().string() : displayName;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (!ec && exists) {
        const auto size = fs::file_size(path, ec);
        // A size that cannot be read is reported as the largest value, so it cannot pass for a
        // small file.
        info.sizeBytes = ec ? UINT64_MAX : size;
    }
    if (isPmtilesPackName(info.name)) {
        readPmtilesHeader(path, info);
        return info;
    }
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        // Set once for the whole listing, so the table checks and the metadata query share one
        // time budget.
        auto deadline = PackClock::now() + std::chrono::milliseconds(kPackListingMs);
        guardPack(db, &deadline);
        if (!db.tableExists("tiles")) {
            info.problem = "not an MBTiles pack: no tiles table";
            return info;
        }
        if (db.tableExists("metadata")) {
            // A hostile pack may hold any number of rows; a real one holds a dozen short ones.
            SQLite::Statement rows(db, "SELECT name, value FROM metadata LIMIT 1024");
            std::size_t bytes = 0;
            while (rows.executeStep()) {
                std::string name = rows.getColumn(0).getString(), value = rows.getColumn(1).getString();
                bytes += name.size() + value.size();
                // Stops before the row that crosses the limit is stored. The rows read so far stay
                // and the pack can still be valid.
                if (bytes > kMaxPackMetadataBytes) break;
                // With duplicate names the last row read wins.
                info.metadata[std::move(name)] = std::move(value);
            }
        }
        info.minZoom = metadataZoom(info.metadata, "minzoom");
        info.maxZoom = metadataZoom(info.metadata, "maxzoom");
        info.format = metadataOr(info, "format");
        if (info.format.empty()) info.format = "png";
        if (info.format == "pbf" || info.format == "mvt") {
            info.problem = "vector (pbf) packs are not served; use a raster pack (png/jpg/webp)";
            return info;
        }
        // Reached only when all the checks passed; the early returns above leave a problem text
        // instead.
        info.valid = true;
    } catch (const std::exception& e) {
        info.valid = false;
        info.problem = std::string("cannot open pack: ") + e.what();
    }
    return info;
}

void readPmtilesHeader(const std::string& path, MapPackInfo& info) {
    info.kind = "pmtiles";
    // A file too short for the header yields no value at all, so the fixed offsets below are in
    // range. The furthest read, four bytes at 123, ends at 126, the last byte of the 127.
    const auto header = readFileRange(path, 0, kPmtilesHeaderBytes);
    if (!header) {
        info.problem = "not a PMTiles file: shorter than its 127-byte header";
        return;
    }
    const std::string& h = *header;
    if (h.compare(0, 7, "PMTiles") != 0) {
        info.problem = "not a PMTiles file: wrong magic bytes";
        return;
    }
    if (byteAt(h, 7) != 3) {
        info.problem = "unsupported PMTiles version " + std::to_string(byteAt(h, 7)) + " (need 3)";
        return;
    }
    info.minZoom = byteAt(h, 100);
    info.maxZoom = byteAt(h, 101);
    // West, south, east, north, each a four-byte value, which is why the offsets go up by four.
    info.bounds = formatE7(littleI32(h, 102)) + "," + formatE7(littleI32(h, 106)) + "," + formatE7(littleI32(h, 110)) +
                  "," + formatE7(littleI32(h, 114));
    // The header stores the centre's zoom ahead of its coordinates, but the text puts it last:
    // longitude, latitude, zoom.
    info.center = formatE7(littleI32(h, 119)) + "," + formatE7(littleI32(h, 123)) + "," + std::to_string(byteAt(h, 118));
    // Only vector tiles make the pack valid. For other types the zooms and bounds read above are
    // still reported next to the problem.
    if (byteAt(h, 99) == 1) {
        info.format = "mvt";
        info.valid = true;
    } else {
        info.format = "raster";
        info.problem = "this PMTiles file holds raster or unknown tiles; the street map needs vector (MVT) tiles";
    }
}

nlohmann::json mapPackInfoToJson(const MapPackInfo& info) {
    return nlohmann::json{{"name", info.name},
                          {"sizeBytes", info.sizeBytes},
                          {"valid", info.valid},
                          {"minZoom", info.minZoom},
                          {"maxZoom", info.maxZoom},
                          {"format", info.format},
                          {"problem", info.problem},
                          {"title", metadataOr(info, "name")},
                          {"attribution", metadataOr(info, "attribution")},
                          {"bounds", info.kind == "pmtiles" ? info.bounds : metadataOr(info, "bounds")},
                          {"kind", info.kind},
                          {"center", info.center}};
}

namespace {

// One read-only connection per pack, kept open while the file stays the same
// file: a replaced, rewritten or removed pack is opened anew.
struct PackIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const PackIdentity&) const = default;
};

struct OpenPack {
    std::mutex lock;  // one query at a time on the connection
    PackIdentity identity;
    PackClock::time_point deadline;  // of the query running now
    // Declared before the query so that it is destroyed after it: a statement has to be finalized
    // while its connection still exists.
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SQLite::Statement> query;
};

constexpr std::size_t kMaxOpenPacks = 8;

// Guards the map only. The contents of a slot are guarded by the slot's own lock.
std::mutex g_openPacksLock;
std::map<std::string, std::shared_ptr<OpenPack>> g_openPacks;

std::optional<PackIdentity> packIdentity(const std::string& path) {
    struct stat st {};
    // A missing path and anything but a regular file both give no identity, which makes
    // readMbtilesTile drop its connection and try to open the path anew.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Seconds and nanoseconds are joined into one 64-bit number: 2 s and 5 ns become 2000000005.
    // The cast comes first so that the product is computed in 64 bits.
    return PackIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::shared_ptr<OpenPack> openPackSlot(const std::string& path) {
    std::lock_guard lock(g_openPacksLock);
    if (auto it = g_openPacks.find(path); it != g_openPacks.end()) return it->second;
    // Bounded: past the limit the kept connections are closed and reopened on use.
    if (g_openPacks.size() >= kMaxOpenPacks) g_openPacks.clear();
    // Adds an empty slot; the file is opened later under the slot's lock. Slots are shared
    // pointers, so a thread still reading from one keeps it alive after the map was cleared.
    return g_openPacks.emplace(path, std::make_shared<OpenPack>()).first->second;
}

}  // namespace

std::optional<std::string> readMbtilesTile(const std::string& path, std::int32_t z, std::int32_t x, std::int32_t y) {
    // A negative z turns into a huge unsigned number and is refused with the other zooms that are
    // too large, so the shift further down is well defined.
    if (!isValidTileAddress(static_cast<std::uint32_t>(z), x, y)) return std::nullopt;
    const auto slot = openPackSlot(path);
    std::lock_guard lock(slot->lock);
    try {
        const auto identity = packIdentity(path);
        // Moved for each read while the slot is locked. The time of the previous read has usually
        // passed, and the progress handler would interrupt this one at once.
        slot->deadline = PackClock::now() + std::chrono::milliseconds(kPackTileReadMs);
        if (!slot->db || !identity || *identity != slot->identity) {
            // The statement goes before its connection, and both go before the file is opened
            // again. If opening throws, the slot is left empty and the next call starts afresh.
            slot->query.reset();
            slot->db.reset();
            slot->db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY);
            guardPack(*slot->db, &slot->deadline);
            slot->query = std::make_unique<SQLite::Statement>(
                *slot->db, "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
            if (identity) slot->identity = *identity;
        }
        SQLite::Statement& query = *slot->query;
        // A kept statement must be reset before new values can be bound to it.
        query.reset();
        query.bind(1, z);
        query.bind(2, x);
        // MBTiles counts rows from the south while y counts from the north, so the row is flipped:
        // at z 3 there are 8 rows, and y 2 becomes 8 - 1 - 2 = 5.
        query.bind(3, static_cast<std::int32_t>((1u << z) - 1u - static_cast<std::uint32_t>(y)));
        if (!query.executeStep()) return std::nullopt;
        std::optional<std::string> tile;
        {
            // The blob belongs to the statement and is gone after its reset, so the bytes are
            // copied out first. A null or empty blob counts as no tile.
            const SQLite::Column data = query.getColumn(0);
            if (!data.isNull() && data.getBytes() > 0)
                tile.emplace(static_cast<const char*>(data.getBlob()), static_cast<std::size_t>(data.getBytes()));
        }
        query.reset();  // ends the read, so the file is not held open in a transaction
        return tile;
    } catch (const std::exception& e) {
        // After any failure the connection is dropped, so the next request opens the pack anew
        // instead of using one in an unknown state.
        slot->query.reset();
        slot->db.reset();
        spdlog::warn("[MapTiles] Cannot read tile {}/{}/{} from '{}': {}", z, x, y, platform::sanitizedForLog(path),
                     platform::sanitizedForLog(e.what()));
        return std::nullopt;
    }
}

// All or nothing: a file that ends before the range does gives no value, not a shortened string.
// The buffer is allocated in full before reading, so the caller has to keep the length reasonable.
std::optional<std::string> readFileRange(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty range of a file that opens is a success with an empty string, distinct from no
    // value.
    if (length == 0) return std::string();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
    return bytes;
}

// Headers to be ignored leave the status at its initial value, with last at the end of the file.
// For a size of 1000, "bytes=0-499" gives 0 to 499, "bytes=900-" gives 900 to 999 and "bytes=-200"
// gives 800 to 999.
ByteRange parseByteRange(std::string_view header, std::uint64_t size, std::uint64_t maxLength) {
    ByteRange r;
    r.last = size == 0 ? 0 : size - 1;
    while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
    constexpr std::string_view kPrefix = "bytes=";
    if (!header.starts_with(kPrefix) || header.size() <= kPrefix.size()) return r;
    const std::string_view set = header.substr(kPrefix.size());
    // Several ranges in one header are not split up; such a header is ignored as a whole.
    if (set.find(',') != std::string_view::npos) return r;
    const auto dash = set.find('-');
    if (dash == std::string_view::npos) return r;
    const auto start = rangeEnd(set.substr(0, dash));
    const auto end = rangeEnd(set.substr(dash + 1));
    // A malformed range ("bytes=x-5", "bytes= 0-1") is ignored, never read as a suffix.
    if (!start.valid || !end.valid || (!start.present && !end.present)) return r;
    // No byte of an empty file can be asked for. Leaving here also keeps size - 1 below from
    // wrapping round.
    if (size == 0) {
        r.status = ByteRange::Status::Unsatisfiable;
        return r;
    }
    if (start.present) {
        if (start.value >= size || (end.present && end.value < start.value)) {
            r.status = ByteRange::Status::Unsatisfiable;
            return r;
        }
        r.first = start.value;
        // An end past the file is cut to its last byte, which also absorbs a saturated value.
        r.last = end.present ? std::min(end.value, size - 1) : size - 1;
    } else {
        if (end.value == 0) {
            r.status = ByteRange::Status::Unsatisfiable;
            return r;
        }
        // Without a start, the number is a count of bytes from the end. A count larger than the
        // file means the whole file, and the test keeps the subtraction from wrapping.
        r.first = end.value < size ? size - end.value : 0;
        r.last = size - 1;
    }
    // A maxLength of 0 means no limit. Otherwise the range is cut at its end: 0 to 499 with a
    // limit of 100 becomes 0 to 99.
    if (maxLength != 0 && maxLength < r.last - r.first + 1) r.last = r.first + maxLength - 1;
    r.status = ByteRange::Status::Satisfiable;
    return r;
}

std::string sniffImageType(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are left out of
    // the comparison.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    return {};
}

bool isValidTileAddress(std::uint32_t z, std::int64_t x, std::int64_t y) {
    if (z > kMaxTileZoom) return false;
    // There are 2^z tiles along each axis: at z 2 valid numbers run from 0 to 3. The zoom was
    // tested first, so the shift cannot overflow.
    const std::int64_t n = std::int64_t{1} << z;
    return x >= 0 && x < n && y >= 0 && y < n;
}

}  // namespace ostrel::api
