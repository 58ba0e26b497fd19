/*
 * Finds tag paths by their words when the exact text is not known. Paths and queries go through
 * the same splitting and lower-casing, so the two sides compare directly. TagWordIndex prepares
 * each path once on construction, and match then tests a query against every entry, first word by
 * word and then as one run of letters and digits. Its results point into the index and are valid
 * only while the index lives; fuzzyMatchEntries returns copies instead.
 */
#include "ai/tools/TagWordSearch.h"

#include <algorithm>

namespace ostrel::ai {

using nlohmann::json;

namespace {

bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigitAscii(char c) { return c >= '0' && c <= '9'; }
bool isAlnumAscii(char c) { return isLowerAscii(c) || isUpperAscii(c) || isDigitAscii(c); }
char lowerAscii(char c) { return isUpperAscii(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A path without a slash is its own leaf, so for "[DEFAULT]Tank1" the provider's word "default"
// counts as a leaf word too.
std::string leafOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    const auto end = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next word
        // starts.
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!isAlnumAscii(c)) {
            end();
            continue;
        }
        if (!current.empty()) {
            // A non-empty current means the previous character was a letter or digit of the same
            // word, so i is at least 1 here.
            const char prev = text[i - 1];
            const bool camel = isLowerAscii(prev) && isUpperAscii(c);
            // Ends an acronym one letter early: in "EQTank" the T follows a capital and precedes a
            // small letter, so it starts "tank" and leaves "eq".
            const bool acronymEnd = isUpperAscii(prev) && isUpperAscii(c) && i + 1 < text.size() && isLowerAscii(text[i + 1]);
            const bool digitEdge = isDigitAscii(prev) != isDigitAscii(c);
            if (camel || acronymEnd || digitEdge) end();
        }
        current += lowerAscii(c);
    }
    end();
    return words;
}

std::string compactPathText(std::string_view text) {
    std::string out;
    for (char c : text)
        if (isAlnumAscii(c)) out += lowerAscii(c);
    return out;
}

// Short query words must match exactly, otherwise "tr" would hit every word it begins. "pum" finds
// "pump", but "12" does not find "120", and a query word longer than the path word never matches.
bool wordMatches(std::string_view queryWord, std::string_view pathWord) {
    if (queryWord == pathWord) return true;
    return queryWord.size() >= 3 && queryWord.size() < pathWord.size() && pathWord.starts_with(queryWord);
}

json searchEntryToJson(const SearchEntry& e) {
    const auto slash = e.path.rfind('/');
    json j = {{"name", slash == std::string::npos ? e.path : e.path.substr(slash + 1)}, {"path", e.path}, {"kind", e.kind}};
    if (e.kind == "tag") j["dataType"] = e.dataType;
    if (e.kind == "udtInstance") j["udtType"] = e.udtType;
    return j;
}

TagWordIndex::TagWordIndex(std::vector<SearchEntry> entries) {
    entries_.reserve(entries.size());
    for (auto& e : entries) {
        Indexed x;
        x.pathWords = splitWords(e.path);
        x.leafWords = splitWords(leafOf(e.path));
        x.compact = compactPathText(e.path);
        // Moved last, because the three lines above still read e.path.
        x.entry = std::move(e);
        entries_.push_back(std::move(x));
    }
}

// For "EQ transfer pump" and the path "[DEFAULT]Riverbend/EQTank/TransferPump", all three words
// are in the path and two are in the leaf, so the entry qualifies with leafMatches 2.
std::vector<const SearchEntry*> TagWordIndex::match(std::string_view query, std::size_t limit) const {
    const auto queryWords = splitWords(query);
    const std::string queryCompact = compactPathText(query);
    std::vector<const SearchEntry*> out;
    // An empty compact text would be found in every entry, so a query of punctuation alone has to
    // stop here.
    if (queryWords.empty() || queryCompact.size() < 2) return out;
    struct Candidate {
        const Indexed* item;
        int leafMatches;
    };
    std::vector<Candidate> candidates;
    for (const auto& item : entries_) {
        int leafMatches = 0;
        bool all = true;
        for (const auto& q : queryWords) {
            const auto inPath = std::any_of(item.pathWords.begin(), item.pathWords.end(),
                                            [&](const std::string& w) { return wordMatches(q, w); });
            if (!inPath) {
                all = false;
                break;
            }
            if (std::any_of(item.leafWords.begin(), item.leafWords.end(),
                            [&](const std::string& w) { return wordMatches(q, w); }))
                ++leafMatches;
        }
        // The compact test catches text that splits differently: "eqtank" is one query word but
        // two path words, yet it is contained in "defaultriverbendeqtank".
        if (all || item.compact.find(queryCompact) != std::string::npos) candidates.push_back({&item, leafMatches});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.leafMatches != b.leafMatches) return a.leafMatches > b.leafMatches;
        const bool aFolder = a.item->entry.kind == "folder", bFolder = b.item->entry.kind == "folder";
        if (aFolder != bFolder) return !aFolder;
        if (a.item->pathWords.size() != b.item->pathWords.size()) return a.item->pathWords.size() < b.item->pathWords.size();
        return a.item->entry.path < b.item->entry.path;
    });
    for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) out.push_back(&candidates[i].item->entry);
    return out;
}

// Copies the matches because the index is local and its pointers end with this call. For several
// queries over the same entries, build one TagWordIndex instead.
std::vector<SearchEntry> fuzzyMatchEntries(std::string_view query, const std::vector<SearchEntry>& entries,
                                           std::size_t limit) {
    const TagWordIndex index(entries);
    std::vector<SearchEntry> out;
    for (const SearchEntry* e : index.match(query, limit)) out.push_back(*e);
    return out;
}

}  // namespace ostrel::ai
