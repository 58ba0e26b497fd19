/*
 * Keeps the charts and notes of each project in one JSON file and holds a few parsed files in a
 * cache. A public operation checks its input, takes the mutex, loads the project's document and
 * works on it in memory, and a KeepLoaded guard hands the document back to the cache at the end.
 * Changing operations drop the document's file identity before they touch it, and only a
 * successful write gives it a new one, so the cache never receives unsaved changes. A corrupt file
 * is listed as empty but moved aside before a change, while an unreadable one makes both fail.
 */
#include "trends/TrendExplorerStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"

namespace ostrel::api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Counted in UTF-8 characters by utf8Length, as are note texts, while the config and tag path
// limits count bytes.
constexpr std::size_t kMaxChartNameChars = 80;
constexpr std::size_t kMaxConfigBytes = 65536;
constexpr std::size_t kMaxNoteChars = 500;
constexpr std::size_t kMaxTagPaths = 20;
constexpr std::size_t kMaxTagPathBytes = 512;
// Just below 2^53 (about 9.007e15), so a double holds every whole number in this range exactly and
// the cast to a 64-bit integer in addNote cannot overflow.
constexpr double kMaxNoteTs = 9e15;
// Names tried for a corrupt file: the plain stamped one, then the same with -2 up to -100
// appended.
constexpr int kMoveAsideCandidates = 100;
// Far above what the limits allow (200 charts of 64 KB and 2000 notes); a
// larger file was not written by this store and is not loaded into memory.
constexpr std::uintmax_t kMaxStoreFileBytes = 64ull * 1024 * 1024;

// Parsed documents kept between operations: a few projects, each about three
// times its file size in memory (parsed values and chart texts).
constexpr std::size_t kMaxCachedStores = 4;
// Compared with the sum of file sizes, not with the memory the parsed documents take.
constexpr std::uint64_t kMaxCachedBytes = 64ull * 1024 * 1024;

const char* const kReadFailed = "Could not read the Trend Explorer store";

// The shape read() promises to its callers: both members exist and have these types, so operations
// index "charts" and "notes" without testing for them.
json emptyTrendDocument() {
    return json{{"charts", json::object()}, {"notes", json::array()}};
}

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and would
        // pass as below 32 without this cast.
        const auto b = static_cast<unsigned char>(c);
        return b < 32 || b == 127;
    });
}

template <typename Identity>
Identity identityOf(const struct stat& st) {
    // Replacing the file by a rename normally changes the inode, and writing in place changes the
    // times, so equal identities are taken to mean equal content. Times are joined into
    // nanoseconds: 5 s and 20 ns give 5000000020.
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool isNotFoundError(const std::error_code& ec) {
    // These errors all mean that no file can be there under this path, which read() treats as an
    // empty store rather than as a failure.
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::filename_too_long;
}

std::string compactDump(const json& value) {
    // Never throws on invalid UTF-8: bad sequences are written as the replacement character, so
    // the text can differ from the value it came from.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string strictDump(const json& value) {
    // Throws on invalid UTF-8, which is how write() learns that a document cannot be stored
    // unchanged.
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

// The same bytes as a strict compact dump of the whole document (objects are
// written in key order), taking each chart's text from `texts` where present
// and keeping the ones it makes. Throws json::type_error on invalid UTF-8.
std::string dumpReusingChartTexts(const json& document, std::map<std::string, std::string, std::less<>>& texts) {
    std::string out = "{";
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it != document.begin()) out += ',';
        // Keys go through the JSON writer too, so quotes, backslashes and control characters in a
        // chart name are escaped.
        out += strictDump(json(it.key()));
        out += ':';
        // Only the charts object is put together piece by piece. Notes and other top-level members
        // are dumped afresh on each write and need no upkeep of kept texts.
        if (it.key() != "charts" || !it->is_object()) {
            out += strictDump(*it);
            continue;
        }
        out += '{';
        for (auto chart = it->begin(); chart != it->end(); ++chart) {
            if (chart != it->begin()) out += ',';
            out += strictDump(json(chart.key()));
            out += ':';
            auto text = texts.find(chart.key());
            // A kept text is used without comparing it to the chart, so whoever changes or removes
            // a chart must first erase its text, as saveChart and deleteChart do. Otherwise the
            // old content would be written again.
            if (text == texts.end()) text = texts.emplace(chart.key(), strictDump(*chart)).first;
            out += text->second;
        }
        out += '}';
    }
    out += '}';
    return out;
}

// A member read as text: missing gives empty; any other type is a fault of the element.
bool readText(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) {
        out.clear();
        return true;
    }
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A member read as unix milliseconds: missing gives 0, a fraction is cut off.
bool readMillis(const json& object, const char* key, std::int64_t& out) {
    auto it = object.find(key);
    out = 0;
    if (it == object.end()) return true;
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // The bound lies under 2^63 (about 9.22e18), beyond which the cast would be undefined.
        // Within it the cast cuts toward zero, so -1.9 becomes -1.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return false;
        out = static_cast<std::int64_t>(d);
        return true;
    }
    return false;
}

std::string textOr(const json& object, const char* key) {
    // Unlike readText, a member of the wrong type counts as empty here, so ownership and id checks
    // get an answer even for a damaged element.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A chart without a usable "owner" belongs to its "author". An empty result means that the chart
// names nobody.
std::string chartOwner(const json& chart) {
    if (!chart.is_object()) return {};
    std::string owner = textOr(chart, "owner");
    return owner.empty() ? textOr(chart, "author") : owner;
}

bool chartFromJson(const std::string& name, const json& value, TrendChart& chart) {
    chart = TrendChart{};
    chart.name = name;
    auto config = value.find("config");
    chart.config = config != value.end() && config->is_object() ? *config : json::object();
    auto owner = value.find("owner");
    // Tested separately because chartOwner would quietly fall back to the author when the owner is
    // not text. A missing owner is fine, and so is a config of the wrong type, which is shown as
    // an empty object.
    if (owner != value.end() && !owner->is_string()) return false;
    chart.owner = chartOwner(value);
    return readText(value, "author", chart.author) && readMillis(value, "updated", chart.updated);
}

// On false the note may be partly filled and must be dropped. Tag paths are read more leniently:
// entries that are not text are skipped without failing the note.
bool noteFromJson(const json& value, TrendNote& note) {
    note = TrendNote{};
    if (!readText(value, "id", note.id) || !readText(value, "text", note.text) ||
        !readText(value, "author", note.author) || !readMillis(value, "ts", note.ts) ||
        !readMillis(value, "created", note.created))
        return false;
    auto paths = value.find("tagPaths");
    if (paths != value.end() && paths->is_array())
        for (const auto& p : *paths)
            if (p.is_string()) note.tagPaths.push_back(p.get<std::string>());
    return true;
}

// Draws 64 random bits as 16 hex digits, so the value 255 gives n00000000000000ff, and tries again
// while a note in this document has that id.
std::string makeNoteId(const json& notes) {
    static std::once_flag seeded;
    static std::mt19937_64 generator;
    static std::atomic<std::uint64_t> fallback{1};
    std::call_once(seeded, [] { generator.seed(std::random_device{}()); });
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string id = fmt::format("n{:016x}", generator());
        const bool taken = std::any_of(notes.begin(), notes.end(), [&](const json& n) {
            return n.is_object() && textOr(n, "id") == id;
        });
        if (!taken) return id;
    }
    // Reached only after eight taken ids. The hyphen keeps this form, such as n-1-5, apart from
    // the random ones, and the counter grows with each use.
    return fmt::format("n-{}-{}", fallback.fetch_add(1), notes.size());
}

}  // namespace

std::string compactUtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    // Fixed width of 16 characters without colons or spaces, so it fits a file name, and names
    // with the same prefix sort by time.
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
    return buf;
}

std::size_t utf8Length(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // Counts each byte except the continuation bytes 0x80 to 0xBF. The three bytes 61 C3 A9
        // are two characters. Validity is not checked here, so saveChart also calls isValidUtf8.
        return b < 0x80 || b > 0xBF;
    }));
}

// Only works out the folder path; write() creates the folder when something is first stored.
TrendExplorerStore::TrendExplorerStore(const fs::path& directory) : folder_(directory / "trend-explorer") {}

// Keeps the name a single path component, because fileOf joins it to the folder as it is. Two dots
// in a row are refused anywhere, so "a..b" fails too. Every public operation calls this before it
// builds a path.
bool TrendExplorerStore::isSafeProjectName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    if (name.find(':') != std::string::npos) return false;
    return !hasControlCharacter(name);
}

// The keys must match those noteFromJson reads, or stored notes would come back with empty
// members.
json TrendExplorerStore::noteToJson(const TrendNote& note) {
    return json{{"id", note.id},           {"ts", note.ts},           {"text", note.text},
                {"author", note.author},   {"created", note.created}, {"tagPaths", note.tagPaths}};
}

fs::path TrendExplorerStore::fileOf(const std::string& project) const {
    return folder_ / (project + ".json");
}

// Needs the mutex held, as it takes entries out of the cache. Ok covers a missing file, which
// gives the empty document. Corrupt means the content was read but cannot be used, and Unreadable
// that nothing is known about it; after either, the document is the empty one.
TrendReadOutcome TrendExplorerStore::read(const fs::path& file, Loaded& loaded, std::string& reason) {
    loaded.document = emptyTrendDocument();
    loaded.identity.reset();
    loaded.chartTexts.clear();
    try {
        std::error_code ec;
        const auto status = fs::status(file, ec);
        if (ec) {
            if (isNotFoundError(ec)) return TrendReadOutcome::Ok;
            reason = platform::systemMessage(ec);
            return TrendReadOutcome::Unreadable;
        }
        // Covers a missing file that is reported through its type alone, with no error set.
        if (status.type() == fs::file_type::not_found) return TrendReadOutcome::Ok;
        // Checked before opening, since opening a named pipe for reading would block until a
        // writer came, with the mutex held.
        if (status.type() != fs::file_type::regular) {
            reason = "could not be opened";
            return TrendReadOutcome::Unreadable;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // The file may disappear between the status check and this call, which is again an
            // empty store.
            if (errno == ENOENT) return TrendReadOutcome::Ok;
            reason = "could not be opened";
            return TrendReadOutcome::Unreadable;
        }
        // Closes the descriptor on every way out, including an exception thrown while parsing.
        const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        struct stat st {};
        // Asks the open descriptor, not the path, so the size and identity belong to the very file
        // being read even if the path is replaced meanwhile.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            reason = "could not be opened";
            return TrendReadOutcome::Unreadable;
        }
        if (static_cast<std::uintmax_t>(st.st_size) > kMaxStoreFileBytes) {
            reason = "too large";
            return TrendReadOutcome::Unreadable;
        }
        const FileIdentity identity = identityOf<FileIdentity>(st);
        // Taken out while in use; put back by KeepLoaded if it is still what the file holds.
        if (auto cached = cache_.find(file); cached != cache_.end()) {
            const bool same = cached->second.identity == identity;
            if (same) {
                loaded.document = std::move(cached->second.document);
                loaded.chartTexts = std::move(cached->second.chartTexts);
            }
            // The entry goes in either case: after a match its contents have been moved out, and
            // after a mismatch it describes an older state of the file.
            cache_.erase(cached);
            if (same) {
                loaded.identity = identity;
                return TrendReadOutcome::Ok;
            }
        }
        std::string content(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t filled = 0;
        // A single read may return fewer bytes than asked for, so the loop goes on until the size
        // from fstat is reached. An interrupted call is repeated, and end of file stops the loop
        // early if the file has shrunk.
        while (filled < content.size()) {
            const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reason = "could not be read";
                return TrendReadOutcome::Unreadable;
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        // Cuts off the zero bytes left at the end of the buffer when the file turned out shorter
        // than its size said.
        content.resize(filled);
        // Charts are copied and written back recursively: a file nested past what the gateway
        // stores would exhaust the stack.
        if (platform::nestsDeeperThan(content, platform::kMaxStoredJsonDepth)) {
            reason = "nested deeper than " + std::to_string(platform::kMaxStoredJsonDepth) + " levels";
            return TrendReadOutcome::Corrupt;
        }
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object. Syntax errors and an empty file therefore end in the branch below as corrupt.
        json parsed = json::parse(content, nullptr, false);
        if (!parsed.is_object()) {
            reason = "not a JSON object";
            return TrendReadOutcome::Corrupt;
        }
        if (parsed.contains("notes") && !parsed["notes"].is_array()) {
            reason = "\"notes\" is not an array";
            return TrendReadOutcome::Corrupt;
        }
        if (parsed.contains("charts") && !parsed["charts"].is_object()) {
            reason = "\"charts\" is not an object";
            return TrendReadOutcome::Corrupt;
        }
        // A file that was added to while being read is read again next time.
        const bool complete = filled == static_cast<std::size_t>(st.st_size);
        // A member added below is not in the file, so such a document gets no identity and is
        // parsed again next time.
        const bool normal = parsed.contains("notes") && parsed.contains("charts");
        if (!parsed.contains("notes")) parsed["notes"] = json::array();
        if (!parsed.contains("charts")) parsed["charts"] = json::object();
        loaded.document = std::move(parsed);
        if (complete && normal) loaded.identity = identity;
        return TrendReadOutcome::Ok;
    } catch (const std::exception& e) {
        loaded.document = emptyTrendDocument();
        loaded.identity.reset();
        reason = e.what();
        return TrendReadOutcome::Unreadable;
    }
}

// Runs from a destructor, so nothing may escape. It moves the contents out of `loaded`, which must
// not be used afterwards. Documents without an identity, such as those of missing or corrupt
// files, are not kept.
void TrendExplorerStore::remember(const fs::path& file, Loaded& loaded) noexcept {
    if (!loaded.ok || !loaded.identity || loaded.identity->size > kMaxCachedBytes) return;
    try {
        std::uint64_t held = loaded.identity->size;
        for (const auto& [path, entry] : cache_)
            if (path != file) held += entry.identity.size;
        // Drops the least recently used entries until there is room. With 30 and 20 MiB held and
        // 25 MiB coming in, the sum of 75 exceeds 64, so the older entry goes; if that is the 30,
        // 45 remain and the loop ends.
        while (!cache_.empty() && (cache_.size() >= kMaxCachedStores || held > kMaxCachedBytes)) {
            auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            // An old entry of this same file was left out of the sum, so subtracting its size
            // could wrap the unsigned total below zero.
            held -= std::min(held, oldest->second.identity.size);
            cache_.erase(oldest);
        }
        // The counter grows with every stored entry, so the smallest lastUse marks the entry
        // unused for longest.
        cache_[file] = Cached{*loaded.identity, std::move(loaded.document), std::move(loaded.chartTexts), ++useCounter_};
    } catch (...) {
        cache_.erase(file);
    }
}

// Puts a loaded document back into the cache when the operation ends, unless
// it was changed without being written.
class TrendExplorerStore::KeepLoaded {
public:
    KeepLoaded(TrendExplorerStore& store, const fs::path& file, Loaded& loaded)
        : store_(store), file_(file), loaded_(loaded) {}
    // Operations declare the guard after the lock, the path and the document. It is therefore
    // destroyed first, while the mutex is still held and both references are valid.
    ~KeepLoaded() { store_.remember(file_, loaded_); }
    KeepLoaded(const KeepLoaded&) = delete;
    KeepLoaded& operator=(const KeepLoaded&) = delete;

private:
    TrendExplorerStore& store_;
    // A reference, not a copy: the path has to outlive the guard.
    const fs::path& file_;
    Loaded& loaded_;
};

TrendExplorerStore::Loaded TrendExplorerStore::loadForListing(const fs::path& file) {
    Loaded loaded;
    std::string reason;
    switch (read(file, loaded, reason)) {
    case TrendReadOutcome::Ok:
        loaded.ok = true;
        break;
    case TrendReadOutcome::Corrupt:
        spdlog::warn(
            "[TrendExplorer] '{}' is corrupt ({}); listing it as empty. It will be moved aside, not overwritten, on "
            "the next change",
            platform::sanitizedForLog(file.string()), reason);
        // read() left the empty document in place, so the listing succeeds with no entries.
        // Nothing is cached, and the warning comes again with each listing until a change moves
        // the file.
        loaded.ok = true;
        break;
    case TrendReadOutcome::Unreadable:
        spdlog::error("[TrendExplorer] Could not read '{}': {}", platform::sanitizedForLog(file.string()), reason);
        loaded.failure = {TrendStoreCode::StorageError, kReadFailed};
        break;
    }
    return loaded;
}

// Succeeds only when replacing the file loses nothing: it was read, it does not exist, or its
// corrupt content now lies under another name.
TrendExplorerStore::Loaded TrendExplorerStore::loadForChange(const fs::path& file) {
    Loaded loaded;
    std::string reason;
    const auto outcome = read(file, loaded, reason);
    const std::string shown = platform::sanitizedForLog(file.string());
    if (outcome == TrendReadOutcome::Ok) {
        loaded.ok = true;
        return loaded;
    }
    // The file may still hold good data that could not be reached just now, so starting afresh
    // would destroy it.
    if (outcome == TrendReadOutcome::Unreadable) {
        spdlog::error("[TrendExplorer] Could not read '{}' ({}); refusing to write over it", shown, reason);
        loaded.failure = {TrendStoreCode::StorageError, kReadFailed};
        return loaded;
    }
    const std::string base = file.string() + ".corrupt-" + compactUtcStamp();
    std::string detail;
    // The first name is the bare stamp, the second ends in -2. Names already in use are passed
    // over because a rename would replace the file there.
    for (int candidate = 1; candidate <= kMoveAsideCandidates; ++candidate) {
        const fs::path target = candidate == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(candidate));
        std::error_code ec;
        const bool exists = fs::exists(target, ec);
        if (ec) {
            detail = " (" + platform::systemMessage(ec) + ")";
            continue;
        }
        // An error from an earlier candidate no longer matters once a name could be checked, so it
        // is kept out of the final message.
        detail.clear();
        if (exists) continue;
        fs::rename(file, target, ec);
        if (ec) {
            detail = " (" + platform::systemMessage(ec) + ")";
            break;
        }
        spdlog::error("[TrendExplorer] '{}' was corrupt ({}); moved it aside as '{}' and started a fresh store", shown,
                      reason, platform::sanitizedForLog(target.string()));
        // The document is still the empty one set by read(), and the change about to be made
        // becomes the first content of a new file.
        loaded.ok = true;
        return loaded;
    }
    spdlog::error("[TrendExplorer] '{}' is corrupt ({}) and could not be moved aside{}; refusing to overwrite it", shown,
                  reason, detail);
    loaded.failure = {TrendStoreCode::StorageError,
                      "The Trend Explorer store is corrupt and could not be moved aside; nothing was changed"};
    return loaded;
}

bool TrendExplorerStore::write(const fs::path& file, Loaded& loaded) const {
    // Cleared first, so that every failure below leaves the document without an identity and out
    // of the cache.
    loaded.identity.reset();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        spdlog::error("[TrendExplorer] Could not create '{}': {}", platform::sanitizedForLog(file.parent_path().string()),
                      platform::systemMessage(ec));
        return false;
    }
    try {
        // Strings that had to be repaired for writing read back differently,
        // so such a document is not kept.
        std::string bytes;
        bool repaired = false;
        try {
            bytes = dumpReusingChartTexts(loaded.document, loaded.chartTexts);
        } catch (const json::type_error&) {
            // The texts are dropped because they belong to the attempt that failed; the whole
            // document is dumped again with its bad sequences replaced.
            loaded.chartTexts.clear();
            bytes = compactDump(loaded.document);
            repaired = true;
        }
        platform::writeFileAtomic(file, bytes, false);
        struct stat st {};
        // The new identity is taken from the file now at the path, and only if its size equals
        // what was written. If not, the write still counts as done, and the next operation reads
        // the file again.
        if (!repaired && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == bytes.size())
            loaded.identity = identityOf<FileIdentity>(st);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("[TrendExplorer] Write of '{}' failed: {}", platform::sanitizedForLog(file.string()),
                      platform::sanitizedForLog(e.what()));
        return false;
    }
}

TrendStoreResult TrendExplorerStore::listCharts(const std::string& project, std::vector<TrendChart>& charts) {
    // Cleared before any check, so a failed call leaves no charts of an earlier one behind.
    charts.clear();
    if (!isSafeProjectName(project)) return {TrendStoreCode::InvalidProject, "Invalid project name"};
    std::lock_guard lock(mutex_);
    const fs::path file = fileOf(project);
    auto loaded = loadForListing(file);
    if (!loaded.ok) return loaded.failure;
    KeepLoaded keep(*this, file, loaded);
    for (const auto& [name, value] : loaded.document["charts"].items()) {
        if (!value.is_object()) continue;
        TrendChart chart;
        // One damaged chart is left out without failing the listing, and it stays in the document
        // and the file as it is.
        if (!chartFromJson(name, value, chart)) {
            spdlog::warn("[TrendExplorer] Chart '{}' of project '{}' has a member of the wrong type; leaving it out",
                         platform::sanitizedForLog(name), platform::sanitizedForLog(project));
            continue;
        }
        charts.push_back(std::move(chart));
    }
    return {};
}

// Creates a chart or overwrites one. Input is checked before the lock is taken, and `chart` is set
// only after the file has been written.
TrendStoreResult TrendExplorerStore::saveChart(const std::string& project, const std::string& name,
                                               const json& config, const std::string& author, bool developer,
                                               std::int64_t updated, TrendChart& chart) {
    if (!isSafeProjectName(project)) return {TrendStoreCode::InvalidProject, "Invalid project name"};
    if (name.empty() || hasControlCharacter(name) || name.find_first_of("/\\") != std::string::npos ||
        utf8Length(name) > kMaxChartNameChars || !platform::isValidUtf8(name))
        return {TrendStoreCode::InvalidInput,
                "Chart name must be 1-80 characters with no control characters or slashes"};
    if (!config.is_object()) return {TrendStoreCode::InvalidInput, "config must be an object"};
    // Measures the compact form, so white space in the request's text does not count toward the
    // limit.
    if (compactDump(config).size() > kMaxConfigBytes) return {TrendStoreCode::InvalidInput, "config exceeds 64 KB"};

    std::lock_guard lock(mutex_);
    const fs::path file = fileOf(project);
    auto loaded = loadForChange(file);
    if (!loaded.ok) return loaded.failure;
    KeepLoaded keep(*this, file, loaded);
    json& charts = loaded.document["charts"];
    std::string owner = author;
    auto existing = charts.find(name);
    if (existing == charts.end()) {
        // Only a new name counts against the limit; with 200 charts stored, an existing one can
        // still be overwritten.
        if (charts.size() >= kMaxCharts)
            return {TrendStoreCode::LimitReached, "Chart limit reached (200 per project); delete old charts first"};
    } else {
        // The first owner stays: when a developer B overwrites the chart of A, the owner remains A
        // and the author becomes B. A chart that names nobody passes to whoever saves it.
        const std::string stored = chartOwner(*existing);
        if (!stored.empty()) owner = stored;
        if (owner != author && !developer)
            return {TrendStoreCode::Forbidden, "A chart with this name belongs to '" + owner +
                                                   "'; only its owner or a developer can overwrite it. Save it under "
                                                   "another name"};
    }
    // Comes after the refusals above, so a refused save returns an unchanged document to the cache
    // and only a real change costs it its identity.
    loaded.identity.reset();
    loaded.chartTexts.erase(name);
    charts[name] = json{{"config", config}, {"owner", owner}, {"author", author}, {"updated", updated}};
    if (!write(file, loaded)) return {TrendStoreCode::StorageError, "Could not store chart"};
    chart = TrendChart{name, config, owner, author, updated};
    return {};
}

TrendStoreResult TrendExplorerStore::deleteChart(const std::string& project, const std::string& name,
                                                 const std::string& caller, bool developer) {
    if (!isSafeProjectName(project)) return {TrendStoreCode::InvalidProject, "Invalid project name"};
    std::lock_guard lock(mutex_);
    const fs::path file = fileOf(project);
    auto loaded = loadForChange(file);
    if (!loaded.ok) return loaded.failure;
    KeepLoaded keep(*this, file, loaded);
    json& charts = loaded.document["charts"];
    auto existing = charts.find(name);
    if (existing == charts.end()) return {TrendStoreCode::NotFound, "Chart not found"};
    // A chart that is not an object has no owner to compare with, so only a developer can remove
    // it.
    if (!developer && (!existing->is_object() || chartOwner(*existing) != caller))
        return {TrendStoreCode::Forbidden, "Only the chart's owner or a developer can delete it"};
    loaded.identity.reset();
    // Must come before the chart is erased, since the key is read through the iterator that the
    // erase makes invalid.
    loaded.chartTexts.erase(existing.key());
    charts.erase(existing);
    if (!write(file, loaded)) return {TrendStoreCode::StorageError, "Could not store change"};
    return {};
}

TrendStoreResult TrendExplorerStore::listNotes(const std::string& project, std::optional<std::int64_t> from,
                                               std::optional<std::int64_t> to, std::vector<TrendNote>& notes) {
    notes.clear();
    if (!isSafeProjectName(project)) return {TrendStoreCode::InvalidProject, "Invalid project name"};
    std::lock_guard lock(mutex_);
    const fs::path file = fileOf(project);
    auto loaded = loadForListing(file);
    if (!loaded.ok) return loaded.failure;
    KeepLoaded keep(*this, file, loaded);
    for (const auto& value : loaded.document["notes"]) {
        if (!value.is_object()) continue;
        TrendNote note;
        if (!noteFromJson(value, note)) {
            spdlog::warn("[TrendExplorer] A note of project '{}' has a member of the wrong type; leaving it out",
                         platform::sanitizedForLog(project));
            continue;
        }
        // Both bounds are inclusive, and a missing one leaves that side open. From 100 to 200
        // keeps notes at 100 and at 200.
        if ((from && note.ts < *from) || (to && note.ts > *to)) continue;
        notes.push_back(std::move(note));
    }
    // Orders by the time a note marks, then by when it was made. The stable sort leaves notes
    // equal in both in their stored order, which is the order they were added.
    std::stable_sort(notes.begin(), notes.end(), [](const TrendNote& a, const TrendNote& b) {
        return a.ts != b.ts ? a.ts < b.ts : a.created < b.created;
    });
    return {};
}

TrendStoreResult TrendExplorerStore::addNote(const std::string& project, double ts, const std::string& text,
                                             const std::vector<std::string>& tagPaths, const std::string& author,
                                             std::int64_t created, TrendNote& note) {
    if (!isSafeProjectName(project)) return {TrendStoreCode::InvalidProject, "Invalid project name"};
    // The finite test rejects NaN, which would slip past the range test because comparisons with
    // NaN are false.
    if (!std::isfinite(ts) || std::fabs(ts) > kMaxNoteTs)
        return {TrendStoreCode::InvalidInput, "ts must be a finite unix-ms number"};
    if (text.empty() || utf8Length(text) > kMaxNoteChars)
        return {TrendStoreCode::InvalidInput, "text must be 1-500 characters"};
    if (tagPaths.size() > kMaxTagPaths) return {TrendStoreCode::InvalidInput, "tagPaths may hold at most 20 entries"};
    for (const auto& path : tagPaths)
        if (path.empty() || path.size() > kMaxTagPathBytes)
            return {TrendStoreCode::InvalidInput, "tagPaths entries must be 1-512 characters"};

    std::lock_guard lock(mutex_);
    const fs::path file = fileOf(project);
    auto loaded = loadForChange(file);
    if (!loaded.ok) return loaded.failure;
    KeepLoaded keep(*this, file, loaded);
    json& notes = loaded.document["notes"];
    if (notes.size() >= kMaxNotes)
        return {TrendStoreCode::LimitReached, "Note limit reached (2000 per project); delete old notes first"};
    // Done before the note is built and added, so an exception on the way cannot put a
    // half-changed document into the cache.
    loaded.identity.reset();
    // The fraction is cut toward zero: 1500.9 is stored as 1500 and -1.5 as -1.
    TrendNote made{makeNoteId(notes), static_cast<std::int64_t>(std::trunc(ts)), text, author, created, tagPaths};
    notes.push_back(noteToJson(made));
    if (!write(file, loaded)) return {TrendStoreCode::StorageError, "Could not store note"};
    note = std::move(made);
    return {};
}

TrendStoreResult TrendExplorerStore::deleteNote(const std::string& project, const std::string& id,
                                                const std::string& caller, bool developer) {
    if (!isSafeProjectName(project)) return {TrendStoreCode::InvalidProject, "Invalid project name"};
    std::lock_guard lock(mutex_);
    const fs::path file = fileOf(project);
    auto loaded = loadForChange(file);
    if (!loaded.ok) return loaded.failure;
    KeepLoaded keep(*this, file, loaded);
    json& notes = loaded.document["notes"];
    // Elements without a text id can never match, so damaged notes are passed over and remain in
    // the file.
    auto found = std::find_if(notes.begin(), notes.end(), [&](const json& n) {
        return n.is_object() && n.contains("id") && n["id"].is_string() && n["id"].get<std::string>() == id;
    });
    if (found == notes.end()) return {TrendStoreCode::NotFound, "Note not found"};
    if (!developer && textOr(*found, "author") != caller)
        return {TrendStoreCode::Forbidden, "Only the note's author or a developer can delete it"};
    loaded.identity.reset();
    // No kept text has to be dropped here, because only charts have them.
    notes.erase(found);
    if (!write(file, loaded)) return {TrendStoreCode::StorageError, "Could not store change"};
    return {};
}

}  // namespace ostrel::api
