// A PMTiles street map as the gateway reads it: the pack check of an uploaded or listed file
// (its 127-byte header: magic, version, zooms, bounds, centre, tile type), and the byte
// ranges the browser asks of it for its directories and tiles (the Range header against
// the file's size and the answer cap, then the read of that stretch).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "maps/MapPack.h"
#include "maps/MapPackFiles.h"

using namespace ostrel::api;
using ostrel::fuzz::require;

// Input: the Range header's value, a newline, then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return -1;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view range = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view file = newline == std::string_view::npos ? input : input.substr(newline + 1);

    const auto path = (ostrel::fuzz::scratchDir("pmtiles") / "street.pmtiles").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(file.size()));
    const MapPackInfo info = readMapPack(path, "street.pmtiles");
    require(info.kind == "pmtiles" && info.sizeBytes == file.size(), "pack read as another kind or size");
    require(info.valid == info.problem.empty(), "pack state and problem disagree");
    if (info.valid) require(file.size() >= kPmtilesHeaderBytes && info.format == "mvt", "a short file read as valid");
    mapPackInfoToJson(info).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    for (const std::uint64_t cap : {std::uint64_t{0}, kMaxPmtilesAnswerBytes, std::uint64_t{16}}) {
        const ByteRange r = parseByteRange(range, file.size(), cap);
        if (r.status != ByteRange::Status::Satisfiable) continue;
        require(r.first <= r.last && r.last < file.size(), "a range outside the file");
        require(cap == 0 || r.last - r.first + 1 <= cap, "a range above the answer cap");
        const auto bytes = readFileRange(path, r.first, r.last - r.first + 1);
        require(bytes && *bytes == file.substr(r.first, r.last - r.first + 1), "a range read wrongly");
    }
    return 0;
}
