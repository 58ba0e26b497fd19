/*
 * Tests map packs from reading to removal: the facts read from PMTiles headers and MBTiles
 * databases, single tiles, byte ranges, uploads and deletion. Packs are generated into a temporary
 * folder for each test, so expected values can be traced to the generator's options or SQL. Bad
 * packs are reported through a problem text, while tile and file reads return an empty optional.
 * Uploads and deletions return a status with an error text, and the folder is then inspected for
 * what was changed or left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "maps/MapPack.h"
#include "maps/MapPackFiles.h"
#include <filesystem>
#include "maps/MapTestPacks.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace ostrel::api {
namespace {

using test::makeMbtiles;
using test::makePmtiles;

TEST(MapPack, PmtilesHeaderIsReadFromIndependentlyWrittenFiles) {
    test::TempDir dir;
    // The upper-case suffix is still recognised as PMTiles.
    const std::string good = dir / "city.PMTILES";
    makePmtiles(good);
    // With an empty second argument the name is taken from the path. A name that is given decides
    // the kind in place of the path, as the last check of this test shows.
    auto info = readMapPack(good, "");
    EXPECT_TRUE(info.valid) << info.problem;
    EXPECT_EQ(info.kind, "pmtiles");
    EXPECT_EQ(info.format, "mvt");
    EXPECT_EQ(info.maxZoom, 14);
    EXPECT_EQ(info.bounds, "-122.41942,37.77493,-122.30000,37.78000");
    // Coordinates are written with five decimals, and one that comes out as zero keeps its minus
    // sign. The third part is the zoom.
    EXPECT_EQ(info.center, "-0.00000,37.77493,12");
    const auto json = mapPackInfoToJson(info);
    EXPECT_EQ(json["title"], "");
    EXPECT_EQ(json["bounds"], info.bounds);

    // Each row spoils one property of an otherwise good file, so the problem text can be tied to
    // that property. 100 bytes, for instance, is less than the 127 of the header.
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"--size", "100"}, "not a PMTiles file: shorter than its 127-byte header"},
        {{"--magic", "PMTilez"}, "not a PMTiles file: wrong magic bytes"},
        {{"--version", "2"}, "unsupported PMTiles version 2 (need 3)"},
        {{"--tile-type", "2"}, "this PMTiles file holds raster or unknown tiles; the street map needs vector (MVT) tiles"},
    };
    for (const auto& [options, problem] : bad) {
        const std::string path = dir / "bad.pmtiles";
        makePmtiles(path, options);
        info = readMapPack(path, "bad.pmtiles");
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.problem, problem);
    }
    // info still holds the last row, tile type 2: the format is filled in even though the pack is
    // refused.
    EXPECT_EQ(info.format, "raster");
    // A name that fails the file-name rule is read as MBTiles whatever its suffix.
    EXPECT_EQ(readMapPack(good, "..city.pmtiles").kind, "mbtiles");
}

TEST(MapPack, MbtilesMetadataAndProblems) {
    test::TempDir dir;
    const std::string pack = dir / "site.mbtiles";
    makeMbtiles(pack, test::rasterPackSql());
    auto info = readMapPack(pack, "");
    EXPECT_TRUE(info.valid) << info.problem;
    // The name comes from the file, while the title below comes from the metadata inside the pack.
    EXPECT_EQ(info.name, "site.mbtiles");
    EXPECT_EQ(info.maxZoom, 5);
    const auto json = mapPackInfoToJson(info);
    EXPECT_EQ(json["title"], "Site");
    EXPECT_EQ(json["attribution"], "Plant survey");
    EXPECT_EQ(json["bounds"], "1,2,3,4");
    EXPECT_EQ(json["sizeBytes"], test::slurp(pack).size());

    // The format is compared as spelled: lower-case pbf and mvt are refused, and "PBF" gives no
    // problem text.
    const std::pair<std::string, std::string> formats[] = {{"pbf", "vector (pbf) packs are not served; use a raster pack (png/jpg/webp)"},
                                                           {"mvt", "vector (pbf) packs are not served; use a raster pack (png/jpg/webp)"},
                                                           {"PBF", ""},
                                                           {"webp", ""}};
    for (const auto& [format, problem] : formats) {
        const std::string path = dir / (format + ".mbtiles");
        makeMbtiles(path, test::rasterPackSql(format));
        EXPECT_EQ(readMapPack(path, "").problem, problem) << format;
    }
    const std::string bare = dir / "bare.mbtiles";
    // A tiles table is enough for a valid pack. Without a metadata table the format falls back to
    // png.
    makeMbtiles(bare, "CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);");
    info = readMapPack(bare, "");
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.format, "png");
    const std::string notTiles = dir / "other.mbtiles";
    makeMbtiles(notTiles, "CREATE TABLE x (a);");
    EXPECT_EQ(readMapPack(notTiles, "").problem, "not an MBTiles pack: no tiles table");
    const std::string text = dir / "text.mbtiles";
    test::spit(text, "this is not a database, only some words that fill more than a page header");
    // The rest of the message is left open and printed on failure, so the check does not hang on
    // the database library's wording.
    EXPECT_TRUE(readMapPack(text, "").problem.starts_with("cannot open pack: ")) << readMapPack(text, "").problem;
    // A missing file gives an invalid result with size 0 and does not throw.
    info = readMapPack(dir / "missing.mbtiles", "");
    EXPECT_EQ(info.sizeBytes, 0u);
    EXPECT_FALSE(info.valid);
}

TEST(MapPack, TilesAreReadWithTheRowFlipped) {
    test::TempDir dir;
    const std::string pack = dir / "site.mbtiles";
    makeMbtiles(pack, test::rasterPackSql());
    // The arguments are zoom, column and row. MBTiles counts rows from the bottom, so the stored
    // row is 2^zoom - 1 - y: at zoom 1, y 0 reads row 1 and y 1 reads row 0.
    auto top = readMbtilesTile(pack, 1, 0, 0);
    ASSERT_TRUE(top);
    EXPECT_EQ(sniffImageType(*top), "image/png");
    auto bottom = readMbtilesTile(pack, 1, 0, 1);
    ASSERT_TRUE(bottom);
    EXPECT_EQ(sniffImageType(*bottom), "image/jpeg");
    EXPECT_EQ(bottom->size(), 4u);
    EXPECT_FALSE(readMbtilesTile(pack, 2, 0, 3));  // empty blob
    EXPECT_FALSE(readMbtilesTile(pack, 1, 1, 0));  // no row
    // Bad addresses are refused before any file is opened.
    EXPECT_FALSE(readMbtilesTile(dir / "missing.mbtiles", 25, 0, 0));
    // Zoom 1 has the columns 0 and 1, so 2 lies outside the grid. A negative row or zoom is
    // refused likewise.
    EXPECT_FALSE(readMbtilesTile(pack, 1, 2, 0));
    EXPECT_FALSE(readMbtilesTile(pack, 1, 0, -1));
    EXPECT_FALSE(readMbtilesTile(pack, -1, 0, 0));
}

// The kept connection follows the file: a pack replaced under the same name
// is read anew, a removed one yields nothing.
TEST(MapPack, TilesFollowAReplacedOrRemovedPack) {
    test::TempDir dir;
    const std::string pack = dir / "site.mbtiles";
    makeMbtiles(pack, test::rasterPackSql());
    // This read has to come before the swap, since it is what opens the connection that is then
    // kept.
    auto first = readMbtilesTile(pack, 1, 0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(sniffImageType(*first), "image/png");
    const std::string next = dir / "next.mbtiles";
    // The new pack has a single tile in stored row 1, which is y 0, with the leading bytes of a
    // JPEG where the old pack had a PNG.
    makeMbtiles(next, "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                      "INSERT INTO tiles VALUES (1, 0, 1, X'FFD8FF01');");
    // Puts a different file under the old path instead of rewriting the old one, so a connection
    // still open on the former file would go on serving its tiles.
    std::filesystem::rename(next, pack);
    auto replaced = readMbtilesTile(pack, 1, 0, 0);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(sniffImageType(*replaced), "image/jpeg");
    // The old pack had a tile here and the new one has none; getting one would mean that the old
    // file was still being read.
    EXPECT_FALSE(readMbtilesTile(pack, 1, 0, 1));
    std::filesystem::remove(pack);
    EXPECT_FALSE(readMbtilesTile(pack, 1, 0, 0));
}

TEST(MapPack, ByteRanges) {
    using S = ByteRange::Status;
    // first and last are both inclusive, and a cap of 0 means no cap.
    struct Case {
        std::string header;
        std::uint64_t size, cap;
        S status;
        std::uint64_t first, last;
    };
    // With size 10, "-3" asks for the last three bytes, 7 to 9, and "-20" is cut to the whole
    // file. "9-20" ends at 9, while "10-" starts past the end and cannot be satisfied. A cap of 4
    // shortens "0-" to 0 to 3. The 20-digit start does not fit 64 bits and counts as past the end,
    // not as malformed. Results other than Satisfiable carry the whole file, 0 to size - 1, or 0
    // and 0 when it is empty.
    const Case cases[] = {
        {"bytes=0-0", 10, 0, S::Satisfiable, 0, 0},    {"  bytes=5-", 10, 0, S::Satisfiable, 5, 9},
        {"bytes=-3", 10, 0, S::Satisfiable, 7, 9},     {"bytes=-20", 10, 0, S::Satisfiable, 0, 9},
        {"bytes=9-20", 10, 0, S::Satisfiable, 9, 9},   {"bytes=10-", 10, 0, S::Unsatisfiable, 0, 9},
        {"bytes=3-2", 10, 0, S::Unsatisfiable, 0, 9},  {"bytes=-0", 10, 0, S::Unsatisfiable, 0, 9},
        {"bytes=0-1,5-6", 10, 0, S::None, 0, 9},       {"bytes=-", 10, 0, S::None, 0, 9},
        {"bytes=", 10, 0, S::None, 0, 9},              {"items=0-5", 10, 0, S::None, 0, 9},
        {"bytes=0-", 10, 4, S::Satisfiable, 0, 3},     {"bytes=0-", 0, 0, S::Unsatisfiable, 0, 0},
        {"bytes=0-126", 20971520, 0, S::Satisfiable, 0, 126},
        {"bytes=4-9999999999999999999", 10, 0, S::Satisfiable, 4, 9},
        {"bytes=99999999999999999999-", 10, 0, S::Unsatisfiable, 0, 9},
        // Malformed: the whole file, never the tail.
        {"bytes= 0-1", 10, 0, S::None, 0, 9},          {"bytes=x-5", 10, 0, S::None, 0, 9},
        {"bytes=+1-2", 10, 0, S::None, 0, 9},          {"bytes=1-x", 10, 0, S::None, 0, 9},
        {"bytes=--3", 10, 0, S::None, 0, 9},
    };
    for (const auto& c : cases) {
        const auto r = parseByteRange(c.header, c.size, c.cap);
        EXPECT_EQ(r.status, c.status) << c.header;
        EXPECT_EQ(r.first, c.first) << c.header;
        EXPECT_EQ(r.last, c.last) << c.header;
    }
}

TEST(MapPack, SniffingAddressesAndFileStretches) {
    // The length is passed because the text holds zero bytes, at which a plain literal would end.
    // WEBP is recognised from the twelfth byte on, and JPEG needs three bytes.
    EXPECT_EQ(sniffImageType(std::string("RIFF\0\0\0\0WEB", 11)), "");
    EXPECT_EQ(sniffImageType(std::string("RIFF\0\0\0\0WEBP", 12)), "image/webp");
    EXPECT_EQ(sniffImageType("\xFF\xD8"), "");
    EXPECT_EQ(sniffImageType("\xFF\xD8\xFF"), "image/jpeg");
    // Zoom 24 is the deepest level accepted, with columns up to 2^24 - 1 = 16777215.
    EXPECT_TRUE(isValidTileAddress(24, (1 << 24) - 1, 0));
    // A negative zoom turned unsigned becomes 4294967295 and must fail the range check before it
    // is used as a shift count.
    EXPECT_FALSE(isValidTileAddress(static_cast<std::uint32_t>(-1), 0, 0));

    test::TempDir dir;
    const std::string file = dir / "ten";
    test::spit(file, "0123456789");
    // The arguments are offset and length. Bytes 7 to 9 exist; 8 plus 3 would end at 11 in a file
    // of 10, which gives nothing instead of a shortened text. A length of 0 is valid and gives an
    // empty text.
    EXPECT_EQ(readFileRange(file, 7, 3), "789");
    EXPECT_FALSE(readFileRange(file, 8, 3));
    EXPECT_EQ(readFileRange(file, 0, 0), "");
    EXPECT_FALSE(readFileRange(dir / "none", 0, 1));
}

TEST(MapPack, UploadThatCannotBeWrittenWholeLeavesTheOldPack) {
    test::TempDir dir;
    const std::string folder = dir / "maps";
    const std::string source = dir / "src.pmtiles";
    makePmtiles(source, {"--size", "4096"});
    const std::string body = test::slurp(source);
    ASSERT_EQ(storeUploadedPack(folder, "city.pmtiles", body).status, 200);
    const std::string stored = test::slurp(std::filesystem::path(folder) / "city.pmtiles");

    // Twice the size of the first pack, and with maximum zoom 9, so the later checks can tell
    // which of the two is in place.
    makePmtiles(source, {"--size", "8192", "--max-zoom", "9"});
    PackChangeResult result;
    {
        test::FileSizeLimit limit(6000);  // the header fits, the rest does not
        result = storeUploadedPack(folder, "city.pmtiles", test::slurp(source));
    }
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.error, "Cannot write the pack file");
    EXPECT_EQ(test::slurp(std::filesystem::path(folder) / "city.pmtiles"), stored);
    // One file means that the failed upload also took its temporary file away.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);

    // The same bytes are accepted once the limit is gone, so the failure came from the write and
    // not from the content.
    result = storeUploadedPack(folder, "city.pmtiles", test::slurp(source));
    ASSERT_EQ(result.status, 200) << result.error;
    EXPECT_EQ(result.pack["maxZoom"], 9);
    // The suffix of temporary files is refused as a pack name, which keeps uploads apart from
    // unfinished ones.
    EXPECT_EQ(storeUploadedPack(folder, "city.pmtiles.part", body).status, 400);
}

// The temporary file of an upload that a stopped gateway never finished goes with the next upload
// of that pack; one that an upload is still writing, and any other file, stays.
TEST(MapPack, AnUploadRemovesWhatAnInterruptedOneOfThatPackLeft) {
    test::TempDir dir;
    const std::filesystem::path folder = dir / "maps";
    std::filesystem::create_directories(folder);
    const std::string source = dir / "src.pmtiles";
    makePmtiles(source, {"--size", "4096"});
    const std::string body = test::slurp(source);
    // The form that counts as a leftover: the pack's name, sixteen lower-case hex digits, then
    // .part.
    const std::filesystem::path left = folder / "city.pmtiles.0123456789abcdef.part";
    test::spit(left, std::string(100000, 'x'));
    // Near misses: another pack, too few digits, no digits, upper-case digits and an unrelated
    // file. None may be removed by an upload of city.pmtiles.
    const char* kept[] = {"town.pmtiles.0123456789abcdef.part", "city.pmtiles.0123.part", "city.pmtiles.part",
                          "city.pmtiles.0123456789ABCDEF.part", "notes.txt"};
    for (const char* name : kept) test::spit(folder / name, "x");

    // The upload's own temporary files: neither the planted ones nor the left one.
    const auto ownParts = [&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            n += name.ends_with(".part") && e.path() != left &&
                 std::ranges::find(kept, name, [](const char* k) { return std::string(k); }) == std::end(kept);
        }
        return n;
    };
    // A second upload of the pack while the first is under way leaves the first one's file.
    std::size_t duringSecond = 0;
    bool given = false;
    // This overload takes the total size and a callback that fills one chunk per call and returns
    // false when there is no more. The callback runs while the upload is under way, which is what
    // lets the test look into the folder halfway.
    const auto result = storeUploadedPack(folder.string(), "city.pmtiles", body.size(), [&](std::string& chunk) {
        if (given) return false;
        given = true;
        // By the first chunk the leftover is already gone and the upload's own temporary file
        // exists.
        EXPECT_FALSE(std::filesystem::exists(left));
        EXPECT_EQ(ownParts(), 1u);
        // A complete upload of the same pack, nested in the unfinished one. It has to clean up
        // after itself and leave the outer upload's file alone, hence the count of 1 taken next.
        EXPECT_EQ(storeUploadedPack(folder.string(), "city.pmtiles", body).status, 200);
        duringSecond = ownParts();
        chunk = body;
        return true;
    });
    ASSERT_EQ(result.status, 200) << result.error;
    EXPECT_EQ(duringSecond, 1u);
    EXPECT_EQ(ownParts(), 0u);
    // The outer upload still finishes after the nested one has put its own pack in place.
    EXPECT_EQ(test::slurp(folder / "city.pmtiles"), body);
    for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
    // The five planted files and the finished pack, six in all.
    EXPECT_EQ(files, std::size(kept) + 1);
}

// Only a pack that is not there is "not found": one that cannot be removed is said to stay.
TEST(MapPack, DeleteTellsAMissingPackFromOneThatStays) {
    test::TempDir dir;
    const std::filesystem::path folder = dir / "maps";
    std::filesystem::create_directories(folder / "stuck.mbtiles");
    test::spit(folder / "stuck.mbtiles" / "inside", "x");  // a folder that is not empty cannot be removed
    test::spit(folder / "city.pmtiles", "x");
    LogCapture log;
    struct Case {
        const char* name;
        int status;
        const char* error;
    };
    // The order matters: the first row removes city.pmtiles, so the same request then finds
    // nothing and gets 404.
    const Case cases[] = {{"city.pmtiles", 200, ""},
                          {"city.pmtiles", 404, "Pack not found: city.pmtiles"},
                          {"stuck.mbtiles", 500, "Cannot delete the pack file"}};
    for (const auto& c : cases) {
        const auto result = deleteMapPack(folder.string(), c.name);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
    }
    // The failed deletion must not have emptied the folder on its way.
    EXPECT_TRUE(std::filesystem::exists(folder / "stuck.mbtiles" / "inside"));
    // The system's reason follows the colon and is not compared. The missing pack is not logged
    // this way.
    EXPECT_EQ(log.countContaining("[MapController] Could not delete map pack 'stuck.mbtiles': "), 1);
}

}  // namespace
}  // namespace ostrel::api
