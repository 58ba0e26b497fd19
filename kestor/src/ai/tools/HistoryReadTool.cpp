// query_history: one tag's raw samples, paged oldest first, or the range cut
// into buckets the historian aggregates in the database.
#include <exception>

#include <spdlog/spdlog.h>

#include "ai/tools/ReadTools.h"
#include "ai/tools/ToolArguments.h"
#include "core/HistorySettings.h"
#include "core/TagConfigDocument.h"
#include "historian/Historian.h"
#include "historian/HistoryAggregation.h"
#include "platform/LogText.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// A raw read converts at most this many samples; one more is asked for, so
// nothing beyond it is ever loaded.
constexpr std::size_t kMaxRawSamples = 100000;

// An aggregate without a value becomes null and not 0, so a reader can tell "no result" from a
// result of zero.
json optionalNumber(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// Each bucket carries the same set of keys whichever mode was asked for; a value that is not set
// shows as null instead of its key going missing.
json bucketJson(const historian::HistoryBucket& b) {
    return {{"start", formatToolTime(b.timestamp)},
            {"min", optionalNumber(b.min)},
            {"max", optionalNumber(b.max)},
            {"avg", optionalNumber(b.avg)},
            {"first", optionalNumber(b.first)},
            {"last", optionalNumber(b.last)},
            {"timeWeightedAvg", optionalNumber(b.timeWeightedAvg)},
            {"integral", optionalNumber(b.integral)},
            {"coveredSeconds", b.coveredSeconds},
            {"count", b.count},
            {"badCount", b.badCount}};
}

// The value may come out as null, since toolTagValueJson turns NaN and infinity into null; "q"
// still tells the quality of such a sample.
json sampleJson(const historian::HistorySample& s) {
    return {{"t", formatToolTime(s.timestamp)},
            {"v", toolTagValueJson(s.value)},
            {"q", toolQualityName(static_cast<std::int32_t>(s.quality))}};
}

// Gives an empty string when "providers" is missing or no array, when no entry matches, or when
// the match has no text default. Entries without a text name are skipped rather than failing the
// call.
std::string providerDefaultConnection(const json& document, const std::string& provider) {
    auto it = document.find("providers");
    if (it == document.end() || !it->is_array()) return {};
    for (const auto& p : *it) {
        if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) continue;
        if (!core::equalsIgnoreCase(p["name"].get<std::string>(), provider)) continue;
        // The first entry whose name matches, ignoring case, settles the answer even if it has no
        // default; later duplicates are not looked at.
        auto d = p.find("defaultHistoryConnection");
        return d != p.end() && d->is_string() ? d->get<std::string>() : std::string();
    }
    return {};
}

// The page of the first `count` samples that the arguments ask for: only that
// window is turned into JSON; `total` counts the samples converted before the
// call's time ran out.
ToolResult rawSamplePage(const std::vector<historian::HistorySample>& samples, const json& args,
                         const ToolContext& ctx, const std::string& path) {
    std::string error;
    // Pages hold 500 samples unless 'limit' says otherwise; the 1000 agrees with the maximum in
    // pagingSchemaProperties.
    const auto paging = parseToolPageArgs(args, 500, 1000, &error);
    if (!paging) return ToolResult::error("BAD_ARGUMENT", error);
    std::size_t converted = 0;
    std::vector<json> window;
    // The query may hand back 100001 samples; the extra one is cut off here, so the total never
    // passes 100000.
    const std::size_t limit = std::min(samples.size(), kMaxRawSamples);
    // The loop runs on past the window because its counter becomes the page's total. With offset
    // 500 and limit 500, samples 500 to 999 become JSON and the rest are only counted.
    for (; converted < limit; ++converted) {
        if (ctx.expired()) break;
        if (converted >= paging->offset && window.size() < paging->limit) window.push_back(sampleJson(samples[converted]));
    }
    // The window already starts at the requested offset, hence the 0 here. The total and cursor of
    // this page are therefore relative to the window and have to be replaced below.
    ToolPage page = makeToolPage(window, 0, paging->limit, ctx.responseCap);
    page.total = converted;
    // Counted from the items the page really holds, not from the limit, so a shorter page loses
    // nothing. With 1200 samples, offset 500 and 500 items, the cursor is 1000; the page after
    // that holds 200, reaches 1200 and gets no cursor.
    const std::uint64_t next = paging->offset + page.items.size();
    if (next < converted) page.nextCursor = toolCursor(next);
    else page.nextCursor.reset();
    json out = toolPageToJson(std::move(page), "samples");
    out["path"] = path;
    return ToolResult::success(std::move(out));
}

// Expects 'path', 'from' and 'to' to be present: args is const, and operator[] on a const json
// does not add a missing key but is undefined. The schema lists the three as required. Arguments
// that cost little to check come before the configuration is read, and the historian is queried
// last.
ToolResult queryHistory(const ReadToolServices& s, const json& args, ToolContext& ctx) {
    if (!s.historian) return toolUnavailable("The historian");
    // Both ends are worked out from one reading of the clock, so "-1h" to "now" spans exactly one
    // hour.
    const std::int64_t now = core::nowTicks();
    const auto from = parseTimeArg(args["from"].get<std::string>(), now);
    const auto to = parseTimeArg(args["to"].get<std::string>(), now);
    if (!from || !to)
        return ToolResult::error("BAD_ARGUMENT", "'from'/'to' must be \"now\", \"-<n>[smhd]\" or ISO-8601 UTC.");
    // Equal ends pass; only a reversed range is refused.
    if (*from > *to) return ToolResult::error("BAD_ARGUMENT", "'from' is after 'to'.");
    json document;
    if (auto loaded = readToolConfig(s.projectFile, document); !loaded.ok) return loaded;
    const std::string path = args["path"].get<std::string>();
    std::string provider, rest;
    if (!core::splitTagPath(path, provider, rest))
        return ToolResult::error("BAD_ARGUMENT", "'path' is not a full tag path such as \"[DEFAULT]Tank1/Level\".");
    const std::string providerDefault = providerDefaultConnection(document, provider);
    // A tag without its own configuration leaves this empty and 'enabled' unset, which is
    // different from false; the settings are then resolved with the provider's default connection.
    std::string tagConnection;
    std::optional<bool> enabled;
    if (const json* tag = core::findTagConfig(document, path)) {
        if (auto c = tag->find("historyConnection"); c != tag->end() && c->is_string()) tagConnection = c->get<std::string>();
        enabled = core::readHistoryEnabled(*tag);
    }
    const auto resolved = core::validateHistorySettings(enabled, tagConnection, providerDefault,
                                                        core::historianConnectionNames(document));
    // The connection is tested as well as 'ok', because the queries below need a name to run
    // against.
    if (!resolved.ok || resolved.connection.empty())
        return ToolResult::error("NOT_HISTORISED", "No history is recorded for '" + path + "'.");
    try {
        // The presence of 'buckets' alone picks the aggregated query; a 'mode' sent without it is
        // ignored.
        if (args.contains("buckets")) {
            const std::string modeText = args.contains("mode") ? args["mode"].get<std::string>() : "range";
            const auto mode = historian::parseAggregateMode(modeText);
            if (!mode) return ToolResult::error("BAD_ARGUMENT", "Unknown aggregate 'mode'.");
            // A long time-weighted scan stops once the call's time is up, rather than holding its thread.
            auto limits = historian::historyQueryLimits();
            // Captures ctx by reference, so these limits must not be kept beyond this call.
            limits.stop = [&ctx] { return ctx.expired(); };
            const auto buckets = s.historian->queryAggregated(resolved.connection, path, *from, *to,
                                                              args["buckets"].get<std::int32_t>(), *mode, limits);
            std::vector<json> items;
            items.reserve(buckets.size());
            for (const auto& b : buckets) items.push_back(bucketJson(b));
            // The default page size equals the schema's maximum for 'buckets', so without a
            // 'limit' the paging does not split the result by count.
            return pageToolResult(items, args, 1000, 1000, ctx, "buckets",
                                  {{"path", path}, {"mode", historian::aggregateModeName(*mode)}});
        }
        const auto samples = s.historian->queryRange(resolved.connection, path, *from, *to, kMaxRawSamples + 1);
        return rawSamplePage(samples, args, ctx, path);
    } catch (const std::exception& e) {
        // The exception's text goes to the log only; the caller gets a fixed message.
        spdlog::warn("[AiService] query_history for '{}' failed: {}", platform::sanitizedForLog(path),
                     platform::sanitizedForLog(e.what()));
        return ToolResult::error("HISTORY_FAILED", "The history query failed.");
    }
}

}  // namespace

void registerHistoryReadTool(ToolRegistry& registry, const ReadToolServices& services) {
    ToolSpec spec;
    spec.name = "query_history";
    spec.title = "Query tag history";
    spec.description =
        "Historical samples for one tag between 'from' and 'to' (\"now\", \"-15m\", \"-2h\", \"-7d\", or ISO-8601 UTC). "
        "With 'buckets' the range is aggregated in the database (mode avg/min/max/first/last/range, or timeWeightedAvg / "
        "integral, which hold each good sample until the next: integral is value x hours, so a kW tag gives kWh, e.g. "
        "buckets 1 for a total); without it raw samples are paginated oldest first.";
    spec.inputSchema = objectSchema(
        mergeSchemaProperties(
            {{"path", {{"type", "string"}, {"minLength", 2}, {"maxLength", 512}}},
             {"from", {{"type", "string"}, {"maxLength", 40}}},
             {"to", {{"type", "string"}, {"maxLength", 40}}},
             {"buckets", {{"type", "integer"}, {"minimum", 1}, {"maximum", 1000}}},
             {"mode",
              {{"type", "string"},
               {"enum", {"avg", "min", "max", "first", "last", "range", "timeWeightedAvg", "integral"}}}}},
            pagingSchemaProperties()),
        {"path", "from", "to"});
    spec.capabilities = {Capability::HistoryRead};
    spec.timeout = std::chrono::milliseconds(20000);
    spec.maxResponseBytes = 524288;
    // The services are captured by copy because the handler is called after this function has
    // returned and its reference parameter is gone.
    spec.handler = [services](const json& args, ToolContext& ctx) { return queryHistory(services, args, ctx); };
    registry.add(std::move(spec));
}

}  // namespace ostrel::ai
