#pragma once
// Storing, deleting and describing the pack files of the maps folder.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::api {

struct PackChangeResult {
    int status = 200;
    std::string error;
    nlohmann::json pack;  // the stored pack's object after an upload
};

// What an upload of `length` bytes must pass before its body is taken: the
// maps folder and the name, an empty body, and the upload limit of the
// current settings. Status 200 when it may go on.
PackChangeResult checkPackUpload(const std::string& folder, const std::string& name, std::uint64_t length);
// The next piece of a body into `chunk`; false when the body broke off.
using PackBodyReader = std::function<bool(std::string& chunk)>;
// Writes the `length` bytes that `read` gives to a temporary ".part" file of
// its own, checks it as a pack and renames it over the pack of that name in
// one step; the pack in use stays when anything fails. `folder` is the maps
// folder. Temporary files of that pack left by an interrupted gateway are removed.
PackChangeResult storeUploadedPack(const std::string& folder, const std::string& name, std::uint64_t length,
                                   const PackBodyReader& read);
// The same for a body received whole.
PackChangeResult storeUploadedPack(const std::string& folder, const std::string& name, std::string_view body);
// Refuses the pack the current settings serve.
PackChangeResult deleteMapPack(const std::string& folder, const std::string& name);

// "<size>-<last write in ns>" in double quotes.
std::string pmtilesEntityTag(std::uint64_t size, std::int64_t mtimeNs);

inline constexpr std::uint64_t kMaxPmtilesAnswerBytes = 8ull * 1024 * 1024;

}  // namespace ostrel::api
