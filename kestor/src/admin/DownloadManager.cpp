/*
 * Finds one installer per product and system under the root folder, digests it and keeps the
 * result in memory. catalogue and resolveInstaller both go through folderInfo, which compares file
 * facts with the kept entry and calls scanProductFolder when there is no entry, the facts differ
 * or the entry has aged. The scan takes its digest from sha256Cached. Catalogue entries and
 * digests have a mutex each, and neither is held while a folder is scanned or a file hashed. The
 * thread from start fills the same maps as the requests do, and the destructor waits for it.
 */
#include "admin/DownloadManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "security/CryptoUtils.h"

namespace ostrel::admin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystems[] = {"windows", "linux", "mac"};

bool isDigitOrDot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// An unchanged folder is scanned anew after this long all the same.
constexpr auto kRescanEvery = std::chrono::minutes(5);
// A folder that keeps changing (an installer still being copied in) is
// rescanned, and its installer digested, about once a second after a burst.
constexpr double kRescanBurst = 5.0;
constexpr double kRescansPerSecond = 1.0;

std::string logName(const fs::path& p) { return platform::sanitizedForLog(p.string(), 400); }

// Times are folded into nanoseconds: 1 s and 5 ns give 1000000005. The change time is taken as
// well because a copy tool can set the write time back to an old value, but not the change time.
DownloadManager::FileFacts factsOf(const fs::path& path, bool followLink) {
    struct stat st{};
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
    DownloadManager::FileFacts f;
    f.lastWriteNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.changeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.device = st.st_dev;
    f.inode = st.st_ino;
    return f;
}

}  // namespace

InstallerCatalogue emptyInstallerCatalogue() {
    InstallerCatalogue c;
    for (const char* system : kSystems) {
        c.tessan[system] = {};
        c.oculan[system] = {};
    }
    return c;
}

// With version "1.2.3", "setup-1.2.3-x64.exe" matches, while "setup-11.2.3-x64.exe" and
// "setup-1.2.30-x64.exe" do not. An empty version is turned away first, since an empty text is
// found in any name.
bool carriesVersion(std::string_view name, std::string_view version) {
    if (version.empty()) return false;
    // A hit with a bad neighbour does not end the search: in "11.2-1.2-x" the "1.2" at position 1
    // follows a digit, and the one at position 5 is accepted.
    for (auto pos = name.find(version); pos != std::string_view::npos; pos = name.find(version, pos + 1)) {
        const bool before = pos == 0 || !isDigitOrDot(name[pos - 1]);
        const auto end = pos + version.size();
        const bool after = end == name.size() || !isDigitOrDot(name[end]);
        if (before && after) return true;
    }
    return false;
}

DownloadManager::DownloadManager(fs::path root) : root_(std::move(root)) {}

// The flag goes up before the join because the digest call is given a pointer to it. The join is
// needed: destroying a std::thread that is still joinable ends the process.
DownloadManager::~DownloadManager() {
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
}

void DownloadManager::start() {
    std::call_once(started_, [this] {
        // An exception that left the thread function would end the process, so it is dropped here.
        // A folder not stored by then is scanned when a request asks for it.
        worker_ = std::thread([this] {
            try {
                catalogue();
            } catch (...) {
            }
        });
    });
}

// The folders are looked at one after another with no lock across them, so the reply is not a
// snapshot of a single moment.
InstallerCatalogue DownloadManager::catalogue() {
    InstallerCatalogue c;
    for (const char* system : kSystems) {
        c.tessan[system] = folderInfo("tessan", system);
        c.oculan[system] = folderInfo("oculan", system);
    }
    return c;
}

InstallerInfo DownloadManager::folderInfo(const std::string& product, const std::string& system) {
    const fs::path folder = root_ / product / system;
    const std::string key = product + "/" + system;
    const auto now = std::chrono::steady_clock::now();
    std::optional<FolderEntry> known;
    {
        // The entry is copied out so that the file reads below run without the lock.
        std::lock_guard lock(catalogueMutex_);
        if (auto it = catalogue_.find(key); it != catalogue_.end()) known = it->second;
    }
    FolderEntry next;
    // The folder itself is read without following a link, as the scan refuses a linked folder.
    // version.txt is followed, because the scan opens it through a link too, and the target's
    // changes must show.
    next.folder = factsOf(folder, false);
    next.version = factsOf(folder / "version.txt", true);
    // The installer is compared on its own because rewriting a file in place leaves the folder's
    // own times alone. An entry with nothing on offer has no installer to compare.
    if (known && known->folder == next.folder && known->version == next.version && now - known->scannedAt < kRescanEvery &&
        (!known->info.available || factsOf(folder / known->info.filename, false) == known->installer))
        return known->info;
    // The first scan spends one of the five tokens, so four more can follow at once.
    next.rescanTokens = kRescanBurst - 1;
    if (known) {
        std::lock_guard lock(catalogueMutex_);
        FolderEntry& entry = catalogue_[key];
        const double refill = std::chrono::duration<double>(now - entry.refilledAt).count() * kRescansPerSecond;
        entry.rescanTokens = std::min(kRescanBurst, entry.rescanTokens + refill);
        // The refill is booked even when the scan is refused, so fractions add up: with no tokens
        // left, looks at 0.5 s and 1.0 s bring 0.5 and then 1, and the second one scans. A refused
        // look answers with the kept entry, which may be out of date for that moment.
        entry.refilledAt = now;
        if (entry.rescanTokens < 1) return entry.info;
        entry.rescanTokens -= 1;
        next.rescanTokens = entry.rescanTokens;
    }
    // Facts taken before the scan: a change during it shows at the next look.
    next.info = scanProductFolder(folder);
    // The facts come from the digest cache, not from a new look at the file, so that they belong
    // to the digest on offer. If the file changed since, the next comparison fails and the folder
    // is scanned again.
    if (next.info.available) {
        std::lock_guard lock(hashMutex_);
        if (auto it = hashCache_.find((folder / next.info.filename).string()); it != hashCache_.end())
            next.installer = it->second.facts;
    }
    next.scannedAt = next.refilledAt = now;
    std::lock_guard lock(catalogueMutex_);
    // Two threads may have scanned the same folder at once; the later one to get here replaces the
    // whole entry.
    catalogue_[key] = next;
    return next.info;
}

// Both names must match the fixed lists before they become parts of a path.
std::optional<InstallerInfo> DownloadManager::resolveInstaller(const std::string& product, const std::string& system) {
    if (product != "tessan" && product != "oculan") return std::nullopt;
    if (std::find(std::begin(kSystems), std::end(kSystems), system) == std::end(kSystems)) return std::nullopt;
    InstallerInfo info = folderInfo(product, system);
    if (!info.available || info.filename.empty()) return std::nullopt;
    info.path = root_ / product / system / info.filename;
    std::error_code ec;
    // The catalogue entry may be older than the file, so the file is looked at again. Links are
    // not followed: one put in the installer's place is refused.
    const auto status = fs::symlink_status(info.path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    return info;
}

InstallerInfo DownloadManager::scanProductFolder(const fs::path& folder) {
    InstallerInfo result;
    std::error_code ec;
    // A link to a directory fails this test as well and is logged as missing.
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || ec) {
        logProbe(folder, result, "missing directory");
        return result;
    }
    if (std::ifstream in(folder / "version.txt"); in) {
        // Only the first line counts; read no more of the file than a version can take.
        std::string line(256, '\0');
        in.read(line.data(), static_cast<std::streamsize>(line.size()));
        line.resize(static_cast<std::size_t>(in.gcount()));
        result.version = line.substr(0, line.find_first_of("\r\n"));
    }
    std::vector<fs::path> candidates;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status)) continue;
        if (it->path().filename() == "version.txt") continue;
        candidates.push_back(it->path());
    }
    // An error partway through the listing also discards the files found so far, since a choice
    // from half a list could be the wrong one.
    if (ec) {
        spdlog::warn("[DownloadManager] '{}' cannot be listed ({}); offering nothing.", logName(folder),
                     platform::sanitizedForLog(ec.message()));
        logProbe(folder, result, "folder unreadable");
        return result;
    }
    // Tested before the version, so an empty folder leaves just a debug line and the warning below
    // is kept for folders that do hold files.
    if (candidates.empty()) {
        logProbe(folder, result, "no installer file");
        return result;
    }
    if (result.version.empty()) {
        spdlog::warn("[DownloadManager] '{}' holds {} file(s) but has no usable version.txt; offering nothing. The "
                     "release publishing step writes version.txt next to the installer.",
                     logName(folder), candidates.size());
        logProbe(folder, result, "no version.txt");
        return result;
    }
    std::vector<fs::path> matching;
    for (const auto& c : candidates)
        if (carriesVersion(c.filename().string(), result.version)) matching.push_back(c);
    if (matching.empty()) {
        spdlog::warn("[DownloadManager] '{}' declares version '{}' but none of its {} file(s) carries that version; "
                     "offering nothing. Remove superseded installers or fix version.txt.",
                     logName(folder), platform::sanitizedForLog(result.version), candidates.size());
        logProbe(folder, result, "no file matches version.txt");
        return result;
    }
    // Directory order is unspecified; sorting makes the choice the same on each scan, the first
    // path in order.
    std::sort(matching.begin(), matching.end());
    const fs::path chosen = matching.front();
    const std::string chosenName = chosen.filename().string();
    if (matching.size() >= 2) {
        spdlog::warn("[DownloadManager] '{}' holds {} files matching version '{}'; serving '{}'.", logName(folder),
                     matching.size(), platform::sanitizedForLog(result.version), platform::sanitizedForLog(chosenName));
    } else if (candidates.size() >= 2) {
        spdlog::warn("[DownloadManager] '{}' holds {} installers; serving '{}' per version.txt ('{}'). Superseded files "
                     "are still on disk and should be removed.",
                     logName(folder), candidates.size(), platform::sanitizedForLog(chosenName),
                     platform::sanitizedForLog(result.version));
    }
    // An installer without a digest is not offered: available is set only after this succeeds. A
    // failed size read, by contrast, gives 0 and leaves the offer standing.
    result.sha256 = sha256Cached(chosen);
    if (result.sha256.empty()) {
        logProbe(folder, result, "installer unreadable");
        return result;
    }
    result.available = true;
    result.filename = chosenName;
    const auto size = fs::file_size(chosen, ec);
    result.sizeBytes = ec ? 0 : size;
    logProbe(folder, result, "installer found");
    return result;
}

std::string DownloadManager::sha256Cached(const fs::path& file) {
    HashCacheEntry entry;
    // Taken before hashing. If the file changes meanwhile, the stored facts are the older ones, so
    // a later call sees a difference and hashes again.
    entry.facts = factsOf(file, true);
    if (entry.facts == FileFacts{}) return {};
    const std::string key = file.string();
    {
        std::lock_guard lock(hashMutex_);
        if (auto it = hashCache_.find(key); it != hashCache_.end() && it->second.facts == entry.facts)
            return it->second.sha256;
    }
    entry.sha256 = security::CryptoUtils::sha256FileHex(file, &stop_);
    // A failure is not cached, so the next call tries again. During shutdown the warning is left
    // out, as the file need not be at fault.
    if (entry.sha256.empty()) {
        if (!stop_.load()) spdlog::warn("[DownloadManager] Could not hash '{}'; it will not be offered.", logName(file));
        return {};
    }
    std::lock_guard lock(hashMutex_);
    hashCache_[key] = entry;
    return entry.sha256;
}

// Called once on each way out of scanProductFolder, with the reason for the outcome.
void DownloadManager::logProbe(const fs::path& folder, const InstallerInfo& r, const char* reason) const {
    spdlog::debug("[DownloadManager] Probe '{}' -> available={} version='{}' filename='{}' size_bytes={} ({})",
                  logName(folder), r.available, platform::sanitizedForLog(r.version),
                  platform::sanitizedForLog(r.filename), r.sizeBytes, reason);
}

}  // namespace ostrel::admin
