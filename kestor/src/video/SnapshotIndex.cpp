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

std::uint64_t fileBytes(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// The records of an index whose last append a crash cut short: up to the last closing brace,
// or, when that brace is inside the cut record's text, up to where that record begins. A record
// begins with "{" alone after a line break and its indent, which no text inside one can hold.
json recordsBeforeACut(const std::string& text) {
    const auto asArray = [](std::string prefix) {
        while (!prefix.empty() && isJsonSpace(prefix.back())) prefix.pop_back();
        if (!prefix.empty() && prefix.back() == ',') prefix.pop_back();
        json doc = json::parse(prefix + "]", nullptr, false);
        return doc.is_array() ? doc : json(json::value_t::discarded);
    };
    if (const auto end = text.rfind('}'); end != std::string::npos)
        if (json doc = asArray(text.substr(0, end + 1)); !doc.is_discarded()) return doc;
    for (auto at = text.rfind('{'); at != std::string::npos && at > 0; at = text.rfind('{', at - 1)) {
        auto before = at;
        while (before > 0 && text[before - 1] == ' ') --before;
        if (before > 0 && text[before - 1] == '\n') return asArray(text.substr(0, before));
    }
    return json::value_t::discarded;
}

}  // namespace

json snapshotToJson(const SnapshotRecord& r) {
    return {{"snapshotId", r.snapshotId}, {"cameraId", r.cameraId}, {"takenAt", r.takenAt},
            {"user", r.user},             {"alarmId", r.alarmId},   {"note", r.note},
            {"url", "/api/camera-snapshots/" + r.file}};
}

SnapshotIndex::SnapshotIndex(std::filesystem::path folder) : folder_(std::move(folder)) {}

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
    auto& used = usage_[record.cameraId];
    ++used.count;
    used.bytes += imageBytes;
}

void SnapshotIndex::load() {
    loaded_ = true;
    damaged_ = false;
    records_.clear();
    byFile_.clear();
    usage_.clear();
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
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            damaged_ = true;
            spdlog::warn("[CameraService] snapshot index unreadable: it cannot be read");
            return;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        damaged_ = true;
        doc = recordsBeforeACut(text);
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
        const bool plainName = r.file.find_first_of("/\\") == std::string::npos && r.file.find("..") == std::string::npos;
        remember(r, plainName ? fileBytes(folder_ / r.file) : 0);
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
    std::filesystem::path aside;
    if (damaged_ && mark_.exists) {
        // Kept for whoever wants to recover it by hand.
        const auto stamp = std::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(
                                                                 std::chrono::system_clock::now()));
        aside = folder_ / ("index.json.corrupt-" + stamp);
        for (int n = 2; std::filesystem::exists(aside); ++n) aside = folder_ / ("index.json.corrupt-" + stamp + "-" + std::to_string(n));
        std::filesystem::rename(path(), aside);
    }
    json array = json::array();
    for (const auto& r : records) array.push_back(recordToIndexJson(r));
    try {
        platform::writeFileAtomic(path(), indexDump(array), false);
    } catch (...) {
        // A new index that could not be written (a full disk) must not leave none: the damaged
        // one goes back, and with it the records read from it, for the next write to try again.
        if (!aside.empty()) {
            std::error_code ec;
            std::filesystem::rename(aside, path(), ec);
            if (ec)
                spdlog::error("[CameraService] snapshot index could not be put back from '{}': {}",
                              aside.filename().string(), ec.message());
        }
        throw;
    }
    if (!aside.empty()) damaged_ = false;
}

void SnapshotIndex::append(const SnapshotRecord& record, std::uint64_t imageBytes) {
    refresh();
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

}  // namespace ostrel::video
