#include "admin/DownloadManager.h"

#include <sys/stat.h>

#include <algorithm>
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

std::string logName(const fs::path& p) { return platform::sanitizedForLog(p.string(), 400); }

}  // namespace

InstallerCatalogue emptyInstallerCatalogue() {
    InstallerCatalogue c;
    for (const char* system : kSystems) {
        c.tessan[system] = {};
        c.oculan[system] = {};
    }
    return c;
}

bool carriesVersion(std::string_view name, std::string_view version) {
    if (version.empty()) return false;
    for (auto pos = name.find(version); pos != std::string_view::npos; pos = name.find(version, pos + 1)) {
        const bool before = pos == 0 || !isDigitOrDot(name[pos - 1]);
        const auto end = pos + version.size();
        const bool after = end == name.size() || !isDigitOrDot(name[end]);
        if (before && after) return true;
    }
    return false;
}

DownloadManager::DownloadManager(fs::path root) : root_(std::move(root)) {}

DownloadManager::~DownloadManager() {
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
}

void DownloadManager::start() {
    std::call_once(started_, [this] {
        worker_ = std::thread([this] {
            try {
                scanAll();
            } catch (...) {
            }
        });
    });
}

InstallerCatalogue DownloadManager::scanAll() {
    InstallerCatalogue c;
    for (const char* system : kSystems) {
        c.tessan[system] = scanProductFolder(root_ / "tessan" / system);
        c.oculan[system] = scanProductFolder(root_ / "oculan" / system);
    }
    return c;
}

std::optional<InstallerInfo> DownloadManager::resolveInstaller(const std::string& product, const std::string& system) {
    if (product != "tessan" && product != "oculan") return std::nullopt;
    if (std::find(std::begin(kSystems), std::end(kSystems), system) == std::end(kSystems)) return std::nullopt;
    const fs::path folder = root_ / product / system;
    InstallerInfo info = scanProductFolder(folder);
    if (!info.available || info.filename.empty()) return std::nullopt;
    info.path = folder / info.filename;
    std::error_code ec;
    const auto status = fs::symlink_status(info.path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    return info;
}

InstallerInfo DownloadManager::scanProductFolder(const fs::path& folder) {
    InstallerInfo result;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || ec) {
        logProbe(folder, result, "missing directory");
        return result;
    }
    if (std::ifstream in(folder / "version.txt"); in) {
        std::string line;
        std::getline(in, line);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        result.version = line;
    }
    std::vector<fs::path> candidates;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        if (!fs::is_regular_file(status)) continue;
        if (entry.path().filename() == "version.txt") continue;
        candidates.push_back(entry.path());
    }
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
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return {};
    HashCacheEntry facts;
    facts.lastWriteNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.changeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    const std::string key = file.string();
    {
        std::lock_guard lock(hashMutex_);
        if (auto it = hashCache_.find(key); it != hashCache_.end()) {
            const auto& e = it->second;
            if (e.lastWriteNs == facts.lastWriteNs && e.size == facts.size && e.device == facts.device &&
                e.inode == facts.inode && e.changeNs == facts.changeNs)
                return e.sha256;
        }
    }
    facts.sha256 = security::CryptoUtils::sha256FileHex(file, &stop_);
    if (facts.sha256.empty()) {
        if (!stop_.load()) spdlog::warn("[DownloadManager] Could not hash '{}'; it will not be offered.", logName(file));
        return {};
    }
    std::lock_guard lock(hashMutex_);
    hashCache_[key] = facts;
    return facts.sha256;
}

void DownloadManager::logProbe(const fs::path& folder, const InstallerInfo& r, const char* reason) const {
    spdlog::debug("[DownloadManager] Probe '{}' -> available={} version='{}' filename='{}' size_bytes={} ({})",
                  logName(folder), r.available, platform::sanitizedForLog(r.version),
                  platform::sanitizedForLog(r.filename), r.sizeBytes, reason);
}

}  // namespace ostrel::admin
