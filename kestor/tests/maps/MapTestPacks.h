#pragma once
// Map packs for the tests, made by tools independent of the gateway's reader:
// the sqlite3 program for MBTiles and a small Python writer for PMTiles.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <string>
#include <vector>

#include "support/BuildPaths.h"
#include "support/Process.h"

namespace ostrel::test {

// An MBTiles pack from SQL run by the sqlite3 program.
inline void makeMbtiles(const std::string& path, const std::string& sql) {
    const auto r = runProcess({"/usr/bin/sqlite3", path, sql});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The usual raster pack: one PNG tile at z1, column 0, TMS row 1 (the top row).
inline std::string rasterPackSql(const std::string& format = "png") {
    return "CREATE TABLE metadata (name TEXT, value TEXT);"
           "INSERT INTO metadata VALUES ('format','" + format + "'),('minzoom','0'),('maxzoom','5z'),"
           "('name','Site'),('attribution','Plant survey'),('bounds','1,2,3,4');"
           "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
           "INSERT INTO tiles VALUES (1, 0, 1, X'89504E470D0A1A0A0001');"
           "INSERT INTO tiles VALUES (1, 0, 0, X'FFD8FF00');"
           "INSERT INTO tiles VALUES (2, 0, 0, X'');";
}

inline void makePmtiles(const std::string& path, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", sourceDir() + "/kestor/tests/maps/pmtiles_writer.py", path};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = runProcess(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Writes beyond `bytes` fail (EFBIG) while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace ostrel::test
