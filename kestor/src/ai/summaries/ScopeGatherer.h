#pragma once
// Collects the plant data of one summary scope through the read tools, as the
// requester: a summary holds only what that person may read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ToolTypes.h"
#include "ai/summaries/SummaryTypes.h"

namespace ostrel::ai {

struct TagReference {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

// At most `maxBytes`, cut on a character boundary and followed by "..." when cut.
std::string clipText(std::string_view text, std::size_t maxBytes);
std::string trimBlanks(std::string_view text);
bool pathInScope(const std::string& prefix, const std::string& tagPath);
// "[provider]path" references in text order, not overlapping.
std::vector<TagReference> findTagReferences(std::string_view text);
nlohmann::json compactAlarm(const nlohmann::json& entry, bool active);
nlohmann::json qualityCounts(const nlohmann::json& tags);

namespace summary_detail {

struct CallResult {
    bool allowed = false;
    bool ok = false;
    std::string code;
    nlohmann::json data;
};

std::vector<std::string> screenTagPaths(const nlohmann::json& screen, std::size_t limit);

class Gatherer {
public:
    Gatherer(IToolRegistry& registry, const Principal& principal, std::int64_t nowTicks,
             const std::function<bool()>* cancelled);

    // Writes "scope" and "generatedAt", runs the scope's gatherer, then cuts
    // the data and collects the references it supports.
    void gather(const SummaryScope& scope, std::string generatedAt);
    Gathered take() { return std::move(gathered_); }

    void alarmGroupScope(const SummaryScope& scope);
    void tagScope(const SummaryScope& scope);
    void deviceScope(const SummaryScope& scope);
    void screenScope(const SummaryScope& scope);

    void collectAlarms(const std::function<bool(const std::string&)>& filter, const std::string& prefix);
    void collectAudit(const std::string& text);
    std::optional<std::vector<std::string>> listTagsUnder(const std::string& root, bool& truncated);
    void readTagValues(const std::vector<std::string>& paths);
    void collectHistory();
    CallResult call(const std::string& toolName, const nlohmann::json& arguments);
    void fail(std::string code, std::string message);
    bool outOfTime() const;

private:
    void addDataClass(const std::string& label);

    IToolRegistry& registry_;
    const Principal& principal_;
    std::int64_t now_;
    const std::function<bool()>* cancelled_;
    std::int64_t startedAt_;
    Gathered gathered_;
};

}  // namespace summary_detail

}  // namespace ostrel::ai
