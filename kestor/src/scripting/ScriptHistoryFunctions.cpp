/*
 * Gives scripts two functions for reading tag history and guards the way to the historian. Each
 * call checks the script's capability and whether an anonymous caller may read the tag, converts
 * Unix seconds to ticks, and only then loads the historian pointer. The reads themselves are done
 * by historyRange and historyAggregate, called with the GIL held. Bad arguments and refusals raise
 * Python errors, whereas a missing historian or an empty connection name logs a warning and
 * returns an empty list.
 */
#include "scripting/ScriptHistoryFunctions.h"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "scripting/ScriptApiState.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::scripting {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Applies only to callers whose kind is not 0 and who are anonymous; others pass without the tag
// being looked at. The exception reaches the script as a RuntimeError.
void checkAnonymousRead(const std::string& path, const char* functionName) {
    const ScriptCaller caller = currentScriptCaller();
    if (caller.kind != 0 && caller.anonymous && !api::isTagPublicRead(path))
        throw std::runtime_error(std::string("[ostrel.") + functionName + "] refused for '" + path +
                                 "': this tag is not readable without signing in");
}

// The result is the position in the names table, compared without regard to case, so
// "timeWeightedAvg" gives 6. That number is cast to historian::AggregateMode and used in the
// switch of historyAggregate, so the three orders must stay the same. Returns -1 for an unknown
// name.
int parseMode(const std::string& mode) {
    std::string lower = mode;
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const names[] = {"avg", "min", "max", "first", "last", "range", "timeweightedavg", "integral"};
    for (int i = 0; i < 8; ++i)
        if (lower == names[i]) return i;
    return -1;
}

nb::list queryHistory(const std::string& path, std::int64_t fromTs, std::int64_t toTs, const std::string& connection) {
    requireScriptCapability(api::Capability::HistoryRead, "query_history", "HistoryRead");
    checkAnonymousRead(path, "query_history");
    const std::int64_t from = unixSecondsToTicks(fromTs, "query_history");
    const std::int64_t to = unixSecondsToTicks(toTs, "query_history");
    // Loaded once into a local, so the null test and the call below use the same pointer even if
    // the shared one changes.
    historian::Historian* historian = scriptApiState().historian.load();
    if (!historian) {
        spdlog::warn("[Script] ostrel.query_history: Historian not initialized.");
        return nb::list();
    }
    if (connection.empty()) {
        spdlog::warn("[Script] ostrel.query_history: connection name is empty, returning empty list.");
        return nb::list();
    }
    return historyRange(*historian, connection, path, from, to);
}

nb::list queryHistoryAggregate(const std::string& path, std::int64_t fromTs, std::int64_t toTs, const std::string& mode,
                               std::int32_t buckets, const std::string& connection, std::int64_t maxHoldSeconds) {
    // Mode, buckets and hold time are checked before any permission, so a malformed call raises
    // ValueError whoever makes it. Bucket counts 1 and 5000 are both accepted.
    const int modeNumber = parseMode(mode);
    if (modeNumber < 0)
        throw std::invalid_argument(
            "ostrel.query_history_aggregate: mode must be avg, min, max, first, last, range, timeWeightedAvg or "
            "integral, not '" +
            mode + "'");
    if (buckets < 1 || buckets > 5000)
        throw std::invalid_argument("ostrel.query_history_aggregate: buckets must be between 1 and 5000");
    if (maxHoldSeconds < 0)
        throw std::invalid_argument("ostrel.query_history_aggregate: max_hold_seconds must be >= 0");
    requireScriptCapability(api::Capability::HistoryRead, "query_history_aggregate", "HistoryRead");
    checkAnonymousRead(path, "query_history_aggregate");
    const std::int64_t from = unixSecondsToTicks(fromTs, "query_history_aggregate");
    const std::int64_t to = unixSecondsToTicks(toTs, "query_history_aggregate");
    historian::Historian* historian = scriptApiState().historian.load();
    if (!historian) {
        spdlog::warn("[Script] ostrel.query_history_aggregate: Historian not initialized.");
        return nb::list();
    }
    if (connection.empty()) {
        spdlog::warn("[Script] ostrel.query_history_aggregate: connection name is empty, returning empty list.");
        return nb::list();
    }
    return historyAggregate(*historian, connection, path, from, to, buckets, modeNumber, maxHoldSeconds);
}

}  // namespace

// The range is checked before multiplying, since signed overflow is undefined. The limit is
// 922337203685: times 10000000 it still fits in 64 bits, while one second more would not. The
// lower bound mirrors the upper one. A timestamp of 1700000000 becomes 17000000000000000.
std::int64_t unixSecondsToTicks(std::int64_t seconds, const char* functionName) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / kTicksPerSecond;
    if (seconds > limit || seconds < -limit)
        throw std::invalid_argument(std::string("ostrel.") + functionName +
                                    ": a timestamp must lie between -" + std::to_string(limit) + " and " +
                                    std::to_string(limit) + " seconds");
    return seconds * kTicksPerSecond;
}

// The argument names are what scripts use as keywords, and they must follow the order of the C++
// parameters. Leaving out connection passes an empty string, which makes both functions return an
// empty list.
void defineHistoryFunctions(nb::module_& m) {
    m.def("query_history", &queryHistory, nb::arg("path"), nb::arg("from_ts"), nb::arg("to_ts"),
          nb::arg("connection") = "",
          "Query tag history. from_ts and to_ts are Unix timestamps (integer seconds). connection is the named DB "
          "connection (optional, defaults to empty).");
    m.def("query_history_aggregate", &queryHistoryAggregate, nb::arg("path"), nb::arg("from_ts"), nb::arg("to_ts"),
          nb::arg("mode"), nb::arg("buckets") = 1, nb::arg("connection") = "", nb::arg("max_hold_seconds") = 3600,
          "Aggregate tag history into at most `buckets` dicts. from_ts and to_ts are Unix timestamps (integer "
          "seconds). mode is avg, min, max, first, last, range, timeWeightedAvg or integral; integral is value x hours "
          "(a kW tag gives kWh). connection is the named DB connection (optional, defaults to empty, which returns an "
          "empty list). max_hold_seconds caps how long one sample may hold its value in the time-weighted modes "
          "(default 3600, 0 = unlimited), so a gateway outage is a gap, not energy. Raises ValueError for an unknown "
          "mode or a range too large to scan.");
}

}  // namespace ostrel::scripting
