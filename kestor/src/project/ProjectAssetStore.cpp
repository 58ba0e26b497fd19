/*
 * Maps a project name and an asset name to a path under the root folder, and lists, replaces or
 * deletes the files there. Both names must pass isSafeAssetName before they are joined to a path,
 * and the store's methods reach a folder only through assetDirectory, so that rule is kept in one
 * place. The only member is the root; while it is empty, list yields nothing, write and remove
 * refuse, and removeProject reports success. write and remove take the same lock for a path, so
 * neither runs in the middle of the other.
 */
#include "project/ProjectAssetStore.h"

#include <array>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/AtomicFile.h"

namespace ostrel::project {

namespace fs = std::filesystem;

namespace {

// Writers of one path wait for each other; paths share a stripe only by hash.
std::mutex& writeLockFor(const fs::path& path) {
    // Function-local and static, so all stores in the process share these locks. Callers hold one
    // at a time, so two paths on one stripe can delay but not deadlock each other.
    static std::array<std::mutex, 64> stripes;
    return stripes[std::hash<std::string>{}(path.string()) % stripes.size()];
}

}  // namespace

bool isSafeAssetName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Unsigned, so UTF-8 bytes from 0x80 up are not negative and do not fall under the
    // control-byte test.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    // Two dots are refused anywhere, so "a..b.png" fails as well as "..".
    return name.find("..") == std::string_view::npos;
}

// "Photo.JPG" gives "jpg" and ".png" gives "png", while "photo." and "photo" give the empty text.
std::string assetExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Expects what assetExtension returns: no dot and lower case, since "PNG" matches no row.
// kAllowedAssetTypes in the header spells out the same extensions and has to change along with the
// table.
std::optional<AssetType> assetTypeFor(std::string_view ext) {
    constexpr std::size_t k16 = 16u * 1024 * 1024, k20 = 20u * 1024 * 1024;
    struct Row {
        std::string_view ext, type;
        std::size_t limit;
        bool image;
    };
    static constexpr std::array<Row, 11> kRows = {{
        {"png", "image/png", k16, true},
        {"jpg", "image/jpeg", k16, true},
        {"jpeg", "image/jpeg", k16, true},
        {"gif", "image/gif", k16, true},
        {"webp", "image/webp", k16, true},
        {"bmp", "image/bmp", k16, true},
        {"svg", "image/svg+xml", k16, true},
        {"ico", "image/x-icon", k16, true},
        {"pdf", "application/pdf", k20, false},
        {"geojson", "application/geo+json", k16, false},
        {"json", "application/json", k16, false},
    }};
    for (const auto& r : kRows)
        if (r.ext == ext) return AssetType{std::string(r.type), r.limit, r.image};
    return std::nullopt;
}

// Works on bytes, so "é" in UTF-8 (C3 A9) becomes "%C3%A9", and a "/" becomes "%2F" and no longer
// separates path segments.
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::optional<fs::path> ProjectAssetStore::assetDirectory(std::string_view project) const {
    // An empty root would otherwise leave a path relative to the working directory.
    if (root_.empty() || !isSafeAssetName(project)) return std::nullopt;
    return root_ / fs::path(std::string(project));
}

std::optional<fs::path> ProjectAssetStore::resolveAssetPath(std::string_view project, std::string_view asset) const {
    auto dir = assetDirectory(project);
    if (!dir || !isSafeAssetName(asset)) return std::nullopt;
    return *dir / fs::path(std::string(asset));
}

std::vector<std::string> ProjectAssetStore::list(std::string_view project) const {
    std::vector<std::string> names;
    auto dir = assetDirectory(project);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) return names;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from the loop's own code, so an entry whose type cannot be read is skipped
        // without ending the listing.
        std::error_code typeEc;
        // Temporary files of an upload in progress are not assets.
        const auto name = it->path().filename().string();
        if (name.find(".tmp-") != std::string::npos) continue;
        if (it->is_regular_file(typeEc)) names.push_back(name);
    }
    return names;
}

AssetWrite ProjectAssetStore::write(std::string_view project, std::string_view asset, std::string_view bytes,
                                    std::string& error) const {
    auto dir = assetDirectory(project);
    auto path = resolveAssetPath(project, asset);
    if (!dir || !path) {
        error = "invalid asset path";
        return AssetWrite::CannotWrite;
    }
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec || !fs::is_directory(*dir)) {
        error = ec ? ec.message() : "not a folder";
        return AssetWrite::CannotCreateDirectory;
    }
    std::lock_guard lock(writeLockFor(*path));
    try {
        // Runs under the path's lock; an exception turns into CannotWrite here, with its text in
        // `error`.
        platform::writeFileAtomic(*path, bytes, false);
    } catch (const std::exception& e) {
        error = e.what();
        return AssetWrite::CannotWrite;
    }
    return AssetWrite::Ok;
}

bool ProjectAssetStore::remove(std::string_view project, std::string_view asset) const {
    auto path = resolveAssetPath(project, asset);
    if (!path) return false;
    std::lock_guard lock(writeLockFor(*path));
    std::error_code ec;
    return fs::remove(*path, ec) && !ec;
}

bool ProjectAssetStore::removeProject(std::string_view project, std::string& error) const {
    // Has to come before assetDirectory, which also returns nothing for an empty root and would
    // turn this case into a failure.
    if (root_.empty()) return true;
    auto dir = assetDirectory(project);
    if (!dir) return false;
    std::error_code ec;
    // A missing folder is no error to remove_all, so deleting a project that never had assets
    // succeeds.
    fs::remove_all(*dir, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

}  // namespace ostrel::project
