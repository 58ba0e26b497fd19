#include "video/SnapshotIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <format>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"

namespace ostrel::video {

using nlohmann::json;

namespace {

// The tail read to find where the array ends.
constexpr std::size_t kTailBytes = 4096;

// The JSON text of a member, "" when missing; nothing when it is not a string.
std::optional<std::string> indexText(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

json recordToIndexJson(const SnapshotRecord& r) {
    return {{"id", r.snapshotId}, {"cameraId", r.cameraId}, {"takenAt", r.takenAt}, {"user", r.user},
            {"alarmId", r.alarmId}, {"note", r.note},         {"file", r.file}};
}

std::string indexDump(const json& value) { return value.dump(1, ' ', false, json::error_handler_t::replace); }

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool writeAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// The most a record takes in the file, its separator included (inside the whole array written
// anew each of its lines is indented once more); the brackets around them all.
std::uint64_t recordBytes(const SnapshotRecord& r) {
    const std::string text = indexDump(recordToIndexJson(r));
    return text.size() + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1 + 2;
}
constexpr std::uint64_t kFrameBytes = 4;

bool isPlainFileName(const std::string& name) {
    return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

std::uint64_t fileBytes(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

json snapshotToJson(const SnapshotRecord& r) {
    return {{"snapshotId", r.snapshotId}, {"cameraId", r.cameraId}, {"takenAt", r.takenAt},
            {"user", r.user},             {"alarmId", r.alarmId},   {"note", r.note},
            {"url", "/api/camera-snapshots/" + r.file}};
}

SnapshotIndex::SnapshotIndex(std::filesystem::path folder, std::uint64_t maxIndexBytes)
    : folder_(std::move(folder)), maxIndexBytes_(maxIndexBytes) {}

SnapshotIndex::FileMark SnapshotIndex::markOf() const {
    struct stat st {};
    if (::stat(path().c_str(), &st) != 0) return {};
    return {true, static_cast<std::uintmax_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::uintmax_t>(st.st_ino)};
}

void SnapshotIndex::refresh() {
    if (!loaded_ || markOf() != mark_) load();
}

const std::vector<SnapshotRecord>& SnapshotIndex::records() {
    refresh();
    return records_;
}

const SnapshotRecord* SnapshotIndex::findFile(const std::string& name) {
    refresh();
    const auto it = byFile_.find(name);
    return it == byFile_.end() ? nullptr : &records_[it->second];
}

SnapshotIndex::Usage SnapshotIndex::usage(const std::string& cameraId) {
    refresh();
    const auto it = usage_.find(cameraId);
    return it == usage_.end() ? Usage{} : it->second;
}

void SnapshotIndex::remember(const SnapshotRecord& record, std::uint64_t imageBytes) {
    // The first record of a file name is the one an image request finds.
    byFile_.emplace(record.file, records_.size());
    records_.push_back(record);
    imageBytes_.push_back(imageBytes);
    indexBytes_ += recordBytes(record);
    auto& used = usage_[record.cameraId];
    ++used.count;
    used.bytes += imageBytes;
}

void SnapshotIndex::forget() {
    records_.clear();
    imageBytes_.clear();
    indexBytes_ = 0;
    byFile_.clear();
    usage_.clear();
}

void SnapshotIndex::load() {
    loaded_ = true;
    damaged_ = false;
    forget();
    mark_ = markOf();
    // Opened without waiting and read only as a regular file: a pipe in its place would hold
    // every snapshot request behind the lock its reader holds.
    const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        damaged_ = true;  // moved aside by the next snapshot, like an index that does not parse
        spdlog::warn("[CameraService] snapshot index unreadable: not a regular file");
        return;
    }
    // Not held whole past the limit of every file the gateway reads.
    if (static_cast<std::uintmax_t>(st.st_size) > platform::kMaxProjectFileReadBytes) {
        damaged_ = true;
        spdlog::warn("[CameraService] snapshot index unreadable: larger than {} bytes",
                     platform::kMaxProjectFileReadBytes);
        return;
    }
    auto read = platform::readUpToCap(fd);
    if (!read) {
        damaged_ = true;
        spdlog::warn("[CameraService] snapshot index unreadable: it cannot be read");
        return;
    }
    const std::string text = std::move(*read);
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        damaged_ = true;
        // An append cut short by a crash: the records before it still count.
        if (const auto end = text.rfind('}'); end != std::string::npos) {
            doc = json::parse(text.substr(0, end + 1) + "]", nullptr, false);
            if (!doc.is_array()) doc = json::value_t::discarded;
        }
        if (doc.is_discarded()) {
            spdlog::warn("[CameraService] snapshot index unreadable: not valid JSON");
            return;
        }
        spdlog::warn("[CameraService] snapshot index unreadable: its end is cut short");
    }
    if (!doc.is_array()) return;
    std::size_t skipped = 0;
    for (const auto& element : doc) {
        // One bad record must not hide the ones after it.
        if (!element.is_object()) {
            ++skipped;
            continue;
        }
        const auto id = indexText(element, "id"), camera = indexText(element, "cameraId"),
                   taken = indexText(element, "takenAt"), user = indexText(element, "user"),
                   alarm = indexText(element, "alarmId"), note = indexText(element, "note"),
                   file = indexText(element, "file");
        if (!id || !camera || !taken || !user || !alarm || !note || !file) {
            ++skipped;
            continue;
        }
        SnapshotRecord r{*id, *camera, *taken, *user, *alarm, *note, *file};
        if (r.snapshotId.empty() || r.file.empty()) continue;
        remember(r, isPlainFileName(r.file) ? fileBytes(folder_ / r.file) : 0);
    }
    if (skipped > 0) spdlog::warn("[CameraService] snapshot index unreadable: {} bad record(s) skipped", skipped);
}

bool SnapshotIndex::appendInPlace(const SnapshotRecord& record) {
    const int fd = ::open(path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uintmax_t>(st.st_ino) != mark_.inode ||
        static_cast<std::uintmax_t>(st.st_size) != mark_.size)
        return false;
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t from = size > kTailBytes ? size - kTailBytes : 0;
    std::string tail(size - from, '\0');
    if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from)) != static_cast<ssize_t>(tail.size())) return false;
    // The array's closing bracket, and what stands before it.
    std::size_t close = tail.size();
    while (close > 0 && isJsonSpace(tail[close - 1])) --close;
    if (close == 0 || tail[close - 1] != ']') return false;
    --close;
    std::size_t before = close;
    while (before > 0 && isJsonSpace(tail[before - 1])) --before;
    if (before == 0) return false;
    const bool empty = tail[before - 1] == '[';
    const std::string text = (empty ? "\n" : ",\n") + indexDump(recordToIndexJson(record)) + "\n]\n";
    const auto at = static_cast<off_t>(from + close);
    if (!writeAllAt(fd, text, at) || ::ftruncate(fd, at + static_cast<off_t>(text.size())) != 0) return false;
    // Synced like the whole-file write it stands in for; a failure falls back to that write.
    return ::fdatasync(fd) == 0;
}

void SnapshotIndex::rewrite(const std::vector<SnapshotRecord>& records) {
    if (damaged_ && mark_.exists) {
        // Kept for whoever wants to recover it by hand.
        const auto stamp = std::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(
                                                                 std::chrono::system_clock::now()));
        auto aside = folder_ / ("index.json.corrupt-" + stamp);
        for (int n = 2; std::filesystem::exists(aside); ++n) aside = folder_ / ("index.json.corrupt-" + stamp + "-" + std::to_string(n));
        std::filesystem::rename(path(), aside);
        damaged_ = false;
    }
    json array = json::array();
    for (const auto& r : records) array.push_back(recordToIndexJson(r));
    platform::writeFileAtomic(path(), indexDump(array), false);
}

void SnapshotIndex::append(const SnapshotRecord& record, std::uint64_t imageBytes) {
    refresh();
    if (const auto incoming = recordBytes(record); kFrameBytes + indexBytes_ + incoming > maxIndexBytes_)
        return appendPruning(record, imageBytes, incoming);
    if (!damaged_ && mark_.exists && appendInPlace(record)) {
        remember(record, imageBytes);
        mark_ = markOf();
        return;
    }
    // Missing, damaged, or not what this index last saw: the whole file, replaced in one step.
    auto all = records_;
    all.push_back(record);
    rewrite(all);
    remember(record, imageBytes);
    mark_ = markOf();
}

void SnapshotIndex::appendPruning(const SnapshotRecord& record, std::uint64_t imageBytes, std::uint64_t incoming) {
    // Room left for a sixteenth more, so that the next snapshots are appended in place again.
    const std::uint64_t room = maxIndexBytes_ - maxIndexBytes_ / 16;
    std::size_t dropped = 0;
    std::uint64_t left = indexBytes_;
    while (dropped < records_.size() && kFrameBytes + left + incoming > room) left -= recordBytes(records_[dropped++]);
    std::vector<SnapshotRecord> kept(records_.begin() + static_cast<std::ptrdiff_t>(dropped), records_.end());
    kept.push_back(record);
    rewrite(kept);  // a failure leaves the index and the images as they were
    const std::vector<SnapshotRecord> gone(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(dropped));
    std::vector<std::uint64_t> images(imageBytes_.begin() + static_cast<std::ptrdiff_t>(dropped), imageBytes_.end());
    images.push_back(imageBytes);
    forget();
    for (std::size_t i = 0; i < kept.size(); ++i) remember(kept[i], images[i]);
    mark_ = markOf();
    // An image goes with its record, unless a record kept names it too; a hand-edited record
    // naming anything but an image takes nothing with it.
    for (const auto& r : gone)
        if (r.file.ends_with(".jpg") && isPlainFileName(r.file) && !byFile_.contains(r.file)) {
            std::error_code ec;
            std::filesystem::remove(folder_ / r.file, ec);
        }
    spdlog::info("[CameraService] snapshot index full: the {} oldest snapshot(s) dropped", dropped);
}

}  // namespace ostrel::video
