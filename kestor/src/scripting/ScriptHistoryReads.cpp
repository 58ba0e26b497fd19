/*
 * Runs the historian queries for scripts and turns their results into lists of Python dicts. Both
 * functions are entered with the GIL, give it up while the historian works so that other Python
 * threads can run, and have it back before the first Python object is made. Raw reads are capped
 * by sample count and by bytes; aggregated reads are bounded by the historian's query limits.
 */
#include "scripting/ScriptHistoryFunctions.h"

#include <stdexcept>

#include "historian/Historian.h"
#include "historian/HistoryAggregation.h"
#include "historian/QueryExecutor.h"
#include "historian/SampleBytes.h"
#include "scripting/ScriptConversions.h"

namespace ostrel::scripting {

namespace {

// As the history route's raw read without a limit of its own: the oldest samples of the range, this many.
constexpr std::size_t kRawHistorySamples = 10000;

// A missing number becomes None, so a script can tell "no value" from 0.0.
nb::object optionalNumber(const std::optional<double>& value) { return value ? nb::float_(*value) : nb::none(); }

// A null result means a Python error is already set, and python_error carries it on to the script.
// Otherwise the new reference is taken over without another increment, so it is freed with the
// dict.
nb::object pyValue(const core::TagValue& value) {
    PyObject* object = tagValueToPython(value);
    if (!object) throw nb::python_error();
    return nb::steal(object);
}

}  // namespace

nb::list historyRange(historian::Historian& historian, const std::string& connection, const std::string& path,
                      std::int64_t from, std::int64_t to) {
    // Declared outside the block so the samples outlive the GIL release; only plain C++ data may
    // be touched inside it.
    std::vector<historian::HistorySample> samples;
    {
        nb::gil_scoped_release release;
        samples = historian.queryRange(connection, path, from, to, kRawHistorySamples);
    }
    // The count was already passed to the query; cutting again makes the cap hold whatever number
    // comes back. The byte cap after it can only shorten the list further.
    if (samples.size() > kRawHistorySamples) samples.resize(kRawHistorySamples);
    // Long texts are held to a named query's byte cap: the list ends before the sample that would pass it.
    samples.resize(historian::samplesWithinBytes(samples, reporting::kDefaultQueryBytes));
    nb::list out;
    for (const auto& sample : samples) {
        nb::dict d;
        d["value"] = pyValue(sample.value);
        d["quality"] = qualityName(sample.quality);
        d["timestamp"] = sample.timestamp / historian::kTicksPerSecond;
        out.append(d);
    }
    return out;
}

nb::list historyAggregate(historian::Historian& historian, const std::string& connection, const std::string& path,
                          std::int64_t from, std::int64_t to, std::int32_t buckets, int mode,
                          std::int64_t maxHoldSeconds) {
    // Works on a copy of the historian's limits: only the hold time comes from the script, the
    // others stay as configured.
    historian::HistoryQueryLimits limits = historian::historyQueryLimits();
    limits.maxHoldSeconds = maxHoldSeconds;
    std::vector<historian::HistoryBucket> result;
    try {
        nb::gil_scoped_release release;
        result = historian.queryAggregated(connection, path, from, to, buckets,
                                           static_cast<historian::AggregateMode>(mode), limits);
    } catch (const historian::HistoryScanLimitError& e) {
        throw std::invalid_argument(std::string("ostrel.query_history_aggregate: ") + e.what());
    }
    nb::list out;
    // Each dict carries all the statistics whatever the mode, and "value" repeats the one the mode
    // asked for.
    for (const auto& b : result) {
        nb::dict d;
        d["timestamp"] = b.timestamp / historian::kTicksPerSecond;
        d["min"] = optionalNumber(b.min);
        d["max"] = optionalNumber(b.max);
        d["avg"] = optionalNumber(b.avg);
        d["first"] = optionalNumber(b.first);
        d["last"] = optionalNumber(b.last);
        d["time_weighted_avg"] = optionalNumber(b.timeWeightedAvg);
        d["integral"] = optionalNumber(b.integral);
        d["covered_seconds"] = b.coveredSeconds;
        d["covered_fraction"] = optionalNumber(b.coveredFraction);
        d["count"] = b.count;
        d["quality"] = qualityName(b.quality);
        std::optional<double> value;
        // The cases follow the numbers parseMode hands out, 0 to 7, with integral as the default.
        // For a range, a bucket with min 2 and max 7 gives 5.
        switch (mode) {
        case 0: value = b.avg; break;
        case 1: value = b.min; break;
        case 2: value = b.max; break;
        case 3: value = b.first; break;
        case 4: value = b.last; break;
        // A bucket's range is its spread; nothing when it holds no value.
        case 5: value = b.min && b.max ? std::optional<double>(*b.max - *b.min) : std::nullopt; break;
        case 6: value = b.timeWeightedAvg; break;
        default: value = b.integral; break;
        }
        d["value"] = optionalNumber(value);
        out.append(d);
    }
    return out;
}

}  // namespace ostrel::scripting
