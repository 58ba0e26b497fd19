#pragma once
// Holds the model's summary to the data it was given: markers become
// citations of what the data supports, everything else is taken out.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/summaries/SummaryTypes.h"

namespace ostrel::ai {

inline constexpr std::size_t kScopeDataLimit = 65536;
inline constexpr std::size_t kMaxCitations = 40;

struct CitedSummary {
    std::string text;
    std::vector<SummaryCitation> citations;
};

void collectKnownReferences(summary_detail::Gathered& gathered);
CitedSummary checkSummaryCitations(const std::string& text, const summary_detail::Gathered& gathered);
std::optional<std::string> resolveTagCitation(const std::string& cited, const summary_detail::Gathered& gathered);
void addCitation(CitedSummary& cited, const std::string& kind, const std::string& ref);
std::string tidySummaryText(std::string text);
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// Cuts the longest top-level lists until the data fits `limit` bytes of
// compact JSON (at most 200 cuts); true when anything was cut.
bool truncateScopeData(nlohmann::json& data, std::size_t limit);
std::string scopeDataJson(const nlohmann::json& data);
std::string buildScopeDataMessage(const nlohmann::json& data);

}  // namespace ostrel::ai
