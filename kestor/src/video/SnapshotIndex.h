#pragma once
// The index of kept camera snapshots ("index.json" in the snapshot folder, a
// JSON array of records, oldest first), held in memory. A new record is
// appended to the file in place; the file is read again only when someone
// else changed it, and written whole (temporary file, rename) only when it
// is not as this index last left it. Not thread-safe: the camera service's
// snapshot lock guards it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::video {

struct SnapshotRecord {
    std::string snapshotId;
    std::string cameraId;
    std::string takenAt;
    std::string user;
    std::string alarmId;
    std::string note;
    std::string file;
};

nlohmann::json snapshotToJson(const SnapshotRecord& record);

class SnapshotIndex {
public:
    struct Usage {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
    };

    explicit SnapshotIndex(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    // Every record in index order; the file is read again when it changed.
    const std::vector<SnapshotRecord>& records();
    // The record whose image file is `name`, or null.
    const SnapshotRecord* findFile(const std::string& name);
    // What one camera's kept snapshots take.
    Usage usage(const std::string& cameraId);
    // Adds a record at the end; throws std::exception when the index cannot
    // be written (it then holds what it held before).
    void append(const SnapshotRecord& record, std::uint64_t imageBytes);

private:
    struct FileMark {
        bool exists = false;
        std::uintmax_t size = 0;
        std::int64_t modifiedNs = 0;
        std::uintmax_t inode = 0;
        bool operator==(const FileMark&) const = default;
    };

    std::filesystem::path path() const { return folder_ / "index.json"; }
    FileMark markOf() const;
    void refresh();
    void load();
    bool appendInPlace(const SnapshotRecord& record);
    void rewrite(const std::vector<SnapshotRecord>& records);
    void remember(const SnapshotRecord& record, std::uint64_t imageBytes);

    std::filesystem::path folder_;
    bool loaded_ = false;
    FileMark mark_;
    // The file did not read whole: the next write sets it aside and writes anew.
    bool damaged_ = false;
    std::vector<SnapshotRecord> records_;
    std::map<std::string, std::size_t> byFile_;
    std::map<std::string, Usage> usage_;
};

}  // namespace ostrel::video
