#pragma once
// The word search behind search_tags and read_tags' near matches: the query's
// words are matched against the words of every path, in any order.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

struct SearchEntry {
    std::string path;
    std::string kind;  // "tag", "folder" or "udtInstance"
    std::string dataType;
    std::string udtType;
};

// "tankLevel" gives tank, level; "EQTank" eq, tank; "Tank12B" tank, 12, b.
std::vector<std::string> splitWords(std::string_view text);
// The ASCII letters and digits, lower-cased.
std::string compactPathText(std::string_view text);
// Equal, or a query word of 3 or more characters that begins a longer path word.
bool wordMatches(std::string_view queryWord, std::string_view pathWord);
nlohmann::json searchEntryToJson(const SearchEntry& entry);

// The entries with their words taken once, so many queries cost one split.
class TagWordIndex {
public:
    explicit TagWordIndex(std::vector<SearchEntry> entries);
    // Best first: more query words in the last segment, non-folders first,
    // fewer path words, then path; at most `limit`.
    std::vector<const SearchEntry*> match(std::string_view query, std::size_t limit) const;

private:
    struct Indexed {
        SearchEntry entry;
        std::vector<std::string> pathWords;
        std::vector<std::string> leafWords;
        std::string compact;
    };
    std::vector<Indexed> entries_;
};

std::vector<SearchEntry> fuzzyMatchEntries(std::string_view query, const std::vector<SearchEntry>& entries,
                                           std::size_t limit);

}  // namespace ostrel::ai
