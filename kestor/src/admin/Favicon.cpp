/*
 * Chooses the icon file to serve and takes in uploaded replacements. saveFavicon passes an upload
 * through uploadExtension, a size limit and contentMatchesExtension before it touches the disk. It
 * then writes the new file and removes the uploaded icon of the other type. The order of names in
 * servedFavicon is what makes that removal necessary. No state is kept in memory: the files in the
 * web root are the state.
 */
#include "admin/Favicon.h"

#include <algorithm>
#include <cctype>

#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/LogText.h"

namespace ostrel::admin {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Looks at the markup just far enough to find the root element; the rest of the document is not
// parsed. A NUL byte rules out binary data and also UTF-16 text.
bool looksLikeSvg(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return false;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const auto start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || bytes[start] != '<') return false;
    // The root element must be svg: the first tag that is not a declaration,
    // a comment or a doctype.
    const std::string text = lower(bytes.substr(start, 64 * 1024));
    std::size_t pos = 0;
    while (pos < text.size()) {
        pos = text.find('<', pos);
        if (pos == std::string::npos) return false;
        // Must come before the "<!" test, which a comment would match as well. In "<!-- a > <svg
        // -->" that branch would stop at the first ">" and take the commented "<svg" for the root.
        if (text.compare(pos, 4, "<!--") == 0) {
            pos = text.find("-->", pos);
            if (pos == std::string::npos) return false;
            continue;
        }
        if (text.compare(pos, 2, "<?") == 0 || text.compare(pos, 2, "<!") == 0) {
            pos = text.find('>', pos);
            if (pos == std::string::npos) return false;
            continue;
        }
        // The character after the name is checked so that "<svgx>" is refused; text that ends
        // right after "<svg" is refused too.
        return text.compare(pos, 4, "<svg") == 0 && pos + 4 < text.size() &&
               (std::isspace(static_cast<unsigned char>(text[pos + 4])) || text[pos + 4] == '>' || text[pos + 4] == '/');
    }
    return false;
}

}  // namespace

std::optional<fs::path> servedFavicon(const fs::path& webRoot) {
    const fs::path root = fs::absolute(webRoot);
    // The first match wins, so an SVG hides a PNG, and either one hides the default. A name that
    // cannot be examined is passed over like a missing one.
    for (const char* name : {"favicon.svg", "favicon.png", "favicon-default.svg", "favicon.ico"}) {
        std::error_code ec;
        const fs::path p = root / name;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

// Both kinds of slash end a directory part, whatever the client's system: "C:\icons\My.Logo.PNG"
// gives ".png". A name without a dot, or ".svg" alone, gives "".
std::string uploadExtension(std::string_view filename) {
    const auto slash = filename.find_last_of("/\\");
    if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
    const auto dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return lower(filename.substr(dot));
}

// Expects the form uploadExtension returns, lower case with the dot. For a PNG the eight signature
// bytes are compared, not the image behind them.
bool contentMatchesExtension(std::string_view bytes, std::string_view extension) {
    if (extension == ".png") return bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8));
    if (extension == ".svg") return looksLikeSvg(bytes);
    return false;
}

FaviconUpload saveFavicon(const fs::path& webRoot, std::string_view filename, std::string_view bytes,
                          const std::string& username) {
    const std::string ext = uploadExtension(filename);
    if (ext != ".svg" && ext != ".png") {
        spdlog::warn("[SettingsController] Rejected favicon upload with invalid extension: {}", platform::sanitizedForLog(ext));
        return {400, "Invalid file type. Only .svg and .png are allowed"};
    }
    // Exactly 1048576 bytes still pass. Checking the size first also bounds the work of the
    // content check.
    if (bytes.size() > kMaxFaviconBytes) {
        spdlog::warn("[SettingsController] Rejected favicon upload, file too large: {} bytes", bytes.size());
        return {400, "File too large. Maximum size is 1MB"};
    }
    if (!contentMatchesExtension(bytes, ext)) {
        spdlog::warn("[SettingsController] Rejected favicon upload whose content is not {}", ext);
        return {400, "Invalid file type. Only .svg and .png are allowed"};
    }
    const fs::path root = fs::absolute(webRoot);
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        fs::create_directories(root, ec);
        if (ec) {
            spdlog::error("[SettingsController] Filesystem error while creating directory: {}", ec.message());
            return {500, "Server error: Could not create directory"};
        }
        spdlog::info("[SettingsController] Created missing directory: {}", root.string());
    }
    // The stored name is built from the accepted extension alone; no part of the client's file
    // name reaches the path.
    const fs::path target = root / ("favicon" + ext);
    spdlog::info("[SettingsController] Admin '{}' saving favicon ({} bytes) to: {}", platform::sanitizedForLog(username),
                 bytes.size(), target.string());
    // A failed write returns before the other icon is touched.
    try {
        platform::writeFileAtomic(target, bytes, false);
    } catch (const std::exception& e) {
        spdlog::error("[SettingsController] Failed to save file to: {}", target.string());
        return {500, "Server error: Could not save the uploaded file"};
    }
    // A leftover favicon.svg would be served ahead of a newly uploaded favicon.png. If it cannot
    // be removed the reply is 500, although the new file is already in place.
    const fs::path other = root / (ext == ".svg" ? "favicon.png" : "favicon.svg");
    if (fs::exists(other, ec)) {
        if (!fs::remove(other, ec) || ec) {
            spdlog::error("[SettingsController] Could not remove the old favicon: {}", other.string());
            return {500, "Server error: Could not remove the old favicon"};
        }
        spdlog::info("[SettingsController] Removed old favicon: {}", other.string());
    }
    spdlog::info("[SettingsController] Favicon saved successfully: {}", target.string());
    return {};
}

}  // namespace ostrel::admin
