#include "reporting/ReportRunStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/DataPaths.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"
#include "security/CryptoUtils.h"

namespace ostrel::reporting {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kRunColumns =
    "id, report_id, report_name, \"trigger\", \"user\", params, started_at, duration_ms, status, error, "
    "artifact_path, ext, project, notice, bytes";

ReportRun runFromRow(SQLite::Statement& q) {
    ReportRun r;
    r.id = q.getColumn(0).getString();
    r.reportId = q.getColumn(1).getString();
    r.reportName = q.getColumn(2).getString();
    r.trigger = q.getColumn(3).getString();
    r.user = q.getColumn(4).getString();
    r.params = q.getColumn(5).getString();
    r.startedAt = q.getColumn(6).getString();
    r.durationMs = q.getColumn(7).getInt64();
    r.status = q.getColumn(8).getString();
    r.error = q.getColumn(9).getString();
    r.artifactPath = q.getColumn(10).getString();
    r.ext = q.getColumn(11).getString();
    r.project = q.getColumn(12).getString();
    r.notice = q.getColumn(13).getString();
    r.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, q.getColumn(14).getInt64()));
    return r;
}

void removeArtifact(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
}

// A run's file left aside by a stop: moved into place when its row was committed and
// the file is not there yet (it was flushed before the commit), else removed.
void settlePartFile(SQLite::Database& db, const fs::path& part) {
    const fs::path path = fs::path(part).replace_extension();
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) {
        try {
            SQLite::Statement recorded(db, "SELECT 1 FROM report_runs WHERE artifact_path = ?");
            recorded.bind(1, path.string());
            if (recorded.executeStep() && !platform::replacingRename(part, path)) {
                spdlog::info("[ReportRunStore] Put the file of a run recorded before a stop in place: '{}'.",
                             platform::sanitizedForLog(path.string()));
                return;
            }
        } catch (const std::exception& e) {
            // Kept for the next start rather than lost with its row.
            spdlog::warn("[ReportRunStore] Could not look up the run of '{}': {}", platform::sanitizedForLog(part.string()),
                         platform::sanitizedForLog(e.what()));
            return;
        }
    }
    removeArtifact(part.string());
}

// Columns later versions added; a store written before keeps its rows (their project is unknown).
void addMissingColumns(SQLite::Database& db) {
    std::set<std::string> present;
    SQLite::Statement info(db, "PRAGMA table_info(report_runs)");
    while (info.executeStep()) present.insert(info.getColumn(1).getString());
    if (!present.contains("project")) db.exec("ALTER TABLE report_runs ADD COLUMN project TEXT NOT NULL DEFAULT ''");
    if (!present.contains("notice")) db.exec("ALTER TABLE report_runs ADD COLUMN notice TEXT NOT NULL DEFAULT ''");
    if (!present.contains("bytes")) db.exec("ALTER TABLE report_runs ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0");
}

// How long a write waits for another writer of the file. OSTREL_REPORT_RUNS_BUSY_MS lets a test
// hold the file for as long as a loaded host needs without the wait running out under it.
int busyTimeoutMs() {
    constexpr int kDefaultMs = 5000;
    constexpr int kMostMs = 600000;
    const auto text = config::getEnvironmentVariable("OSTREL_REPORT_RUNS_BUSY_MS");
    if (!text) return kDefaultMs;
    int value = 0;
    const auto res = std::from_chars(text->data(), text->data() + text->size(), value);
    if (res.ec != std::errc() || res.ptr != text->data() + text->size() || value < 1 || value > kMostMs) {
        // Read at every store open: said once, not once per open.
        static std::atomic_flag warned = ATOMIC_FLAG_INIT;
        if (!warned.test_and_set())
            spdlog::warn("[ReportRunStore] OSTREL_REPORT_RUNS_BUSY_MS='{}' is not a whole number of 1 to {}; using {}.",
                         platform::sanitizedForLog(text->substr(0, 64)), kMostMs, kDefaultMs);
        return kDefaultMs;
    }
    return value;
}

}  // namespace

ReportRunStore::ReportRunStore(std::string databasePath, std::string runsDir, std::int32_t retention,
                               std::uint64_t bytesPerReport)
    : databasePath_(std::move(databasePath)),
      runsDir_(std::move(runsDir)),
      retention_(retention),
      bytesPerReport_(bytesPerReport) {
    std::error_code ec;
    fs::create_directories(runsDir_, ec);
    if (ec)
        spdlog::warn("[ReportRunStore] Could not create runs dir '{}': {}", runsDir_, ec.message());
    try {
        auto db = std::make_unique<SQLite::Database>(databasePath_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->setBusyTimeout(busyTimeoutMs());
        db->exec("PRAGMA journal_mode=WAL");
        db->exec(
            "CREATE TABLE IF NOT EXISTS report_runs (id TEXT PRIMARY KEY, report_id TEXT NOT NULL DEFAULT '', "
            "report_name TEXT NOT NULL DEFAULT '', \"trigger\" TEXT NOT NULL DEFAULT '', \"user\" TEXT NOT NULL "
            "DEFAULT '', params TEXT NOT NULL DEFAULT '', started_at TEXT NOT NULL DEFAULT '', duration_ms INTEGER "
            "NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT '', error TEXT NOT NULL DEFAULT '', artifact_path TEXT "
            "NOT NULL DEFAULT '', ext TEXT NOT NULL DEFAULT '')");
        db->exec(
            "CREATE INDEX IF NOT EXISTS idx_report_runs_report_started ON report_runs(report_name, started_at)");
        addMissingColumns(*db);
        db->exec("CREATE INDEX IF NOT EXISTS idx_report_runs_project_report ON report_runs(project, report_name, "
                 "\"trigger\")");
        db_ = std::move(db);
        spdlog::info("[ReportRunStore] opened '{}' (runs dir '{}', retention={}).", databasePath_, runsDir_,
                     retention_);
        // Files of runs whose record never landed (the gateway stopped between the two) go;
        // one whose record landed but whose rename did not is put in place.
        for (const auto& entry : fs::directory_iterator(runsDir_, ec))
            if (entry.path().extension() == ".part") settlePartFile(*db_, entry.path());
    } catch (const std::exception& e) {
        db_.reset();
        spdlog::error("[ReportRunStore] Failed to open '{}': {}", databasePath_, platform::sanitizedForLog(e.what()));
    }
}

ReportRunStore::~ReportRunStore() = default;

namespace {

// Writes `bytes` to `partPath` and flushes them to disk; `path` names the file in errors.
void writeSynced(const std::string& partPath, std::string_view bytes, const std::string& path) {
    const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot open artifact file: " + path);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write artifact file: " + path);
}

}  // namespace

std::optional<ReportRun> ReportRunStore::record(ReportRun run, std::string_view artifact) {
    std::lock_guard lock(mutex_);
    if (!db_) {
        spdlog::error("[ReportRunStore] record() called with no open database \u2014 dropped.");
        return std::nullopt;
    }
    std::string partPath;
    bool inserted = false;
    try {
        // The id is made by the writers from random hex; a path separator in it would
        // leave the runs folder.
        if (run.id.empty() || run.id.find_first_of("/\\") != std::string::npos || run.id == "." || run.id == "..")
            throw std::runtime_error("invalid run id");
        const std::string fileName = run.id + "." + (run.ext.empty() ? std::string("bin") : run.ext);
        const std::string path = (fs::path(runsDir_) / fileName).string();
        // Written aside, recorded, then renamed into place: a file in the folder always has its row.
        partPath = path + ".part";
        // On disk before its row is committed, so a power loss cannot leave a row whose file is empty.
        writeSynced(partPath, artifact, path);
        run.artifactPath = path;
        run.bytes = artifact.size();
        SQLite::Statement insert(*db_, std::string("INSERT INTO report_runs (") + kRunColumns +
                                           ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, run.id);
        insert.bind(2, run.reportId);
        insert.bind(3, run.reportName);
        insert.bind(4, run.trigger);
        insert.bind(5, run.user);
        insert.bind(6, run.params);
        insert.bind(7, run.startedAt);
        insert.bind(8, static_cast<std::int64_t>(run.durationMs));
        insert.bind(9, run.status);
        insert.bind(10, run.error);
        insert.bind(11, run.artifactPath);
        insert.bind(12, run.ext);
        insert.bind(13, run.project);
        insert.bind(14, run.notice);
        insert.bind(15, static_cast<std::int64_t>(run.bytes));
        insert.exec();
        inserted = true;
        // The folder is flushed after the rename, so the file keeps its final name.
        if (const auto ec = platform::replacingRename(partPath, path))
            throw std::runtime_error("cannot move artifact file into place: " + ec.message());
    } catch (const std::exception& e) {
        spdlog::error("[ReportRunStore] Failed to record run '{}': {}", platform::sanitizedForLog(run.id),
                      platform::sanitizedForLog(e.what()));
        if (!partPath.empty()) removeArtifact(partPath);
        if (inserted) {
            try {
                SQLite::Statement del(*db_, "DELETE FROM report_runs WHERE id = ?");
                del.bind(1, run.id);
                del.exec();
            } catch (const std::exception& again) {
                spdlog::error("[ReportRunStore] The row of run '{}' stays without its file: {}",
                              platform::sanitizedForLog(run.id), platform::sanitizedForLog(again.what()));
            }
        }
        return std::nullopt;
    }
    sweep(run);
    return run;
}

void ReportRunStore::sweep(const ReportRun& recorded) {
    if (!db_) return;
    try {
        // One transaction, and the rows chosen once: the rows deleted are exactly the ones
        // whose files are removed. Newest first by insertion order, whatever the clock said.
        // It takes the write lock up front: a read that had to upgrade would be refused at once
        // beside another writer instead of waiting the busy timeout for it.
        SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        std::vector<std::pair<std::string, std::string>> expired;
        {
            SQLite::Statement q(*db_,
                                "SELECT id, artifact_path, bytes FROM report_runs WHERE project = ? AND report_name = ? "
                                "AND \"trigger\" = ? ORDER BY rowid DESC");
            q.bind(1, recorded.project);
            q.bind(2, recorded.reportName);
            q.bind(3, recorded.trigger);
            std::int64_t kept = 0;
            std::uint64_t keptBytes = 0;
            bool full = false;
            while (q.executeStep()) {
                const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, q.getColumn(2).getInt64()));
                // The run just recorded always stays; past the first run over a limit, every older one goes.
                full = full || (retention_ > 0 && kept >= retention_) ||
                       (kept > 0 && keptBytes + bytes > bytesPerReport_);
                if (full) {
                    expired.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
                    continue;
                }
                ++kept;
                keptBytes += bytes;
            }
        }
        if (expired.empty()) return;
        SQLite::Statement del(*db_, "DELETE FROM report_runs WHERE id = ?");
        for (const auto& [id, path] : expired) {
            del.bind(1, id);
            del.exec();
            del.reset();
        }
        transaction.commit();
        for (const auto& entry : expired) removeArtifact(entry.second);
        spdlog::info("[ReportRunStore] Retention sweep removed {} run(s).", expired.size());
    } catch (const std::exception& e) {
        spdlog::warn("[ReportRunStore] Retention sweep failed: {}", platform::sanitizedForLog(e.what()));
    }
}

std::optional<ReportRun> ReportRunStore::get(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    try {
        SQLite::Statement q(*db_, std::string("SELECT ") + kRunColumns + " FROM report_runs WHERE id = ?");
        q.bind(1, id);
        if (q.executeStep()) return runFromRow(q);
    } catch (const std::exception& e) {
        spdlog::error("[ReportRunStore] get('{}') failed: {}", platform::sanitizedForLog(id),
                      platform::sanitizedForLog(e.what()));
        throw ReportRunStoreError(e.what());
    }
    return std::nullopt;
}

std::vector<ReportRun> ReportRunStore::list(const std::string& project, const std::string& reportName,
                                            std::int32_t limit) {
    std::lock_guard lock(mutex_);
    std::vector<ReportRun> runs;
    if (!db_) return runs;
    try {
        SQLite::Statement q(*db_, std::string("SELECT ") + kRunColumns +
                                      " FROM report_runs WHERE project = ? AND report_name = ? ORDER BY rowid DESC "
                                      "LIMIT ?");
        q.bind(1, project);
        q.bind(2, reportName);
        q.bind(3, limit);
        while (q.executeStep()) runs.push_back(runFromRow(q));
    } catch (const std::exception& e) {
        spdlog::error("[ReportRunStore] list('{}') failed: {}", platform::sanitizedForLog(reportName),
                      platform::sanitizedForLog(e.what()));
        throw ReportRunStoreError(e.what());
    }
    return runs;
}

bool ReportRunStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    std::string path;
    try {
        {
            // The read ends first: a delete that had to upgrade it would be refused at once while
            // another writer holds the file, instead of waiting the busy timeout for it.
            SQLite::Statement q(*db_, "SELECT artifact_path FROM report_runs WHERE id = ?");
            q.bind(1, id);
            if (!q.executeStep()) return false;
            path = q.getColumn(0).getString();
        }
        SQLite::Statement del(*db_, "DELETE FROM report_runs WHERE id = ?");
        del.bind(1, id);
        del.exec();
    } catch (const std::exception& e) {
        spdlog::error("[ReportRunStore] remove('{}') failed: {}", platform::sanitizedForLog(id),
                      platform::sanitizedForLog(e.what()));
        throw ReportRunStoreError(e.what());
    }
    removeArtifact(path);
    return true;
}

std::string newReportRunId() { return security::CryptoUtils::randomBytes(16); }

json reportRunJson(const ReportRun& run) {
    json j = {{"id", run.id},     {"trigger", run.trigger}, {"user", run.user},
              {"startedAt", run.startedAt}, {"durationMs", run.durationMs}, {"status", run.status}};
    if (!run.error.empty()) j["error"] = run.error;
    if (!run.notice.empty()) j["notice"] = run.notice;
    return j;
}

std::string reportArtifactContentType(std::string_view ext) {
    if (ext == "pdf") return "application/pdf";
    if (ext == "html") return "text/html";
    if (ext == "csv") return "text/csv";
    if (ext == "excel" || ext == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    return "application/octet-stream";
}

std::string reportRunExtension(std::string_view format) {
    if (format.empty()) return "pdf";
    std::string ext = platform::lowerAscii(std::string(format));
    const bool plain = ext.size() <= 16 && std::ranges::all_of(ext, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    return plain ? ext : "bin";
}

std::string reportRunDownloadName(const ReportRun& run) {
    std::string name = (run.reportName.empty() ? std::string() : run.reportName + "_") + run.id + "." + run.ext;
    // It goes between double quotes in a header: no quote, backslash or control byte.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\') c = '_';
    return name;
}

std::int32_t readReportRunRetention(const std::string& projectFile) {
    constexpr std::int32_t kDefault = 200;
    // A pipe or a huge file in the project file's place must not hold the start.
    const auto text = platform::readBoundedRegularFile(projectFile);
    if (!text) return kDefault;
    try {
        const json document = json::parse(*text);
        if (!document.is_object() || !document.contains("reportRunRetention")) return kDefault;
        const json& value = document["reportRunRetention"];
        if (!value.is_number()) throw std::runtime_error("reportRunRetention is not a number");
        const double d = value.get<double>();
        if (!(d >= -2147483648.0 && d <= 2147483647.0)) throw std::runtime_error("reportRunRetention is out of range");
        return static_cast<std::int32_t>(d);
    } catch (const std::exception& e) {
        spdlog::warn("[Kestor] Could not read reportRunRetention from '{}': {} \u2014 using default 200.",
                     platform::sanitizedForLog(projectFile), platform::sanitizedForLog(e.what()));
        return kDefault;
    }
}

}  // namespace ostrel::reporting
