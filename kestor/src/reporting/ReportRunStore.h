#pragma once
// Every report run, on demand or scheduled, with its output file: records in
// an SQLite database, artifacts as files in a runs folder. Each project's
// report keeps its newest runs of each trigger apart: at most the retention
// count of them, and at most kRunBytesPerReport of their files, so one
// report's renders never push out another's runs, nor on-demand renders the
// scheduled ones.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace SQLite {
class Database;
}

namespace ostrel::reporting {

struct ReportRun {
    std::string id;
    std::string project;
    std::string reportId;
    std::string reportName;
    std::string trigger;  // "on-demand" or "scheduled"
    std::string user;
    std::string params;
    std::string startedAt;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
    std::int64_t durationMs = 0;
    std::string status;  // "success" or "failure"
    std::string error;
    std::string artifactPath;  // set by record()
    std::string ext;
    std::string notice;        // what the run cut to stay within its limits
    std::uint64_t bytes = 0;   // the artifact's size; set by record()
};

// The artifact bytes one report's runs of one trigger keep together.
inline constexpr std::uint64_t kRunBytesPerReport = 512ull << 20;

// The database failed (busy past its timeout, an I/O error): not the same as a run that is not there.
class ReportRunStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReportRunStore {
public:
    // Never throws: a store whose database could not be opened drops runs and finds none.
    ReportRunStore(std::string databasePath, std::string runsDir, std::int32_t retention,
                   std::uint64_t bytesPerReport = kRunBytesPerReport);
    ~ReportRunStore();
    ReportRunStore(const ReportRunStore&) = delete;
    ReportRunStore& operator=(const ReportRunStore&) = delete;

    std::optional<ReportRun> record(ReportRun run, std::string_view artifact);
    // get, list and remove throw ReportRunStoreError when the database fails; a store that
    // never opened its database finds nothing.
    std::optional<ReportRun> get(const std::string& id);
    // Newest first by the order they were recorded in.
    std::vector<ReportRun> list(const std::string& project, const std::string& reportName, std::int32_t limit);
    // False when there is no such run.
    bool remove(const std::string& id);

    std::int32_t retention() const { return retention_; }

private:
    void sweep(const ReportRun& recorded);  // mutex held

    std::string databasePath_;
    std::string runsDir_;
    std::int32_t retention_;
    std::uint64_t bytesPerReport_;
    std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

// A new run id: 16 random bytes as 32 hex digits.
std::string newReportRunId();
// The list answer's element: id, trigger, user, startedAt, durationMs, status, error and notice (when set).
nlohmann::json reportRunJson(const ReportRun& run);
// The download's content type by the run's ext.
std::string reportArtifactContentType(std::string_view ext);
// The extension a run of a report in `format` is stored with: the format in lower case ("pdf" when
// empty) when it is a plain name of letters and digits (at most 16), else "bin", so the run's file
// name never takes a path from the definition.
std::string reportRunExtension(std::string_view format);
// "<report>_<id>.<ext>", or "<id>.<ext>" without a report name.
std::string reportRunDownloadName(const ReportRun& run);

// The retention count of the project file's top-level "reportRunRetention": 200 when the
// member is absent or the file cannot be opened; a warning and 200 when it is unreadable.
std::int32_t readReportRunRetention(const std::string& projectFile);

}  // namespace ostrel::reporting
