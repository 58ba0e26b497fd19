#pragma once
// The icon browsers show for the gateway's pages: an uploaded SVG or PNG in
// the web root, else the shipped default.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::admin {

inline constexpr std::size_t kMaxFaviconBytes = 1048576;
inline constexpr const char* kFaviconCsp =
    "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'";

// The first regular file of favicon.svg, favicon.png, favicon-default.svg, favicon.ico.
std::optional<std::filesystem::path> servedFavicon(const std::filesystem::path& webRoot);

// The lower-cased extension of a file name's last component ("" when the only
// dot begins the name).
std::string uploadExtension(std::string_view filename);
// Whether the bytes are what the extension says: a PNG signature, or SVG markup.
bool contentMatchesExtension(std::string_view bytes, std::string_view extension);

struct FaviconUpload {
    int status = 200;
    std::string message;  // short text body of a refusal
};

// Checks and stores an upload as favicon.<ext>: written beside, renamed into
// place, and only then the other uploaded icon removed, so a failure keeps
// the icon served before.
FaviconUpload saveFavicon(const std::filesystem::path& webRoot, std::string_view filename, std::string_view bytes,
                          const std::string& username);

}  // namespace ostrel::admin
