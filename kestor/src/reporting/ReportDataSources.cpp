/*
 * Fetches the rows and values behind a report's data sources: live tags, tag history, named
 * queries and scripts. Tag history runs in steps: parseTagHistorySource reads the definition,
 * resolveTimeParam gives the ends of the window, checkTagHistoryRows refuses one that is too
 * large, and fetchTagHistoryRows pages samples into time buckets that become rows. Named queries
 * run on a local SQLite file or on a registered connection, and leave their columns in the context
 * while returning the rows. Input and query errors leave mostly as SourceFetchError with a status,
 * and the run's RenderBudget carries the limits, the stop request and the notices about cut data.
 */
#include "reporting/ReportDataSources.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <format>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "historian/HistoryConnectionIndex.h"
#include "core/HistorySettings.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistorySql.h"
#include "historian/IHistorianBackend.h"
#include "historian/NamedQueryParameters.h"
#include "historian/QueryExecutor.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportNaming.h"
#include "reporting/TableExport.h"
#include "scriptdefs/ScriptCaller.h"
#include "scripting/ScriptEngine.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// Times in this file are counted in ticks of 100 ns, so one second is ten million of them.
constexpr std::int64_t kTicksPerSecondDs = 10'000'000;

// Counts bytes, not characters. A longer text comes back as 83 bytes, the dots included.
std::string cut80(std::string_view text) {
    if (text.size() <= 80) return std::string(text);
    return std::string(text.substr(0, 80)) + "...";
}

// Returns a view into the caller's text, which has to outlive it; blank text gives an empty view.
std::string_view trimDefinition(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::int64_t nowTicksDs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

// Digits only, exactly `count` of them.
std::optional<int> fixedDigits(std::string_view text, std::size_t at, std::size_t count) {
    // Checking the length here lets readDateTime ask for any position without testing the size of
    // the text first.
    if (at + count > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "YYYY-MM-DD", optionally "T" or a blank and "HH:MM[:SS[.fraction]]", optionally "Z"
// or an offset "+hh", "+hh:mm" or "+hhmm". Seconds since 1970 UTC.
std::optional<std::int64_t> readDateTime(std::string_view text) {
    const auto y = fixedDigits(text, 0, 4);
    const auto mo = fixedDigits(text, 5, 2);
    const auto d = fixedDigits(text, 8, 2);
    // Once the day's digits at 8 and 9 have been read, the text has at least 10 characters, so
    // positions 4 and 7 exist. The order of the conditions matters for that reason.
    if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    // Turns down dates that do not exist, such as 2023-02-30.
    if (!date.ok()) return std::nullopt;
    std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400LL;
    std::size_t at = 10;
    // A date alone means midnight UTC, so "1970-01-02" gives 86400.
    if (at == text.size()) return seconds;
    if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') return std::nullopt;
    const auto h = fixedDigits(text, at + 1, 2);
    const auto mi = fixedDigits(text, at + 4, 2);
    // The minutes having been read proves that the colon's position, just before them, is inside
    // the text.
    if (!h || !mi || text[at + 3] != ':' || *h > 23 || *mi > 59) return std::nullopt;
    seconds += *h * 3600LL + *mi * 60LL;
    at += 6;
    if (at < text.size() && text[at] == ':') {
        const auto s = fixedDigits(text, at + 1, 2);
        if (!s || *s > 59) return std::nullopt;
        seconds += *s;
        at += 3;
        // A fraction must have at least one digit, but its value is dropped: "12:00:00.9" reads as
        // 12:00:00.
        if (at < text.size() && text[at] == '.') {
            ++at;
            const std::size_t from = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            if (at == from) return std::nullopt;
        }
    }
    if (at == text.size()) return seconds;
    if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) return seconds;
    if (text[at] != '+' && text[at] != '-') return std::nullopt;
    const int sign = text[at] == '+' ? 1 : -1;
    const auto oh = fixedDigits(text, at + 1, 2);
    if (!oh || *oh > 23) return std::nullopt;
    int om = 0;
    std::size_t end = at + 3;
    if (end < text.size()) {
        // The colon inside an offset is optional, so "+02:30" and "+0230" both give 2 hours and 30
        // minutes, while "+02" ends before this block.
        const std::size_t mAt = text[end] == ':' ? end + 1 : end;
        const auto m = fixedDigits(text, mAt, 2);
        if (!m || *m > 59) return std::nullopt;
        om = *m;
        end = mAt + 2;
    }
    if (end != text.size()) return std::nullopt;
    // A zone ahead of UTC reaches the same clock time earlier, so its offset is taken away:
    // "2024-01-01T02:00+02:00" becomes 1704067200, midnight UTC.
    return seconds - sign * (*oh * 3600LL + om * 60LL);
}

std::optional<double> sampleNumber(const core::TagValue& value) {
    // The cases follow the order of the alternatives in core::TagValue. Reordering that type would
    // make std::get throw here, and tagValueToJson depends on the same order.
    switch (value.index()) {
    case 0: return std::get<bool>(value) ? 1.0 : 0.0;
    case 1: return static_cast<double>(std::get<std::int32_t>(value));
    case 2: return static_cast<double>(std::get<std::int64_t>(value));
    case 3: return static_cast<double>(std::get<float>(value));
    case 4: return std::get<double>(value);
    default: {
        const std::string& text = std::get<std::string>(value);
        // strtod stops at a NUL, so a text holding one is refused instead of being read in part.
        if (text.find('\0') != std::string::npos) return std::nullopt;
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // would otherwise reject a good number.
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // Only the start of the text has to be a number: "12.5 kW" counts as 12.5, and "off" gives
        // nothing, which leaves the sample out of its bucket.
        if (end == text.c_str() || errno == ERANGE) return std::nullopt;
        return v;
    }
    }
}

enum class HistoryAggregate { Avg, Min, Max, First, Last, Count, Sum };

// Expects a lower-case name and takes an unknown one as the average. parseTagHistorySource lowers
// and checks a name given in a definition, so its list and this one have to be kept in step.
HistoryAggregate aggregateOf(const std::string& name) {
    if (name == "min") return HistoryAggregate::Min;
    if (name == "max") return HistoryAggregate::Max;
    if (name == "first") return HistoryAggregate::First;
    if (name == "last") return HistoryAggregate::Last;
    if (name == "count") return HistoryAggregate::Count;
    if (name == "sum") return HistoryAggregate::Sum;
    return HistoryAggregate::Avg;
}

struct BucketAccumulator {
    double sum = 0, min = 0, max = 0, first = 0, last = 0;
    std::int64_t firstAt = 0, lastAt = 0;
    std::uint64_t count = 0;

    // First and last go by time, so the two spellings of a path may arrive in any order.
    void add(double v, std::int64_t at) {
        if (count == 0) {
            // The first sample sets every field. Starting from the zeros would give a minimum of 0
            // for a bucket that holds only positive values.
            min = max = first = last = v;
            firstAt = lastAt = at;
        } else {
            min = std::min(min, v);
            max = std::max(max, v);
            // With equal times the earliest added stays first and the latest added becomes last: 5
            // and then 7 at the same tick give first 5 and last 7.
            if (at < firstAt) first = v, firstAt = at;
            if (at >= lastAt) last = v, lastAt = at;
        }
        sum += v;
        ++count;
    }
    double result(HistoryAggregate a) const {
        switch (a) {
        case HistoryAggregate::Min: return min;
        case HistoryAggregate::Max: return max;
        case HistoryAggregate::First: return first;
        case HistoryAggregate::Last: return last;
        case HistoryAggregate::Count: return static_cast<double>(count);
        case HistoryAggregate::Sum: return sum;
        case HistoryAggregate::Avg: break;
        }
        // Needs at least one sample; endTag skips empty buckets before it asks for a result.
        return sum / static_cast<double>(count);
    }
};

// The buckets of one run's window, filled one tag at a time.
class TagHistoryBuckets {
public:
    // Keeps a reference to the spec, which must outlive the table. An invalid interval gives a
    // step of 0 and no buckets, so callers have to return on zero buckets before add, which
    // divides by the step. The members are initialised in the order they are declared, and
    // byBucket_ needs buckets_ set before it.
    TagHistoryBuckets(const TagHistorySpec& spec, std::int64_t start, std::int64_t end)
        : spec_(spec),
          start_(start),
          buckets_(tagHistoryBucketCount(spec, start, end)),
          step_(static_cast<std::int64_t>(parseHistoryInterval(spec.interval)) * kTicksPerSecondDs),
          aggregate_(aggregateOf(spec.aggregate)),
          byBucket_(buckets_) {}

    std::uint64_t buckets() const { return buckets_; }
    // Starts from empty accumulators, which is also how fetchTagHistoryRows throws away a
    // half-read attempt.
    void beginTag() { acc_.assign(buckets_, BucketAccumulator{}); }
    void add(const historian::HistorySample& sample) {
        if (sample.timestamp < start_) return;
        // Subtracting as unsigned numbers avoids signed overflow for windows that span most of the
        // 64-bit range. The test above has made sure that the result is not negative.
        const auto offset = static_cast<std::uint64_t>(sample.timestamp) - static_cast<std::uint64_t>(start_);
        const std::uint64_t index = offset / static_cast<std::uint64_t>(step_);
        // Windows are open at the end when the interval divides them evenly: two minutes in steps
        // of 1m have buckets 0 and 1, and a sample exactly at the end would have index 2.
        if (index >= buckets_) return;
        if (const auto v = sampleNumber(sample.value)) acc_[index].add(*v, sample.timestamp);
    }
    void endTag(const std::string& tag) {
        for (std::uint64_t i = 0; i < buckets_; ++i) {
            // A tag without samples in a bucket gets no member there, so it reads as missing and
            // not as 0. A bucket that no tag fills stays null, and rows() leaves it out.
            if (acc_[i].count == 0) continue;
            if (byBucket_[i].is_null()) byBucket_[i] = json::object();
            byBucket_[i][tag] = acc_[i].result(aggregate_);
        }
        acc_.clear();
        // clear alone keeps the capacity. This asks for the memory back between tags, when only
        // the finished values are needed.
        acc_.shrink_to_fit();
    }
    // Moves the buckets out, so it is meant to be called once, after the last endTag.
    ReportRows rows() {
        ReportRows rows;
        for (std::uint64_t i = 0; i < buckets_; ++i) {
            if (byBucket_[i].is_null()) continue;
            // The row carries the start of its bucket: with a start of 08:00 and steps of 1h,
            // index 2 is 10:00. Being written after the tags, it wins over a tag of the same name.
            byBucket_[i]["timestamp"] = isoUtc(start_ + static_cast<std::int64_t>(i) * step_);
            rows.push_back(std::move(byBucket_[i]));
        }
        return rows;
    }

private:
    const TagHistorySpec& spec_;
    std::int64_t start_;
    std::uint64_t buckets_;
    std::int64_t step_;
    HistoryAggregate aggregate_;
    std::vector<json> byBucket_;
    std::vector<BucketAccumulator> acc_;
};

// The fallback covers a missing member and one that is not a string. An empty string that is
// present is returned as it is.
std::string memberText(const json& object, const char* key, const char* fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

}  // namespace

json tagValueToJson(const core::TagValue& value) {
    switch (value.index()) {
    case 0: return std::get<bool>(value);
    case 1: return std::get<std::int32_t>(value);
    case 2: return std::get<std::int64_t>(value);
    // Widened to double, so a float keeps its exact binary value: 0.1f shows as about 0.100000001.
    case 3: return static_cast<double>(std::get<float>(value));
    case 4: return std::get<double>(value);
    default: return std::get<std::string>(value);
    }
}

void readTagSources(const std::vector<ReportDataSourceDef>& sources, ReportDataContext& context,
                    core::TagManager* tagManager) {
    if (tagManager == nullptr) return;
    for (const auto& source : sources) {
        if (source.type != "tag" || source.definition.empty()) continue;
        const auto sample = tagManager->readTag(source.definition);
        // An unreadable tag or one of bad quality is left unset, so the context answers null for
        // it. Good values are filed under the tag path in the definition, not under the name of
        // the source.
        if (!sample || sample->quality == core::TagQuality::Bad) continue;
        context.setTagValue(source.definition, tagValueToJson(sample->value));
    }
}

std::string tagHistoryDefinitionError(std::string_view definition, std::string_view reason) {
    std::string text =
        "tagHistory needs {\"tags\":[\"[PROVIDER]path\",...]} (optional startParam, endParam, interval, aggregate) "
        "or a bare tag path";
    if (!reason.empty()) text += "; " + std::string(reason);
    return text + " -- got: " + cut80(definition);
}

// Gives seconds, with 0 standing for an invalid interval: "90m" is 5400, while "h", "0s" and "5x"
// are 0.
std::int32_t parseHistoryInterval(std::string_view interval) {
    if (interval.size() <= 1) return 0;
    const char unit = interval.back();
    std::int64_t scale = 0;
    switch (unit) {
    case 's': scale = 1; break;
    case 'm': scale = 60; break;
    case 'h': scale = 3600; break;
    case 'd': scale = 86400; break;
    default: return 0;
    }
    const std::string count(interval.substr(0, interval.size() - 1));
    if (count.find('\0') != std::string::npos) return 0;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(count.c_str(), &end, 10);
    // Limiting the count to 32 bits first keeps the multiplication below within 64 bits, even for
    // days.
    if (end == count.c_str() || errno == ERANGE || n <= 0 || n > std::numeric_limits<std::int32_t>::max()) return 0;
    const std::int64_t seconds = n * scale;
    // The product must fit 32 bits too: 24855d is 2147472000 seconds and passes, 24856d is too
    // long and gives 0.
    if (seconds > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(seconds);
}

// Accepts an object with "tags", a plain array of paths, or one bare path. Failures are returned
// in spec.error and not thrown, so a caller has to look at spec.ok before using the rest.
TagHistorySpec parseTagHistorySource(std::string_view definition) {
    TagHistorySpec spec;
    const std::string_view trimmed = trimDefinition(definition);
    auto fail = [&](std::string_view shown, std::string_view reason) {
        spec.ok = false;
        spec.error = tagHistoryDefinitionError(shown, reason);
        return spec;
    };
    if (trimmed.empty()) return fail(definition, "the definition is empty");
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // looks for.
    const json parsed = json::parse(trimmed, nullptr, false);
    if (parsed.is_discarded()) {
        // A bare path such as "[default]Line/Speed" starts like a JSON array but does not parse,
        // so failing to parse is what marks a path. Text that starts with a brace was surely meant
        // as an object and is reported instead.
        if (trimmed.front() == '{') {
            spdlog::warn("[ReportDataSources] Bad tagHistory definition (JSON parse error): {}",
                         platform::sanitizedForLog(cut80(trimmed)));
            return fail(trimmed, "it is not valid JSON");
        }
        // A bare path returns before the interval and aggregate checks, and so runs with the
        // defaults of TagHistorySpec.
        spec.tags.emplace_back(trimmed);
        spec.ok = true;
        return spec;
    }
    auto stringsOf = [&](const json& array) {
        // Elements that are not strings are skipped without an error; if nothing is left, the
        // empty-list check below rejects the definition.
        for (const auto& e : array)
            if (e.is_string()) spec.tags.push_back(e.get<std::string>());
    };
    if (parsed.is_array()) {
        stringsOf(parsed);
    } else if (parsed.is_object()) {
        if (const auto tags = parsed.find("tags"); tags != parsed.end() && tags->is_array()) stringsOf(*tags);
        // get throws when a field that is present is not a string, for example "interval": 60.
        // Fields that are absent keep their defaults.
        try {
            for (const auto& [key, target] : {std::pair{"startParam", &spec.startParam}, {"endParam", &spec.endParam},
                                              {"interval", &spec.interval}, {"aggregate", &spec.aggregate}})
                if (const auto it = parsed.find(key); it != parsed.end()) *target = it->get<std::string>();
        } catch (const json::exception& e) {
            spdlog::warn("[ReportDataSources] Bad tagHistory definition: {}", platform::sanitizedForLog(e.what()));
            return fail(trimmed, "a field has the wrong type");
        }
    } else {
        // Valid JSON of another kind ends here, such as a number, true or a quoted string.
        return fail(trimmed, "");
    }
    if (spec.tags.empty()) return fail(trimmed, "it lists no tags");
    if (parseHistoryInterval(spec.interval) == 0) {
        spec.error = "tagHistory interval '" + spec.interval +
                     "' is not valid -- use a whole number plus s, m, h or d (30s, 5m, 1h, 1d)";
        return spec;
    }
    // Lowered before the comparison and stored that way, because aggregateOf compares exactly.
    spec.aggregate = platform::lowerAscii(spec.aggregate);
    static const char* const kAggregates[] = {"avg", "min", "max", "first", "last", "count", "sum"};
    if (std::find(std::begin(kAggregates), std::end(kAggregates), spec.aggregate) == std::end(kAggregates)) {
        spec.error = "tagHistory aggregate '" + spec.aggregate +
                     "' is not supported -- use avg, min, max, first, last, count or sum";
        return spec;
    }
    spec.ok = true;
    return spec;
}

// Gives ticks since 1970 UTC. A parameter that is unnamed, unset, null or blank means the present
// moment, while text that cannot be read as a date is a 400 and never falls back to now.
std::int64_t resolveTimeParam(const ReportDataContext& context, const std::string& name) {
    if (name.empty() || !context.hasParam(name)) return nowTicksDs();
    const json value = context.param(name);
    if (value.is_null()) return nowTicksDs();
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const std::string_view trimmed = trimDefinition(text);
    if (trimmed.empty()) return nowTicksDs();
    const auto seconds = readDateTime(trimmed);
    // The largest count of seconds that still fits 64 bits once multiplied into ticks.
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kTicksPerSecondDs;
    if (!seconds || *seconds > kMaxSeconds || *seconds < -kMaxSeconds)
        throw SourceFetchError(400, "parameter '" + name + "' is not a date/time");
    return *seconds * kTicksPerSecondDs;
}

std::uint64_t tagHistoryBucketCount(const TagHistorySpec& spec, std::int64_t start, std::int64_t end) {
    const std::int64_t step = static_cast<std::int64_t>(parseHistoryInterval(spec.interval)) * kTicksPerSecondDs;
    if (step < 1 || end <= start) return 0;
    const auto span = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
    // A partial interval at the end counts as a whole bucket: 90 minutes in steps of 1h give 2. A
    // window that is empty or reversed has already given 0.
    return span / static_cast<std::uint64_t>(step) + (span % static_cast<std::uint64_t>(step) != 0 ? 1 : 0);
}

void checkTagHistoryRows(const std::string& sourceName, const TagHistorySpec& spec, std::int64_t start,
                         std::int64_t end) {
    const std::uint64_t rows = tagHistoryBucketCount(spec, start, end);
    // Checked before the multiplication below, so the product starts from a bounded number of
    // rows. Thirty days in steps of 1m are 43200 rows, and with 10 tags 432000 values.
    if (rows > kMaxTagHistoryRows)
        throw SourceFetchError(400, "tagHistory data source '" + sourceName + "' would produce " +
                                        std::to_string(rows) + " rows (limit " + std::to_string(kMaxTagHistoryRows) +
                                        "); narrow the range or widen the interval");
    const std::uint64_t values = rows * spec.tags.size();
    if (values > kMaxTagHistoryValues)
        throw SourceFetchError(400, "tagHistory data source '" + sourceName + "' would produce " +
                                        std::to_string(values) + " values (limit " +
                                        std::to_string(kMaxTagHistoryValues) +
                                        "); narrow the range, widen the interval or list fewer tags");
}

ReportRows buildTagHistoryRows(const TagHistorySpec& spec, std::int64_t start, std::int64_t end,
                               const std::vector<std::vector<historian::HistorySample>>& samples) {
    const std::uint64_t buckets = tagHistoryBucketCount(spec, start, end);
    if (buckets == 0) return {};
    if (buckets > kMaxTagHistoryRows)
        throw SourceFetchError(400, "tagHistory would produce " + std::to_string(buckets) + " rows");
    TagHistoryBuckets table(spec, start, end);
    // samples[i] belongs to spec.tags[i]. If the lists differ in length, the surplus of the longer
    // one is ignored.
    const std::size_t tagCount = std::min(spec.tags.size(), samples.size());
    for (std::size_t tag = 0; tag < tagCount; ++tag) {
        table.beginTag();
        for (const auto& sample : samples[tag]) table.add(sample);
        table.endTag(spec.tags[tag]);
    }
    return table.rows();
}

// Tries three places in order: a registered connection called "historian", then the tag's own
// settings in the project file, and last "default". It always gives a name, even when the settings
// cannot be read.
std::string tagHistoryConnection(const ReportQueryEnvironment& environment, const std::string& tagPath) {
    auto* registry = environment.historian ? environment.historian->registry() : nullptr;
    if (registry && !registry->backendTypeOf("historian").empty()) return "historian";
    if (!environment.projectFile.empty()) {
        if (const auto parsed = core::parseTagPath(tagPath)) {
            try {
                const auto lookup =
                    core::HistoryConnectionIndex::forFile(environment.projectFile)->resolve(parsed->provider, parsed->path);
                const auto result = core::validateHistorySettings(lookup.tagHistoryEnabled, lookup.tagHistoryConnection,
                                                                  lookup.providerDefaultConnection,
                                                                  lookup.configuredConnections);
                // Settings that are invalid or name no connection fall through to "default", just
                // as an exception does.
                if (result.ok && !result.connection.empty()) return result.connection;
            } catch (const std::exception& e) {
                spdlog::debug("[ReportDataSources] History connection of '{}' not resolved: {}",
                              platform::sanitizedForLog(tagPath), platform::sanitizedForLog(e.what()));
            }
        }
    }
    return "default";
}

// Needs a historian in the environment once the window has buckets. The table is allocated for the
// whole window at once, so the limits kept by checkTagHistoryRows have to be applied before this
// call.
ReportRows fetchTagHistoryRows(const ReportQueryEnvironment& environment, const std::string& sourceName,
                               const TagHistorySpec& spec, std::int64_t start, std::int64_t end, RenderBudget& budget) {
    TagHistoryBuckets table(spec, start, end);
    if (table.buckets() == 0) return {};
    constexpr int kTagHistoryRestarts = 3;
    bool cut = false;
    for (const auto& tag : spec.tags) {
        const std::string connection = tagHistoryConnection(environment, tag);
        // Every spelling of a tag comes from one table: a read that moved to another (the
        // connection went away, came back or was replaced) starts the tag again there.
        std::uint64_t source = 0;
        // One hold on the local buffer's rows for all the tag's spellings, so a replay cannot move rows
        // between them.
        struct Scan {
            historian::Historian* historian;
            const std::string& connection;
            std::uint64_t lease = 0;
            // Runs however the tag's scan ends, by finishing or by a throw, so the hold on the
            // buffer is given back in either case.
            ~Scan() {
                if (historian) historian->endScan(connection, lease);
            }
        } scan{environment.historian, connection};
        for (int restarts = 0;; ++restarts) {
            // Each attempt refills the tag from nothing; otherwise samples read before a restart
            // would be counted twice in sums and counts.
            table.beginTag();
            bool moved = false;
            // The samples this attempt holds; a restart drops them, and gives them back to the run.
            std::uint64_t charged = 0;
            for (const auto& spelling : historian::Historian::pathSpellings(tag)) {
                // Every spelling starts again at the beginning of the window, but carries on with
                // the source and the lease of the one before it.
                historian::HistoryCursor cursor{historian::ticksToSeconds(start), -1, source, scan.lease};
                for (bool more = true; more;) {
                    // Asked before each page, so a long scan notices the deadline or a stop
                    // between pages.
                    budget.checkTime();
                    const std::uint64_t left = budget.historySamplesLeft();
                    // With no samples left, this break ends only the current spelling. Later
                    // spellings and tags come straight back here, so what was read so far still
                    // becomes rows and the notice is added once at the end.
                    if (left == 0) {
                        cut = true;
                        break;
                    }
                    // One page at a time: the history connection is held for a page, not the whole range.
                    auto page = environment.historian->queryRangePage(connection, spelling, start, end, cursor,
                                                                      std::min(kTagHistoryPageRows, left));
                    if (page.failed) throw std::runtime_error("the history database failed reading '" + tag + "'");
                    // Saved before the restart test, so that scan ends the lease the last page
                    // reported even if that page asked for a restart.
                    scan.lease = page.cursor.lease;
                    if (page.restarted) {
                        moved = true;
                        // The next attempt names the new source from the start, so it is not sent
                        // back again for the same move.
                        source = page.cursor.source;
                        break;
                    }
                    // The charge never exceeds what the run has left.
                    const std::uint64_t take = std::min<std::uint64_t>(page.samples.size(), left);
                    budget.chargeHistorySamples(take);
                    charged += take;
                    for (const auto& sample : page.samples) table.add(sample);
                    cursor = page.cursor;
                    more = page.hasMore;
                }
                if (moved) break;
                source = cursor.source;
            }
            if (!moved) break;
            // The dropped samples are credited before the retry, or a restart would use up the
            // run's allowance for data that never reaches a row.
            budget.creditHistorySamples(charged);
            // A connection that keeps coming and going must not keep the run reading for ever.
            if (restarts == kTagHistoryRestarts)
                throw std::runtime_error("the history database failed reading '" + tag + "'");
        }
        table.endTag(tag);
    }
    if (cut)
        budget.addNotice("tagHistory data source '" + sourceName + "' was cut after " +
                         std::to_string(budget.limits().maxHistorySamples) + " samples");
    return table.rows();
}

// Passes on just the parameters the query declares; other report parameters are ignored. Each
// value is converted to its declared type, and of two declarations with one name the later wins.
std::unordered_map<std::string, json> buildNamedQueryParams(const json& namedQuery, const ReportDataContext& context) {
    std::unordered_map<std::string, json> out;
    const auto declared = namedQuery.is_object() ? namedQuery.find("parameters") : namedQuery.end();
    // The object test comes first because the iterator may be read only when it belongs to an
    // object.
    if (!namedQuery.is_object() || declared == namedQuery.end() || !declared->is_array()) return out;
    for (const auto& p : *declared) {
        if (!p.is_object()) continue;
        const std::string name = memberText(p, "name", "");
        if (name.empty()) continue;
        const std::string type = memberText(p, "type", "string");
        const std::string fallback = memberText(p, "defaultValue", "");
        // Null stands for a parameter the run did not set; the declared default goes along with it
        // to the conversion.
        const json value = context.hasParam(name) ? context.param(name) : json();
        try {
            out[name] = api::named_query_detail::coerceQueryParameter(name, type, fallback, value);
        } catch (const api::named_query_detail::InvalidParameterError& e) {
            throw SourceFetchError(400, std::string("Named query parameter coercion failed: ") + e.what());
        }
    }
    return out;
}

// Stores the columns and any notice in the context itself, but only returns the rows, so storing
// them under the source's name is left to the caller.
ReportRows runNamedQuerySource(const std::string& sourceName, const json& namedQuery, ReportDataContext& context,
                               const ReportQueryEnvironment& environment) {
    const std::string queryName = memberText(namedQuery, "name", "");
    const std::string database = memberText(namedQuery, "database", "default");
    const std::string sql = memberText(namedQuery, "sql", "");
    if (sql.empty()) throw SourceFetchError(400, "Named query '" + queryName + "' has no SQL");
    const auto params = buildNamedQueryParams(namedQuery, context);
    RenderBudget& budget = context.budget();
    ReportRows rows;
    if (database.empty() || database == "default") {
        std::error_code ec;
        // The error_code form of exists does not throw on a file system error. These checks stand
        // outside the try block, where the last handler would turn their 501 into a 500.
        if (environment.historianDbPath.empty() || !std::filesystem::exists(environment.historianDbPath, ec))
            throw SourceFetchError(501,
                                   "Named query execution is unavailable: no SQLite database configured for the "
                                   "default historian connection");
        try {
            // Opened read-only, so SQLite itself refuses a statement that would write to this
            // file.
            SQLite::Database db(environment.historianDbPath, SQLite::OPEN_READONLY);
            db.setBusyTimeout(5000);
            NamedQueryRequest request{sql, params, kMaxNamedQueryRows};
            request.deadline = budget.queryDeadline(kDefaultQueryTime);
            request.stop = budget.limits().stop;
            QueryResult result = QueryExecutor::run(db, request);
            std::vector<ReportColumn> columns;
            for (std::size_t i = 0; i < result.keys.size(); ++i)
                columns.push_back(ReportColumn{std::move(result.keys[i]), std::move(result.labels[i])});
            context.setColumns(sourceName, std::move(columns));
            if (result.truncated) budget.addNotice(cutSourceNotice(sourceName, result.rows.size(), kMaxNamedQueryRows));
            rows = std::move(result.rows);
        } catch (const QueryInterruptedError& e) {
            if (e.stopped()) throw SourceFetchError(503, "The gateway is stopping; the report was not rendered");
            spdlog::warn("[ReportRenderCore] Named query '{}' timed out", platform::sanitizedForLog(sourceName));
            throw SourceFetchError(504, "Report query timed out");
        } catch (const InvalidQueryError& e) {
            throw SourceFetchError(400, std::string("Named query execution failed: ") + e.what());
        } catch (const std::exception& e) {
            spdlog::error("[ReportRenderCore] Named query '{}' execution error: {}", platform::sanitizedForLog(sourceName),
                          platform::sanitizedForLog(e.what(), 500));
            throw SourceFetchError(500, "Named query execution failed");
        }
        return rows;
    }
    auto* registry = environment.historian ? environment.historian->registry() : nullptr;
    if (registry == nullptr) throw SourceFetchError(501, "Historian registry is unavailable");
    if (registry->backendTypeOf(database).empty())
        throw SourceFetchError(404, "Unknown database connection: " + database);
    // SELECT or WITH, and no INTO that would write.
    if (!historian::isReadOnlySql(sql)) throw SourceFetchError(400, "Named query must be a SELECT statement");
    // Stops here if the run is already out of time, before work is started on the remote server.
    budget.checkTime();
    historian::QueryTable result;
    try {
        // Long texts end the rows at the byte cap, as on the default connection, before they are all brought in.
        result = registry->runQueryTable(database, QueryExecutor::applyLimit(sql, kMaxNamedQueryRows + 1,
                                                                   registry->backendTypeOf(database) == "PostgreSQL"),
                                         historian::QueryParams(params.begin(), params.end()), budget.limits().stop,
                                         kDefaultQueryBytes);
    } catch (const historian::StatementCancelledError&) {
        throw SourceFetchError(503, "The gateway is stopping; the report was not rendered");
    } catch (const std::exception& e) {
        // The server's text (its SQL, its names) goes to the log only.
        spdlog::error("[ReportRenderCore] Named query '{}' failed on connection '{}': {}",
                      platform::sanitizedForLog(sourceName), platform::sanitizedForLog(database),
                      platform::sanitizedForLog(e.what(), 500));
        throw SourceFetchError(500, "Named query execution failed");
    }
    // The query asked for one row more than the limit, which tells a full result from a cut one:
    // exactly kMaxNamedQueryRows rows pass without a notice, one more is dropped and announced.
    if (result.rows.size() > kMaxNamedQueryRows) {
        result.rows.resize(kMaxNamedQueryRows);
        budget.addNotice(cutSourceNotice(sourceName, kMaxNamedQueryRows, kMaxNamedQueryRows));
    } else if (result.truncated) {
        budget.addNotice(cutSourceNotice(sourceName, result.rows.size(), kMaxNamedQueryRows));
    }
    // Rows are objects keyed by column, so two columns both labelled "id" would overwrite each
    // other without distinct keys. The labels are kept next to the keys for display.
    const auto keys = QueryExecutor::uniqueColumnKeys(result.labels);
    std::vector<ReportColumn> columns;
    for (std::size_t c = 0; c < keys.size(); ++c) columns.push_back(ReportColumn{keys[c], result.labels[c]});
    context.setColumns(sourceName, std::move(columns));
    rows.reserve(result.rows.size());
    for (auto& values : result.rows) {
        json object = json::object();
        for (std::size_t c = 0; c < values.size() && c < keys.size(); ++c) object[keys[c]] = std::move(values[c]);
        rows.push_back(std::move(object));
    }
    return rows;
}

// Returns a message about the first offending source, or an empty string when there is none. Only
// sources of type "query" are looked at, and an empty connection name is accepted.
std::string unsupportedQueryConnection(const ReportData& definition) {
    for (const auto& source : definition.dataSources) {
        if (source.type != "query" || source.connectionName.empty() || source.connectionName == "historian") continue;
        return "Data source '" + source.name + "' uses unsupported connection '" + source.connectionName +
               "' \u2014 only 'historian' is supported";
    }
    return {};
}

std::string scriptParamsText(const ReportData& definition, const ReportDataContext& context) {
    json params = json::object();
    for (const auto& p : definition.parameters) params[p.name] = context.param(p.name);
    // dump throws on invalid UTF-8 by default; the replace handler puts a substitute character
    // there instead. Declared parameters without a value appear as null.
    return params.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Turns the engine's callback into a blocking call. The caller's thread waits until the script
// reports, the time runs out or a stop is requested, and the outcome says which of these it was.
ScriptSourceResult runScriptSource(scripting::ScriptEngine& engine, const std::string& body,
                                   const std::string& paramsText, const scripting::ScriptCaller& caller,
                                   std::chrono::milliseconds timeout, std::stop_token stop) {
    struct Shared {
        std::mutex mutex;
        // The _any variant is needed because std::condition_variable has no wait that takes a stop
        // token.
        std::condition_variable_any done;
        bool completed = false;
        bool ok = false;
        std::string result;
        std::string error;
    };
    // Owned jointly with the callback, which may still run after this function has given up; state
    // on the stack would be gone by then.
    auto shared = std::make_shared<Shared>();
    engine.evaluateReportDataSource(
        body, paramsText,
        [shared](const std::string& result, bool ok, const std::string& error) {
            {
                std::lock_guard lock(shared->mutex);
                shared->completed = true;
                shared->ok = ok;
                shared->result = result;
                shared->error = error;
            }
            shared->done.notify_all();
        },
        caller);
    ScriptSourceResult out;
    {
        // Locked only after the engine call, so a callback that runs inside that call cannot
        // deadlock. The wait then finds completed already set and returns at once.
        std::unique_lock lock(shared->mutex);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The wait returns the value of the predicate, so a result that has arrived counts even if
        // the deadline or a stop comes at the same moment.
        if (!shared->done.wait_until(lock, stop, deadline, [&] { return shared->completed; })) {
            // If a stop was requested as the time ran out, Stopped wins. Leaving here ends the
            // wait, not the script.
            out.outcome = stop.stop_requested() ? ScriptSourceResult::Outcome::Stopped
                                                : ScriptSourceResult::Outcome::TimedOut;
            return out;
        }
    }
    if (!shared->ok) {
        out.outcome = ScriptSourceResult::Outcome::Failed;
        out.error = shared->error;
        return out;
    }
    const json value = json::parse(shared->result, nullptr, false);
    // A discarded parse is not an array either, so malformed JSON also ends as NotAList.
    if (!value.is_array()) {
        out.outcome = ScriptSourceResult::Outcome::NotAList;
        return out;
    }
    // Rows have to be objects, so [1, {"a": 2}] yields one row and the 1 is dropped.
    for (const auto& element : value)
        if (element.is_object()) out.rows.push_back(element);
    return out;
}

}  // namespace ostrel::reporting
