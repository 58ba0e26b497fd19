#pragma once
// Fetching a report's data sources into a run's context: current tag values,
// tag history in buckets, named queries and project scripts. The on-demand
// render and the scheduled run both use these; each decides which failure
// ends its run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/TagValue.h"
#include "reporting/ReportDataContext.h"

namespace ostrel::core {
class TagManager;
}
namespace ostrel::historian {
class Historian;
struct HistorySample;
}  // namespace ostrel::historian
namespace ostrel::scripting {
class ScriptEngine;
struct ScriptCaller;
}  // namespace ostrel::scripting

namespace ostrel::reporting {

struct ReportData;
struct ReportDataSourceDef;

// A data source that could not be fetched; the render answers with its status.
class SourceFetchError : public std::runtime_error {
public:
    SourceFetchError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct TagHistorySpec {
    std::vector<std::string> tags;
    std::string startParam;
    std::string endParam;
    std::string interval = "1h";
    std::string aggregate = "avg";
    bool ok = false;
    std::string error;
};

// What the sources read besides the context; set once at start-up.
struct ReportQueryEnvironment {
    core::TagManager* tagManager = nullptr;
    historian::Historian* historian = nullptr;
    std::string historianDbPath;  // the SQLite file of the default connection; may be empty
    std::filesystem::path projectFile;
};

// More buckets than this would pin memory without bound.
inline constexpr std::uint64_t kMaxTagHistoryRows = 50000;
inline constexpr std::uint64_t kMaxNamedQueryRows = 50000;
// Bucket values of one tagHistory source (rows times tags), each a JSON member in memory.
inline constexpr std::uint64_t kMaxTagHistoryValues = 1'000'000;
inline constexpr std::uint64_t kTagHistoryPageRows = 5000;

void readTagSources(const std::vector<ReportDataSourceDef>& sources, ReportDataContext& context,
                    core::TagManager* tagManager);
nlohmann::json tagValueToJson(const core::TagValue& value);

TagHistorySpec parseTagHistorySource(std::string_view definition);
std::string tagHistoryDefinitionError(std::string_view definition, std::string_view reason);
// Whole seconds; 0 when not valid.
std::int32_t parseHistoryInterval(std::string_view interval);

// The instant of a time parameter in ticks: "now" when the parameter is absent or null;
// "Z" and +hh[:mm] offsets applied, zone-less text read as UTC. Throws SourceFetchError
// 400 "parameter '<name>' is not a date/time" for any other text.
std::int64_t resolveTimeParam(const ReportDataContext& context, const std::string& name);

// How many rows the buckets of [start, end) can give at most.
std::uint64_t tagHistoryBucketCount(const TagHistorySpec& spec, std::int64_t start, std::int64_t end);
// SourceFetchError 400 when the buckets of [start, end) exceed kMaxTagHistoryRows, or
// their values (buckets times tags) kMaxTagHistoryValues.
void checkTagHistoryRows(const std::string& sourceName, const TagHistorySpec& spec, std::int64_t start,
                         std::int64_t end);
// One pass over each tag's samples. samples[i] belongs to spec.tags[i].
ReportRows buildTagHistoryRows(const TagHistorySpec& spec, std::int64_t start, std::int64_t end,
                               const std::vector<std::vector<historian::HistorySample>>& samples);
// The connection a tagHistory source reads the tag from: "historian" when registered,
// else the tag's own history connection, else "default".
std::string tagHistoryConnection(const ReportQueryEnvironment& environment, const std::string& tagPath);
// The buckets of every tag the source names between start and end, the raw samples read
// page by page within the run's budget: its time, and its samples (a notice says where a
// source was cut). History errors pass through.
ReportRows fetchTagHistoryRows(const ReportQueryEnvironment& environment, const std::string& sourceName,
                               const TagHistorySpec& spec, std::int64_t start, std::int64_t end, RenderBudget& budget);

std::unordered_map<std::string, nlohmann::json> buildNamedQueryParams(const nlohmann::json& namedQuery,
                                                                      const ReportDataContext& context);
// The rows of a named query within the run's budget; its columns (in the query's order) and a
// notice when the rows were cut go to the context. The database's own error texts go to the
// log only.
ReportRows runNamedQuerySource(const std::string& sourceName, const nlohmann::json& namedQuery,
                               ReportDataContext& context, const ReportQueryEnvironment& environment);

// The "query" source that reads another database than the historian's file: its
// refusal text, or empty when every query source is allowed.
std::string unsupportedQueryConnection(const ReportData& definition);

// The declared parameters with the run's values, compact JSON.
std::string scriptParamsText(const ReportData& definition, const ReportDataContext& context);

struct ScriptSourceResult {
    enum class Outcome { Rows, TimedOut, Stopped, Failed, NotAList };
    Outcome outcome = Outcome::Rows;
    ReportRows rows;
    std::string error;
};
// Runs a script body on the engine and waits for its rows at most `timeout`, or until
// `stop` is requested. A completion after the wait ended is dropped.
ScriptSourceResult runScriptSource(scripting::ScriptEngine& engine, const std::string& body,
                                   const std::string& paramsText, const scripting::ScriptCaller& caller,
                                   std::chrono::milliseconds timeout, std::stop_token stop);

}  // namespace ostrel::reporting
