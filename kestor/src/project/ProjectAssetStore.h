#pragma once
// The uploaded files of each project, one folder per project under the assets root.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::project {

// Not empty, not "." or "..", no control byte, no "/", "\", ":" and no "..".
bool isSafeAssetName(std::string_view name);
// The text after the last dot, ASCII lower case; empty without one or when it ends the name.
std::string assetExtension(std::string_view name);

struct AssetType {
    std::string contentType;
    std::size_t uploadLimit = 0;
    bool image = false;
};
// The allowed upload types; none for any other extension.
std::optional<AssetType> assetTypeFor(std::string_view extension);
inline constexpr std::string_view kAllowedAssetTypes = "png, jpg, jpeg, gif, webp, bmp, ico, svg, pdf, geojson, json";

// Every byte but letters, digits, "-", ".", "_" and "~" as "%XX".
std::string percentEncode(std::string_view text);

enum class AssetWrite { Ok, CannotCreateDirectory, CannotWrite };

class ProjectAssetStore {
public:
    explicit ProjectAssetStore(std::filesystem::path root) : root_(std::move(root)) {}

    std::optional<std::filesystem::path> assetDirectory(std::string_view project) const;
    std::optional<std::filesystem::path> resolveAssetPath(std::string_view project, std::string_view asset) const;

    // Names of the regular files of the project's folder, as the directory yields them.
    std::vector<std::string> list(std::string_view project) const;

    // Replaces the file whole (temporary file, flush, rename), one writer per path at a
    // time; on failure the earlier file stays and `error` says why.
    AssetWrite write(std::string_view project, std::string_view asset, std::string_view bytes,
                     std::string& error) const;

    // True when the file was there and is gone.
    bool remove(std::string_view project, std::string_view asset) const;

    // The whole folder; true when gone or never there, false for an unsafe name or a failure.
    bool removeProject(std::string_view project, std::string& error) const;

private:
    std::filesystem::path root_;
};

}  // namespace ostrel::project
