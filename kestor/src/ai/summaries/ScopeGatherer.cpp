/*
 * Collects the facts for a summary of one scope by calling read tools under the user's own
 * principal, and stores them in one JSON document. Gatherer::gather picks a method by scope kind;
 * that method finds the tags, reads their values and adds alarms, history and audit entries, as
 * far as the kind has them. Order matters, since the history step reads the tags and active alarms
 * already stored in gathered_. List caps, a call limit and a time budget bound the work, and
 * running out of time leaves a partial result rather than an error. The free functions above the
 * class clip text, match paths and find tag references in screens.
 */
#include "ai/summaries/ScopeGatherer.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include "ai/summaries/SummaryCitations.h"
#include "ai/tools/ReadTools.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

constexpr std::size_t kTagCap = 200;
// Shared by all folders of one listTagsUnder walk, whereas kMaxPages applies to each folder there
// and to the device list.
constexpr int kMaxListCalls = 120;
constexpr int kMaxPages = 5;
constexpr std::size_t kAlarmKeep = 30;
constexpr std::size_t kAlarmPaths = 100;
constexpr std::size_t kUnknownKeep = 20;
constexpr std::size_t kHistoryKeep = 5;
constexpr std::size_t kAuditKeep = 10;
constexpr std::size_t kScreenTexts = 60;
constexpr int kMaxWalkDepth = 40;
// One day in ticks of 100 ns: 86,400 s times 10,000,000.
constexpr std::int64_t kDayTicks = 864'000'000'000LL;
// Thirty seconds, measured from the construction of the Gatherer.
constexpr std::int64_t kGatherBudgetNs = 30'000'000'000LL;

// The steady clock is used so that setting the system time cannot stretch or cut the budget.
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A missing or null member gives an empty string, but a member of another type makes get throw a
// type_error that leaves this file uncaught.
std::string textOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return it->get<std::string>();
}

// The shared static array lets this return a reference even when the member is absent or not an
// array. Otherwise the reference points into `object`, which must outlive the loop over it.
const json& arrayOf(const json& object, const char* key) {
    static const json empty = json::array();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// Bytes from 0x80 up are accepted so that UTF-8 names pass without decoding. The parameter is
// unsigned char because std::isalnum is undefined for negative values.
bool isProviderByte(unsigned char c) {
    return std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '_' || c >= 0x80;
}

bool isPathByte(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c >= 0x80;
}

void walkScreen(const json& node, int depth, json& types, json& texts) {
    // Bounds the recursion; anything nested deeper is left out of the counts and texts.
    if (depth > kMaxWalkDepth) return;
    if (node.is_object()) {
        if (auto t = node.find("type"); t != node.end() && t->is_string()) {
            const auto type = t->get<std::string>();
            // `types` is an object used as a counter: two nodes of type "Label" give {"Label": 2}.
            types[type] = types.value(type, 0) + 1;
        }
        for (const auto& [key, value] : node.items()) {
            if (value.is_string()) {
                static const std::set<std::string> textKeys{"text", "label", "title", "caption", "description"};
                const auto& s = value.get_ref<const std::string&>();
                // The cap is tested here and not at the top, so the component counts go on after
                // the text list is full.
                if (textKeys.contains(key) && !s.empty() && texts.size() < kScreenTexts) texts.push_back(clipText(s, 200));
            } else if (value.is_object() || value.is_array()) {
                walkScreen(value, depth + 1, types, texts);
            }
        }
    } else if (node.is_array()) {
        for (const auto& element : node) walkScreen(element, depth + 1, types, texts);
    }
}

void walkScreenPaths(const json& node, int depth, std::size_t limit, std::vector<std::string>& result,
                     std::set<std::string>& seen) {
    // Testing the limit on entry as well as before each insertion ends the remaining walk quickly
    // once the list is full.
    if (depth > kMaxWalkDepth || result.size() >= limit) return;
    if (node.is_string()) {
        for (const auto& ref : findTagReferences(node.get_ref<const std::string&>()))
            if (result.size() < limit && seen.insert(ref.text).second) result.push_back(ref.text);
    } else if (node.is_object() || node.is_array()) {
        for (const auto& element : node) walkScreenPaths(element, depth + 1, limit, result, seen);
    }
}

}  // namespace

std::string clipText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Steps back over UTF-8 continuation bytes so that no character is split. With maxBytes 2, the
    // three bytes of "aé" are cut before the "é" and give "a...". The dots come on top of
    // maxBytes, so the result can be up to three bytes longer.
    std::size_t c = maxBytes;
    while (c > 0 && (static_cast<unsigned char>(text[c]) & 0xC0) == 0x80) --c;
    return std::string(text.substr(0, c)) + "...";
}

std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool pathInScope(const std::string& prefix, const std::string& tagPath) {
    if (prefix == "*") return true;
    if (prefix == tagPath) return true;
    // An empty prefix matches nothing but an empty path. The length test also guarantees that the
    // index tagPath[prefix.size()] below is inside the string.
    if (prefix.empty() || prefix.size() >= tagPath.size()) return false;
    if (!tagPath.starts_with(prefix)) return false;
    // The match has to end at a path boundary: "Plant/Line1" covers "Plant/Line1/Temp" but not
    // "Plant/Line10/Temp". A prefix ending in "]" or "/" already ends at one, so "[default]"
    // covers "[default]Plant".
    return prefix.back() == ']' || prefix.back() == '/' || tagPath[prefix.size()] == '/';
}

std::vector<TagReference> findTagReferences(std::string_view text) {
    std::vector<TagReference> refs;
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] != '[') {
            ++p;
            continue;
        }
        std::size_t q = p + 1;
        while (q < text.size() && q - (p + 1) < 65 && isProviderByte(static_cast<unsigned char>(text[q]))) ++q;
        // Goes on by a single byte, because another bracket may start right after. In
        // "[[default]Pump" the first bracket fails and the second one yields the reference.
        if (q == p + 1 || q >= text.size() || text[q] != ']') {
            ++p;
            continue;
        }
        const std::size_t pathStart = q + 1;
        std::size_t j = pathStart;
        while (j < text.size() && isPathByte(static_cast<unsigned char>(text[j]))) ++j;
        // A bracketed name with nothing usable after it, such as "[default]" at the end of a
        // sentence, is not a reference.
        if (j == pathStart) {
            p = pathStart;
            continue;
        }
        // Dots and dashes are legal inside a path, but at its end they are taken as punctuation:
        // "[default]Plant/Temp." gives "[default]Plant/Temp". If nothing else followed the
        // bracket, no reference is stored.
        std::size_t end = j;
        while (end > pathStart && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
        if (end > pathStart) refs.push_back({p, end, std::string(text.substr(p, end - p))});
        // Continues after the untrimmed end, so the characters trimmed off are not scanned again.
        p = j;
    }
    return refs;
}

// The "limit" member holds the source's limitKey; the source's own "limit" object goes to
// "limitDetail", and only for active alarms. Absent texts become empty strings, so collectAlarms
// can read "id" as a string without checking.
json compactAlarm(const json& entry, bool active) {
    json a = {{"id", textOf(entry, "id")},
              {"tagPath", textOf(entry, "tagPath")},
              {"priority", textOf(entry, "priority")},
              {"state", textOf(entry, "state")},
              {"activeTime", textOf(entry, "activeTime")},
              {"limit", textOf(entry, "limitKey")},
              {"message", clipText(textOf(entry, "message"), 300)},
              {"active", entry.value("active", false)}};
    if (auto by = textOf(entry, "ackedBy"); !by.empty()) a["ackedBy"] = by;
    if (active) {
        if (auto v = entry.find("currentValue"); v != entry.end()) a["currentValue"] = *v;
        if (auto l = entry.find("limit"); l != entry.end() && l->is_object())
            a["limitDetail"] = {{"mode", textOf(*l, "mode")}, {"setpoint", l->value("setpoint", 0.0)}};
    }
    return a;
}

json qualityCounts(const json& tags) {
    json counts = json::object();
    for (const auto& t : tags) {
        // A missing or non-string quality is counted as "Unknown", so the counts add up to the
        // number of tags.
        const std::string q = t.contains("quality") && t["quality"].is_string() ? t["quality"].get<std::string>() : "Unknown";
        counts[q] = counts.value(q, 0) + 1;
    }
    return counts;
}

namespace summary_detail {

std::vector<std::string> screenTagPaths(const json& screen, std::size_t limit) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    walkScreenPaths(screen, 0, limit, result, seen);
    return result;
}

// The time budget starts here and not in gather, so a Gatherer should be built just before it is
// used.
Gatherer::Gatherer(IToolRegistry& registry, const Principal& principal, std::int64_t nowTicks,
                   const std::function<bool()>* cancelled)
    : registry_(registry), principal_(principal), now_(nowTicks), cancelled_(cancelled), startedAt_(monotonicNs()) {}

void Gatherer::gather(const SummaryScope& scope, std::string generatedAt) {
    gathered_.scopeId = scope.id;
    gathered_.data["scope"] = {{"kind", scope.kind}, {"id", scope.id}};
    gathered_.data["generatedAt"] = std::move(generatedAt);
    if (scope.kind == "tagFolder" || scope.kind == "udtInstance")
        tagScope(scope);
    else if (scope.kind == "device")
        deviceScope(scope);
    else if (scope.kind == "screen")
        screenScope(scope);
    else if (scope.kind == "alarmGroup")
        alarmGroupScope(scope);
    else
        fail("BAD_REQUEST", "Unknown scope kind '" + scope.kind + "'.");
    // Skipped after a failure, when gathered_ may hold partial data. The references are collected
    // after the truncation, so they are drawn from the data that is left and not from what was cut
    // away.
    if (gathered_.errorCode.empty()) {
        gathered_.truncated = truncateScopeData(gathered_.data, kScopeDataLimit);
        collectKnownReferences(gathered_);
    }
}

// Reduces a tool outcome to what the scope methods need. `allowed` is false only for UnknownTool,
// which the scope methods report as a missing right; other failures leave it true with ok false.
// Data is moved over only on success, so it stays null otherwise.
CallResult Gatherer::call(const std::string& toolName, const json& arguments) {
    auto outcome = registry_.call(principal_, toolName, arguments);
    CallResult r;
    r.allowed = outcome.status != ToolStatus::UnknownTool;
    r.ok = outcome.ok();
    r.code = std::move(outcome.code);
    if (r.ok) r.data = std::move(outcome.data);
    return r;
}

// Records the error without throwing, so callers have to return after it. Data gathered so far
// stays in place, and the error code is what marks the result as failed.
void Gatherer::fail(std::string code, std::string message) {
    gathered_.errorCode = std::move(code);
    gathered_.errorMessage = std::move(message);
}

// Polled between tool calls, so a call already running is not cut short. Cancellation and an
// expired budget look the same to callers: they stop and keep what they have.
bool Gatherer::outOfTime() const {
    if (cancelled_ && *cancelled_ && (*cancelled_)()) return true;
    return monotonicNs() - startedAt_ > kGatherBudgetNs;
}

void Gatherer::addDataClass(const std::string& label) {
    if (std::ranges::find(gathered_.dataClasses, label) == gathered_.dataClasses.end())
        gathered_.dataClasses.push_back(label);
}

// The filter decides which tags belong to the scope, while the prefix only narrows the journal
// query and may be empty.
void Gatherer::collectAlarms(const std::function<bool(const std::string&)>& filter, const std::string& prefix) {
    json& data = gathered_.data;
    json active = json::array(), recent = json::array();
    std::uint64_t activeCount = 0, recentCount = 0;
    if (auto r = call("list_active_alarms", {{"limit", 500}}); r.ok) {
        for (const auto& e : arrayOf(r.data, "alarms")) {
            if (!filter(textOf(e, "tagPath"))) continue;
            // Counted before the cap: with 38 matching alarms, 30 entries are kept and
            // activeAlarmCount says 38.
            ++activeCount;
            if (active.size() < kAlarmKeep) active.push_back(compactAlarm(e, true));
        }
    }
    // Lets the journal pass skip alarms already listed as active. It must be filled before
    // `active` is moved into the data.
    std::set<std::string> ids;
    for (const auto& a : active) ids.insert(a["id"].get<std::string>());
    if (!outOfTime()) {
        json args = {{"limit", 500}};
        if (!prefix.empty() && prefix != "*") args["tagPathPrefix"] = prefix;
        if (auto r = call("query_alarm_journal", args); r.ok) {
            for (const auto& e : arrayOf(r.data, "entries")) {
                if (!filter(textOf(e, "tagPath"))) continue;
                // Entries whose time cannot be parsed are dropped, like those more than a day
                // before now_.
                const auto when = parseTimeArg(textOf(e, "activeTime"), now_);
                if (!when || *when < now_ - kDayTicks) continue;
                if (ids.contains(textOf(e, "id"))) continue;
                ++recentCount;
                if (recent.size() < kAlarmKeep) recent.push_back(compactAlarm(e, false));
            }
        }
    }
    if (!active.empty()) data["activeAlarms"] = std::move(active);
    if (!recent.empty()) data["recentAlarms"] = std::move(recent);
    if (activeCount || recentCount) {
        data["stats"]["activeAlarmCount"] = activeCount;
        data["stats"]["recentAlarmCount"] = recentCount;
        addDataClass("Active and recent alarm text");
    }
}

void Gatherer::collectAudit(const std::string& text) {
    // An empty text would be found in every target, and "*" is a scope wildcard, not something to
    // search for.
    if (text.empty() || text == "*" || outOfTime()) return;
    auto r = call("query_audit_log", {{"from", "-24h"}, {"limit", 500}});
    if (!r.ok) return;
    // Leaves out the assistant's own actions, which could otherwise fill the few places with
    // entries about earlier summaries.
    static const std::set<std::string> own{"AI_TOOL_CALL", "AI_CHAT", "AI_SUMMARY", "AI_ASSIST"};
    json kept = json::array();
    for (const auto& e : arrayOf(r.data, "events")) {
        if (kept.size() >= kAuditKeep) break;
        const auto action = textOf(e, "action");
        const auto target = textOf(e, "target");
        if (own.contains(action) || target.find(text) == std::string::npos) continue;
        kept.push_back({{"action", action},
                        {"result", textOf(e, "result")},
                        {"timestamp", textOf(e, "timestamp")},
                        {"target", clipText(target, 300)},
                        {"user", textOf(e, "username")}});
    }
    if (!kept.empty()) {
        gathered_.data["audit"] = std::move(kept);
        addDataClass("Recent audit entries");
    }
}

// Walks the folders breadth first from `root`. Nothing is returned when the tool is not available
// to the user, and an empty list when no tags were found, so callers can tell FORBIDDEN from
// NOT_FOUND.
std::optional<std::vector<std::string>> Gatherer::listTagsUnder(const std::string& root, bool& truncated) {
    std::deque<std::string> queue{root};
    std::set<std::string> seen{root};
    std::vector<std::string> tags;
    int calls = 0;
    while (!queue.empty() && calls < kMaxListCalls) {
        if (outOfTime()) break;
        const std::string folder = queue.front();
        queue.pop_front();
        std::string cursor;
        int pages = 0;
        while (calls < kMaxListCalls) {
            json args = {{"limit", 1000}, {"path", folder}};
            if (!cursor.empty()) args["cursor"] = cursor;
            // Counted before the outcome is known, so failed calls use up the limit too.
            ++calls;
            auto r = call("list_tags", args);
            if (!r.allowed) return std::nullopt;
            // Gives up on this folder only; the folders still in the queue are tried.
            if (!r.ok) break;
            for (const auto& child : arrayOf(r.data, "children")) {
                // A malformed listing is raised as a JSON type error and not passed over, unlike a
                // child without a path, which is skipped.
                if (!child.is_object()) throw json::type_error::create(302, "a listed child is not an object", nullptr);
                const auto kind = textOf(child, "kind");
                const auto path = textOf(child, "path");
                if (path.empty()) continue;
                if (kind == "tag") {
                    if (tags.size() < kTagCap)
                        tags.push_back(path);
                    else
                        truncated = true;
                } else if (seen.insert(path).second) {
                    queue.push_back(path);
                }
            }
            auto next = r.data.is_object() ? r.data.find("nextCursor") : r.data.end();
            if (r.data.is_object() && next != r.data.end() && next->is_string()) {
                cursor = next->get<std::string>();
                // `continue` fetches the next page of the same folder; after the fifth page the
                // break below moves on to the next folder.
                if (++pages < kMaxPages) continue;
            }
            break;
        }
    }
    // Folders still waiting mean that the time or call limit ended the walk early.
    if (!queue.empty()) truncated = true;
    return tags;
}

void Gatherer::readTagValues(const std::vector<std::string>& paths) {
    json tags = json::array(), unknown = json::array();
    // Reads in batches of 100, so 250 paths take three calls of 100, 100 and 50. A failed batch is
    // skipped and the others still count.
    for (std::size_t i = 0; i < paths.size(); i += 100) {
        if (outOfTime()) break;
        json batch = json::array();
        for (std::size_t k = i; k < std::min(paths.size(), i + 100); ++k) batch.push_back(paths[k]);
        auto r = call("read_tags", {{"paths", std::move(batch)}});
        if (!r.ok) continue;
        // The answer is ours: its members move into the entries instead of being copied.
        auto take = [](json& v, const char* key) {
            auto it = v.find(key);
            return it == v.end() ? json(nullptr) : std::move(*it);
        };
        if (r.data.is_object())
            if (auto values = r.data.find("values"); values != r.data.end() && values->is_array())
                for (auto& v : *values) {
                    json entry = json::object();
                    for (const char* key : {"path", "quality", "timestamp"}) {
                        json text = take(v, key);
                        // These three members are always present as strings, with null or absence
                        // turned into an empty one; collectHistory relies on that for "path". A
                        // value of another type makes get_ref throw.
                        entry[key] = text.is_null() ? std::string() : std::move(text.get_ref<std::string&>());
                    }
                    entry["value"] = take(v, "value");
                    // Optional members are copied only when the tool sent them, so their absence
                    // stays visible in the data.
                    for (const char* key : {"engUnit", "engLow", "engHigh", "alarmLimits"})
                        if (auto it = v.find(key); it != v.end()) entry[key] = std::move(*it);
                    tags.push_back(std::move(entry));
                }
        for (const auto& u : arrayOf(r.data, "unknownPaths"))
            if (unknown.size() < kUnknownKeep) unknown.push_back(u);
    }
    json& data = gathered_.data;
    if (!tags.empty()) {
        // The count and qualities have to be taken before `tags` is moved into the data below.
        data["stats"]["tagCount"] = tags.size();
        data["stats"]["quality"] = qualityCounts(tags);
        addDataClass("Tag values and quality");
    }
    data["tags"] = std::move(tags);
    if (!unknown.empty()) data["unknownTags"] = std::move(unknown);
}

// Works from the "tags" and "activeAlarms" already in gathered_, so it has to run after
// readTagValues and collectAlarms.
void Gatherer::collectHistory() {
    const json& data = gathered_.data;
    std::set<std::string> numeric;
    for (const auto& t : arrayOf(data, "tags"))
        if (t["value"].is_number()) numeric.insert(t["path"].get<std::string>());
    std::vector<std::string> candidates;
    std::set<std::string> added;  // a set, not a scan: 200 tags would cost 20,000 compares
    auto add = [&](const std::string& p) {
        if (!p.empty() && added.insert(p).second) candidates.push_back(p);
    };
    // Numeric tags in alarm go first, because only five histories are kept. With seven numeric
    // tags, two of them in alarm, those two are queried ahead of the other five.
    for (const auto& a : arrayOf(data, "activeAlarms"))
        if (auto p = textOf(a, "tagPath"); numeric.contains(p)) add(p);
    for (const auto& t : arrayOf(data, "tags"))
        if (t["value"].is_number()) add(t["path"].get<std::string>());
    json histories = json::array();
    for (const auto& path : candidates) {
        if (histories.size() >= kHistoryKeep || outOfTime()) break;
        auto r = call("query_history", {{"buckets", 6}, {"from", "-1h"}, {"mode", "range"}, {"path", path}, {"to", "now"}});
        if (!r.ok) {
            // A missing right or an unavailable history would meet every other path as well, so
            // the loop ends; other errors concern just this path.
            if (!r.allowed || r.code == "UNAVAILABLE") break;
            continue;
        }
        json buckets = json::array();
        for (const auto& b : arrayOf(r.data, "buckets")) {
            auto member = [&](const char* k) { return b.contains(k) ? b[k] : json(nullptr); };
            buckets.push_back({{"start", textOf(b, "start")},
                               {"min", member("min")},
                               {"max", member("max")},
                               {"avg", member("avg")},
                               {"last", member("last")},
                               {"badCount", b.value("badCount", 0)}});
        }
        // A tag without buckets takes none of the five places.
        if (!buckets.empty())
            histories.push_back({{"path", path}, {"window", "last 1 h, 6 buckets"}, {"buckets", std::move(buckets)}});
    }
    if (!histories.empty()) {
        gathered_.data["history"] = std::move(histories);
        addDataClass("Short tag history");
    }
}

void Gatherer::alarmGroupScope(const SummaryScope& scope) {
    const std::string& id = scope.id;
    // The alarms come first because the tags to read are taken from them.
    collectAlarms([&id](const std::string& p) { return pathInScope(id, p); }, id);
    std::vector<std::string> paths;
    for (const char* list : {"activeAlarms", "recentAlarms"})
        for (const auto& a : arrayOf(gathered_.data, list)) {
            const auto p = textOf(a, "tagPath");
            if (!p.empty() && paths.size() < kAlarmPaths && std::ranges::find(paths, p) == paths.end()) paths.push_back(p);
        }
    // Without alarms, the tag tree shows whether the prefix exists at all: a quiet area still gets
    // its tag values, an unknown one NOT_FOUND. The wildcard is no folder to list, so it is exempt
    // and may end with no tags.
    if (paths.empty() && id != "*") {
        bool truncated = false;
        auto listed = listTagsUnder(id, truncated);
        if (!listed) return fail("FORBIDDEN", "Your role cannot browse tags, so it cannot summarize this area.");
        if (listed->empty())
            return fail("NOT_FOUND", "There is no alarm group (tag path prefix) '" + clipText(id, 128) + "'.");
        paths = std::move(*listed);
    }
    if (!paths.empty()) readTagValues(paths);
    gathered_.data["alarmGroupNote"] =
        id == "*" ? "Every alarm on the gateway." : "Alarms on tags under the path prefix in scope.id.";
    collectHistory();
    collectAudit(id);
}

void Gatherer::tagScope(const SummaryScope& scope) {
    const std::string& id = scope.id;
    bool truncated = false;
    auto listed = listTagsUnder(id, truncated);
    if (!listed) return fail("FORBIDDEN", "Your role cannot browse tags, so it cannot summarize them.");
    // The id may itself name a tag with nothing beneath it, so it is tried as one. Whether it
    // exists shows in the read below.
    if (listed->empty()) listed->push_back(id);
    readTagValues(*listed);
    if (arrayOf(gathered_.data, "tags").empty())
        return fail("NOT_FOUND", "There is no tag folder or UDT instance '" + clipText(id, 128) + "'.");
    if (truncated) gathered_.data["note"] = "Only the first " + std::to_string(kTagCap) + " tags are included.";
    collectAlarms([&id](const std::string& p) { return pathInScope(id, p); }, id);
    collectHistory();
    collectAudit(id);
}

void Gatherer::deviceScope(const SummaryScope& scope) {
    std::int64_t connected = 0, total = 0;
    std::optional<json> match;
    std::string cursor;
    for (int page = 0; page < kMaxPages; ++page) {
        json args = {{"limit", 1000}};
        if (!cursor.empty()) args["cursor"] = cursor;
        auto r = call("list_devices", args);
        if (!r.allowed) return fail("FORBIDDEN", "Your role cannot read device status, so it cannot summarize a device.");
        if (!r.ok) return fail("NOT_FOUND", "The device list is not available on this gateway.");
        for (const auto& d : arrayOf(r.data, "devices")) {
            ++total;
            if (auto c = d.find("connected"); c != d.end() && c->get<bool>()) ++connected;
            // The loop does not stop at a match, because the fleet totals need the remaining
            // devices and pages. If two devices share the name, the later one wins.
            if (textOf(d, "name") == scope.id)
                match = json{{"name", textOf(d, "name")},
                             {"driver", textOf(d, "driver")},
                             {"endpoint", textOf(d, "endpoint")},
                             {"connected", d.value("connected", false)},
                             {"lastError", clipText(textOf(d, "lastError"), 300)},
                             {"lastAttemptMs", d.value("lastAttemptMs", std::int64_t{0})}};
        }
        auto next = r.data.is_object() ? r.data.find("nextCursor") : r.data.end();
        if (!r.data.is_object() || next == r.data.end() || !next->is_string()) break;
        cursor = next->get<std::string>();
    }
    if (!match) return fail("NOT_FOUND", "There is no device '" + clipText(scope.id, 128) + "'.");
    // json::array is spelled out so that the single device is certain to be wrapped in an array.
    gathered_.data["devices"] = json::array({*match});
    gathered_.data["fleet"] = {{"connected", connected}, {"total", total}};
    addDataClass("Device connection status");
    collectAudit(scope.id);
}

void Gatherer::screenScope(const SummaryScope& scope) {
    // Splits at the first slash, so "Plant/Area/Main" means project "Plant" and screen
    // "Area/Main". Blanks around either part are trimmed, and a missing part is refused below.
    const auto slash = scope.id.find('/');
    std::string project, name;
    if (slash != std::string::npos) {
        project = trimBlanks(std::string_view(scope.id).substr(0, slash));
        name = trimBlanks(std::string_view(scope.id).substr(slash + 1));
    }
    if (project.empty() || name.empty()) return fail("BAD_REQUEST", "A screen scope is written \"Project/Screen\".");
    auto r = call("get_screen", {{"name", name}, {"project", project}});
    if (!r.allowed) return fail("FORBIDDEN", "Your role cannot read screens, so it cannot summarize one.");
    if (!r.ok) return fail("NOT_FOUND", "There is no screen '" + clipText(scope.id, 128) + "'.");
    const json screen = r.data.is_object() && r.data.contains("screen") ? r.data["screen"] : json::object();
    json types = json::object(), texts = json::array();
    walkScreen(screen, 0, types, texts);
    gathered_.data["screen"] = {{"componentTypes", types}, {"name", name}, {"project", project}};
    if (!texts.empty()) gathered_.data["screenText"] = std::move(texts);
    addDataClass("Screen text and tag bindings");
    const auto paths = screenTagPaths(screen, kTagCap);
    if (!paths.empty()) readTagValues(paths);
    // A screen has no common path prefix, so alarms are matched against the exact tags found in
    // it, and the journal query goes out without a prefix.
    const std::set<std::string> bound(paths.begin(), paths.end());
    collectAlarms([&bound](const std::string& p) { return bound.contains(p); }, "");
    collectHistory();
    collectAudit(name);
}

}  // namespace summary_detail

}  // namespace ostrel::ai
