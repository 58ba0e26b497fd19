/*
 * Takes map packs into the maps folder and removes them from it. An upload passes a name and size
 * check, streams into a temporary file, is flushed to disk, opened as a pack and only then renamed
 * over the target, after which the tile cache is emptied. Deleting takes the settings lock before
 * it looks at which pack is active. Outcomes come back as an HTTP-style status with a message. The
 * set of running uploads is shared between threads and must only be touched under its mutex.
 */
#include "maps/MapPackFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/TagConfigDocument.h"
#include "maps/MapConfig.h"
#include "maps/MapPack.h"
#include "maps/MapSettings.h"
#include "maps/TileCache.h"
#include "platform/AtomicFile.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace fs = std::filesystem;

namespace {

// Each upload writes its own file, so two uploads of one name never share one.
fs::path uploadTempPath(const fs::path& target) {
    // One generator per thread, seeded on that thread's first upload, so drawing a name needs no
    // lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // A draw of 255 for "a.mbtiles" gives "a.mbtiles.00000000000000ff.part". The zero padding to
    // sixteen digits is what isUploadTempOf counts on, and staying in the target's folder lets the
    // final step be a plain rename.
    return fs::path(target.string() + fmt::format(".{:016x}.part", random()));
}

// The temporary files that uploads of this process are writing now.
std::mutex& uploadsMutex() {
    static std::mutex m;
    return m;
}
std::set<fs::path>& uploadsInProgress() {
    static std::set<fs::path> files;
    return files;
}

// Whether `file` is one of the temporary files `uploadTempPath` gives for `target`.
bool isUploadTempOf(const fs::path& file, const fs::path& target) {
    // The exact length is tested first, so the sixteen characters read below exist and stem and
    // suffix cannot overlap. For "a.mbtiles" it is 10 + 16 + 5 = 31.
    const std::string name = file.filename().string(), stem = target.filename().string() + ".";
    constexpr std::string_view kSuffix = ".part";
    if (name.size() != stem.size() + 16 + kSuffix.size() || !name.starts_with(stem) || !name.ends_with(kSuffix))
        return false;
    return std::ranges::all_of(std::string_view(name).substr(stem.size(), 16),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Registers the upload's temporary file and removes the ones of the same pack that an
// interrupted gateway left behind: each would otherwise keep a pack's worth of disk for good.
void beginUpload(const fs::path& target, const fs::path& temp) {
    // Held over the scan and the insertion: otherwise another upload could register and create its
    // file between the lookup and the removal here, and lose it.
    std::lock_guard lock(uploadsMutex());
    std::error_code ec;
    // A folder that cannot be listed only ends the cleanup; the upload itself goes on.
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!isUploadTempOf(it->path(), target) || uploadsInProgress().contains(it->path())) continue;
        // Has its own error code because the loop stops on `ec`: one file that cannot be removed
        // must not end the scan.
        std::error_code removed;
        if (fs::remove(it->path(), removed))
            spdlog::info("[MapController] Removed '{}', left by an upload that was interrupted",
                         platform::sanitizedForLog(it->path().filename().string()));
    }
    uploadsInProgress().insert(temp);
}

void endUpload(const fs::path& temp) {
    std::lock_guard lock(uploadsMutex());
    uploadsInProgress().erase(temp);
}

bool writeAll(int fd, std::string_view bytes) {
    // write() may take fewer bytes than offered, so the rest is offered again. An interrupted call
    // is repeated, and a result of zero counts as failure so that the loop cannot spin.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

PackChangeResult checkPackUpload(const std::string& folder, const std::string& name, std::uint64_t length) {
    if (folder.empty() || !isPackFileName(name))
        return {400, "Pack name must be a plain file name ending in .mbtiles or .pmtiles", {}};
    if (length == 0) return {400, "Empty upload", {}};
    // With a setting of 512 the limit is 536870912 bytes: a pack of exactly that size passes, one
    // byte more gets 413.
    const std::uint64_t limit = maxPackBytes(currentMapSettings().maxPackMb);
    if (length > limit)
        return {413,
                "Map file exceeds the upload limit (" + std::to_string(limit / 1048576) +
                    " MB, set under Maps); copy larger files into the gateway's maps folder instead",
                {}};
    return {};
}

PackChangeResult storeUploadedPack(const std::string& folder, const std::string& name, std::string_view body) {
    bool given = false;
    return storeUploadedPack(folder, name, body.size(), [&](std::string& chunk) {
        // The whole body is one chunk of exactly `length` bytes, so the reading loop ends after
        // the first call; a further call would report a body that broke off.
        if (given) return false;
        given = true;
        chunk.assign(body);
        return true;
    });
}

PackChangeResult storeUploadedPack(const std::string& folder, const std::string& name, std::uint64_t length,
                                   const PackBodyReader& read) {
    if (auto refused = checkPackUpload(folder, name, length); refused.status != 200) return refused;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return {500, "Cannot create the maps folder", {}};
    const fs::path target = fs::path(folder) / name;
    const fs::path temp = uploadTempPath(target);
    // Registered before the file is created, so a parallel upload of the same pack never finds it
    // on disk without an entry in the set.
    beginUpload(target, temp);
    // Takes the entry out on every return below, after the file has been renamed or its removal
    // tried. It refers to `temp`, which is declared earlier and so outlives it.
    struct Ending {
        const fs::path& temp;
        ~Ending() { endUpload(temp); }
    } ending{temp};
    // O_EXCL makes the open fail on a name that already exists instead of writing into that file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        spdlog::error("[MapController] Could not write the upload of '{}'", platform::sanitizedForLog(name));
        return {500, "Cannot write the pack file", {}};
    }
    // Every byte written and the close checked: a short file on a full disk is an error, not a pack.
    bool written = true, complete = true;
    std::uint64_t received = 0;
    std::string chunk;
    while (received < length) {
        // `received` never exceeds `length`, so the subtraction cannot wrap. With 8 of 10 bytes
        // received, a chunk of 3 is refused before any of it is written.
        if (!read(chunk) || chunk.size() > length - received) {
            complete = false;
            break;
        }
        received += chunk.size();
        if (!writeAll(fd, chunk)) {
            written = false;
            break;
        }
    }
    // Flushed before the rename; otherwise a power cut could leave the final name on a file whose
    // data never reached the disk.
    if (written && complete && ::fsync(fd) != 0) written = false;
    if (::close(fd) != 0) written = false;
    if (!complete) {
        fs::remove(temp, ec);
        spdlog::warn("[MapController] The upload of '{}' ended after {} of {} bytes", platform::sanitizedForLog(name),
                     received, length);
        return {400, "The upload ended before the whole pack arrived", {}};
    }
    if (!written) {
        fs::remove(temp, ec);
        spdlog::error("[MapController] Could not write the upload of '{}'", platform::sanitizedForLog(name));
        return {500, "Cannot write the pack file", {}};
    }
    // Checked under its temporary path, while the old pack still stands under the real name.
    const MapPackInfo info = readMapPack(temp.string(), name);
    if (!info.valid) {
        fs::remove(temp, ec);
        return {400, info.problem.empty() ? "Not a valid map file" : info.problem, {}};
    }
    if (auto failed = platform::replacingRename(temp, target)) {
        fs::remove(temp, ec);
        spdlog::warn("[MapController] Could not move the upload over '{}': {}", platform::sanitizedForLog(name),
                     platform::systemMessage(failed));
        return {409, "The existing pack is in use; try again in a moment", {}};
    }
    // Cleared after the rename: any earlier, and tiles read from the old pack could enter the
    // cache again.
    TileCache::instance().clear();
    spdlog::info("[MapController] Stored map pack '{}' ({} bytes)", platform::sanitizedForLog(name), length);
    return {200, {}, mapPackInfoToJson(readMapPack(target.string(), ""))};
}

PackChangeResult deleteMapPack(const std::string& folder, const std::string& name) {
    if (folder.empty() || !isPackFileName(name)) return {400, "Invalid pack name", {}};
    // A settings save holds this lock from its own look at the pack to the saved document:
    // the pack cannot become the active source between this check and the unlink.
    std::lock_guard configLock(core::configWriteMutex());
    // Read under the lock. A pack that is only remembered while the source is none, selfHosted or
    // provider can be deleted.
    const auto settings = currentMapSettings();
    if ((settings.source == MapSource::Offline || settings.source == MapSource::Vector) && settings.offlinePack == name)
        return {409, "This pack is the active tile source; switch the source first", {}};
    std::error_code ec;
    // For a missing file remove() returns false without an error, which is how 404 is told from
    // 500 below.
    const bool removed = fs::remove(fs::path(folder) / name, ec);
    // Only a pack that is not there is "not found"; one that stays is said to stay.
    if (ec) {
        spdlog::error("[MapController] Could not delete map pack '{}': {}", platform::sanitizedForLog(name),
                     platform::systemMessage(ec));
        return {500, "Cannot delete the pack file", {}};
    }
    if (!removed) return {404, "Pack not found: " + name, {}};
    return {200, {}, {}};
}

std::string pmtilesEntityTag(std::uint64_t size, std::int64_t mtimeNs) {
    return fmt::format("\"{}-{}\"", size, mtimeNs);
}

}  // namespace ostrel::api
