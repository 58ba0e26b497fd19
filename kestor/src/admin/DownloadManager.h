#pragma once
// The installers of the designer and the kiosk shell that a release dropped
// under the data directory's downloads folder, one per product and system,
// with their SHA-256 digests. The catalogue is kept: a folder is scanned again
// only when it, its version.txt or its installer changed (or every few minutes),
// so a request costs a few file-attribute reads and warnings come once per change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel::admin {

struct InstallerInfo {
    bool available = false;
    std::string version;
    std::string filename;
    std::uint64_t sizeBytes = 0;
    std::string sha256;
    std::filesystem::path path;  // only from resolveInstaller
};

struct InstallerCatalogue {
    std::map<std::string, InstallerInfo> tessan;  // by "windows", "linux", "mac"
    std::map<std::string, InstallerInfo> oculan;
};

InstallerCatalogue emptyInstallerCatalogue();
// The version occurs in the name with no digit or "." right before or after it.
bool carriesVersion(std::string_view filename, std::string_view version);

class DownloadManager {
public:
    explicit DownloadManager(std::filesystem::path root);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Fills the catalogue once in the background (only the first call).
    void start();
    // The six entries, each rescanned only when its folder changed.
    InstallerCatalogue catalogue();
    // Only the fixed product and system names; the file must still be a plain file.
    std::optional<InstallerInfo> resolveInstaller(const std::string& product, const std::string& system);
    // A fresh scan of one folder, without the catalogue.
    InstallerInfo scanProductFolder(const std::filesystem::path& folder);
    std::string sha256Cached(const std::filesystem::path& file);

    // What identifies one version of a file or folder; all zero when it cannot be read.
    struct FileFacts {
        std::int64_t lastWriteNs = 0;
        std::int64_t changeNs = 0;
        std::uint64_t size = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileFacts&) const = default;
    };

private:
    struct HashCacheEntry {
        FileFacts facts;
        std::string sha256;
    };
    struct FolderEntry {
        FileFacts folder;
        FileFacts version;
        FileFacts installer;  // the facts its digest was taken from
        InstallerInfo info;
        std::chrono::steady_clock::time_point scannedAt;
        double rescanTokens = 0;
        std::chrono::steady_clock::time_point refilledAt;
    };
    InstallerInfo folderInfo(const std::string& product, const std::string& system);
    void logProbe(const std::filesystem::path& folder, const InstallerInfo& result, const char* reason) const;

    std::filesystem::path root_;
    std::mutex hashMutex_;
    std::map<std::string, HashCacheEntry> hashCache_;
    std::mutex catalogueMutex_;
    std::map<std::string, FolderEntry> catalogue_;  // by "product/system"
    std::atomic<bool> stop_{false};
    std::thread worker_;
    std::once_flag started_;
};

}  // namespace ostrel::admin
