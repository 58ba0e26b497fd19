#include "config/SharedConfigDocument.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "config/ProjectTreeWriter.h"
#include "config/StagedFiles.h"

namespace ostrel::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// How long a reader waits for another one that is loading the same files
// before it loads them itself.
constexpr auto kLoadWait = std::chrono::seconds(10);

struct EntryStamp {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint32_t mode = 0;
    bool operator==(const EntryStamp&) const = default;
};

struct FilesStamp {
    std::uint64_t generation = 0;
    std::vector<EntryStamp> entries;
    std::uintmax_t bytes = 0;
    bool operator==(const FilesStamp& o) const { return generation == o.generation && entries == o.entries; }
};

std::int64_t nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// False when the entry exists but cannot be looked at; a missing one is
// recorded as missing.
bool addEntry(const fs::path& p, std::string label, FilesStamp& stamp) {
    struct stat st {};
    EntryStamp e;
    e.path = std::move(label);
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return false;
        stamp.entries.push_back(std::move(e));
        return true;
    }
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.size = st.st_size;
    e.mtimeNs = nanos(st.st_mtim);
    e.ctimeNs = nanos(st.st_ctim);
    e.mode = st.st_mode;
    if (S_ISREG(st.st_mode)) stamp.bytes += static_cast<std::uintmax_t>(st.st_size);
    stamp.entries.push_back(std::move(e));
    return true;
}

// Everything the joined read depends on; nothing when the files cannot be
// looked at, and the document is then not kept.
std::optional<FilesStamp> readStamp(const fs::path& path) {
    FilesStamp stamp;
    // Read first: a save that finishes while the files are looked at moves it on.
    stamp.generation = configWriteGeneration();
    const fs::path dir = configDirectory(path);
    if (!addEntry(path, "", stamp)) return std::nullopt;
    if (!addEntry(dir / kStagingFolder, std::string(kStagingFolder), stamp)) return std::nullopt;
    const fs::path tree = dir / "projects";
    if (!addEntry(tree, "projects", stamp)) return std::nullopt;
    if (stamp.entries.back().mode == 0) return stamp;
    std::error_code ec;
    FilesStamp walk;
    for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec))
        if (!addEntry(it->path(), it->path().lexically_relative(tree).generic_string(), walk)) return std::nullopt;
    if (ec) return std::nullopt;
    std::ranges::sort(walk.entries, {}, &EntryStamp::path);
    stamp.bytes += walk.bytes;
    std::ranges::move(walk.entries, std::back_inserter(stamp.entries));
    return stamp;
}

struct Slot {
    std::string key;
    FilesStamp stamp;
    std::shared_ptr<const json> document;
    std::uint64_t lastUse = 0;
};

struct Kept {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::uint64_t uses = 0;
    std::timed_mutex loading;
};

Kept& kept() {
    static Kept k;
    return k;
}

std::shared_ptr<const json> lookup(const std::string& key, const FilesStamp& stamp) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    for (auto& slot : k.slots)
        if (slot.key == key && slot.stamp == stamp) {
            slot.lastUse = ++k.uses;
            return slot.document;
        }
    return nullptr;
}

void keep(const std::string& key, FilesStamp stamp, std::shared_ptr<const json> document) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    auto it = std::ranges::find(k.slots, key, &Slot::key);
    if (it == k.slots.end()) {
        if (k.slots.size() >= kMaxSharedDocuments)
            k.slots.erase(std::ranges::min_element(k.slots, {}, &Slot::lastUse));
        it = k.slots.insert(k.slots.end(), Slot{key, {}, {}, 0});
    }
    it->stamp = std::move(stamp);
    it->document = std::move(document);
    it->lastUse = ++k.uses;
}

void forget(const std::string& key) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    std::erase_if(k.slots, [&](const Slot& s) { return s.key == key; });
}

std::shared_ptr<const json> loadFresh(const fs::path& path) {
    return std::make_shared<const json>(loadConfigDocument(path));
}

}  // namespace

std::shared_ptr<const json> sharedConfigDocument(const fs::path& path) {
    std::error_code ec;
    const std::string key = fs::absolute(path, ec).lexically_normal().string();
    if (ec) return loadFresh(path);
    auto stamp = readStamp(path);
    if (!stamp) return loadFresh(path);
    if (auto hit = lookup(key, *stamp)) return hit;

    // One reader loads; the others wait for its copy instead of parsing their own.
    std::unique_lock loading(kept().loading, std::defer_lock);
    if (!loading.try_lock_for(kLoadWait)) return loadFresh(path);
    stamp = readStamp(path);
    if (!stamp) return loadFresh(path);
    if (auto hit = lookup(key, *stamp)) return hit;
    auto document = loadFresh(path);
    // Kept only when nothing moved while it was read: then it is the content of that stamp.
    if (stamp->bytes <= kMaxSharedDocumentFileBytes)
        if (auto after = readStamp(path); after && *after == *stamp) {
            keep(key, std::move(*stamp), document);
            return document;
        }
    forget(key);
    return document;
}

}  // namespace ostrel::config
