/*
 * Holds a model's summary to the plant data it was given, and gets that data ready for the prompt.
 * Before the model call, truncateScopeData shrinks the gathered JSON, collectKnownReferences lists
 * the tags, alarms and devices found in it, and buildScopeDataMessage wraps it as a message. After
 * the call, checkSummaryCitations looks up markers and bracketed tag paths in those lists and
 * rebuilds the text from what it finds. The lists have to be collected after the cut, or a summary
 * could cite entries the model was not shown.
 */
#include "ai/summaries/SummaryCitations.h"

#include <algorithm>
#include <set>

#include "ai/summaries/ScopeGatherer.h"
#include "ai/tools/ToolArguments.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// A missing key or a value that is no array gives one shared empty array, so callers can loop
// without a check. Otherwise the reference points into data and is valid only as long as data is
// unchanged.
const json& listOf(const json& data, const char* key) {
    static const json empty = json::array();
    auto it = data.find(key);
    return it != data.end() && it->is_array() ? *it : empty;
}

std::string nonEmptyText(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimSpaces(std::string s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

// The sets are cleared first, so running this again after a cut forgets what the cut removed. An
// alarm's tagPath makes that tag citable even when it is in neither "tags" nor "history".
void collectKnownReferences(summary_detail::Gathered& g) {
    g.tagPaths.clear();
    g.alarmIds.clear();
    g.deviceNames.clear();
    for (const char* list : {"tags", "history"})
        for (const auto& e : listOf(g.data, list))
            if (e.is_object())
                if (auto p = nonEmptyText(e, "path"); !p.empty()) g.tagPaths.insert(p);
    for (const char* list : {"activeAlarms", "recentAlarms"})
        for (const auto& e : listOf(g.data, list)) {
            if (!e.is_object()) continue;
            if (auto p = nonEmptyText(e, "tagPath"); !p.empty()) g.tagPaths.insert(p);
            if (auto id = nonEmptyText(e, "id"); !id.empty()) g.alarmIds.insert(id);
        }
    for (const auto& e : listOf(g.data, "devices"))
        if (e.is_object() && e.contains("name") && e["name"].is_string()) g.deviceNames.insert(e["name"].get<std::string>());
}

// A repeat, or anything past kMaxCitations, is dropped silently, so the text can name more tags
// and devices than the list holds.
void addCitation(CitedSummary& cited, const std::string& kind, const std::string& ref) {
    if (cited.citations.size() >= kMaxCitations) return;
    SummaryCitation c{kind, ref};
    if (std::ranges::find(cited.citations, c) != cited.citations.end()) return;
    cited.citations.push_back(std::move(c));
}

// Accepts a full path, or a tail that fits exactly one known path. With only
// [default]Area/Pump1/Speed known, Pump1/Speed resolves to it, while ump1/Speed does not, because
// the character before it is neither '/' nor ']'. A tail that fits two paths gives nothing.
std::optional<std::string> resolveTagCitation(const std::string& r, const summary_detail::Gathered& g) {
    if (r.empty()) return std::nullopt;
    if (g.tagPaths.contains(r)) return r;
    std::optional<std::string> found;
    for (const auto& p : g.tagPaths) {
        // Paths no longer than r are skipped before the index below is computed; with equal sizes
        // it would wrap around.
        if (p.size() <= r.size() || !p.ends_with(r)) continue;
        const char before = p[p.size() - r.size() - 1];
        if (before != '/' && before != ']') continue;
        if (found) return std::nullopt;
        found = p;
    }
    return found;
}

// Works in two passes: the first resolves the markers of t into u, the second checks the bracketed
// paths in u, including those written without a marker. Citations from markers therefore come
// first in the list.
CitedSummary checkSummaryCitations(const std::string& t, const summary_detail::Gathered& g) {
    CitedSummary cited;
    std::string u;
    u.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (t.compare(i, 2, "[[") == 0) {
            const auto m = t.find("]]", i + 2);
            // The distance includes the two opening brackets, so the inside may have up to 526
            // bytes. A longer or unclosed marker is copied as ordinary text.
            if (m != std::string::npos && m - i <= 528) {
                const std::string c = t.substr(i + 2, m - i - 2);
                std::string ref = c;
                const auto colon = c.find(':');
                // A colon ends a kind word only if no '[', '/' or space comes before it:
                // tag:[default]A/P1 becomes [default]A/P1, while [default]A:B stays whole.
                if (colon != std::string::npos && colon > 0 && c.find_first_of("[/ ") > colon) ref = c.substr(colon + 1);
                ref = trimSpaces(ref);
                // The kind word is not consulted; the order of these lookups decides. An alarm is
                // cited without leaving its id in the text, and a marker that matches nothing
                // disappears.
                if (g.alarmIds.contains(ref)) {
                    addCitation(cited, "alarm", ref);
                } else if (g.deviceNames.contains(ref)) {
                    addCitation(cited, "device", ref);
                    u += ref;
                } else if (auto path = resolveTagCitation(ref, g)) {
                    addCitation(cited, "tag", *path);
                    u += *path;
                }
                i = m + 2;
                continue;
            }
        }
        u += t[i++];
    }
    // Folders above known tags may be named too: [default]A/B/C adds [default]A and [default]A/B.
    std::set<std::string> prefixes;
    for (const auto& p : g.tagPaths)
        for (std::size_t k = 1; k < p.size(); ++k)
            if (p[k] == '/') prefixes.insert(p.substr(0, k));
    std::string v;
    // End of the last path handled. The subtraction below relies on references coming in order and
    // without overlap.
    std::size_t at = 0;
    for (const auto& ref : findTagReferences(u)) {
        v.append(u, at, ref.begin - at);
        at = ref.end;
        const auto dot = ref.text.rfind('.');
        const bool known = g.tagPaths.contains(ref.text);
        // Kept are known tags, their folders, the scope itself, and a known tag with a dotted
        // ending, such as [default]A/P1.Unit when [default]A/P1 is known. Other paths are left
        // out, and only an exact match is cited.
        if (known || prefixes.contains(ref.text) || ref.text == g.scopeId ||
            (dot != std::string::npos && g.tagPaths.contains(ref.text.substr(0, dot)))) {
            v += ref.text;
            if (known) addCitation(cited, "tag", ref.text);
        }
    }
    v.append(u, at, std::string::npos);
    cited.text = tidySummaryText(std::move(v));
    return cited;
}

// The search resumes after the inserted text, so a replacement is not searched again. from must
// not be empty, since an empty string is found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// Closes the gaps that removed markers leave: "A, , B" becomes "A,, B" and then "A, B". One pass
// can leave new pairs behind, hence three: five spaces shrink to three, then two, then one.
std::string tidySummaryText(std::string text) {
    static const std::pair<const char*, const char*> pairs[] = {
        {"  ", " "}, {" \n", "\n"}, {" ,", ","},   {" .", "."},     {" ;", ";"},     {", ,", ","},  {",,", ","},
        {", .", "."}, {"( )", ""},  {"()", ""},    {"[]", ""},      {"(, ", "("},    {" and .", "."}, {" or .", "."}};
    for (int pass = 0; pass < 3; ++pass)
        for (const auto& [from, to] : pairs) text = replaceAll(std::move(text), from, to);
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Invalid UTF-8 is replaced in the output; the default handler would throw on it.
std::string scopeDataJson(const json& data) { return data.dump(-1, ' ', false, json::error_handler_t::replace); }

// "Longest" is measured in bytes, not entries. Only top-level arrays shrink, so a true result says
// that something was cut, not that the data now fits.
bool truncateScopeData(json& data, std::size_t limit) {
    bool cut = false;
    // Sizes are counted, not serialised: the text is built once, for the prompt.
    for (int round = 0; round < 200 && compactToolJsonSize(data) > limit; ++round) {
        std::string longest;
        std::size_t longestSize = 0;
        for (const auto& [key, value] : data.items()) {
            if (key == "truncatedLists" || !value.is_array() || value.empty()) continue;
            const auto size = compactToolJsonSize(value);
            if (longest.empty() || size > longestSize) {
                longest = key;
                longestSize = size;
            }
        }
        if (longest.empty()) break;
        json& list = data[longest];
        // Drops the last quarter, at least one entry: 10 entries become 8, and a single entry
        // empties the list, which then loses its key. Entries at the front survive longest.
        const std::size_t drop = std::max<std::size_t>(1, list.size() / 4);
        list.erase(list.end() - static_cast<std::ptrdiff_t>(drop), list.end());
        if (list.empty()) data.erase(longest);
        json& names = data["truncatedLists"];
        if (!names.is_array()) names = json::array();
        if (std::ranges::find(names, json(longest)) == names.end()) names.push_back(longest);
        cut = true;
    }
    return cut;
}

// An end marker inside the data gets an extra underscore, so it cannot close the block early.
std::string buildScopeDataMessage(const json& data) {
    return "Summarize the scope described in the data block.\n<<<SCOPE_DATA\n" +
           replaceAll(scopeDataJson(data), "SCOPE_DATA>>>", "SCOPE_DATA_>>>") + "\nSCOPE_DATA>>>";
}

}  // namespace ostrel::ai
