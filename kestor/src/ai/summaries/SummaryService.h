#pragma once
// Scope summaries: checks a request, answers from a 60-second cache when it
// can, else admits the model call (rate, budget, the caller's chats), gathers
// the scope's data on the background pool under a deadline and asks the model
// through that chat turn.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ai/AiWorkPool.h"
#include "ai/ToolTypes.h"
#include "ai/summaries/SummaryTypes.h"

namespace ostrel::ai {

class AiService;

using SummaryDone = std::function<void(SummaryOutcome)>;

class SummaryService {
public:
    explicit SummaryService(AiService& service);

    // A present result is final (refusal or cache hit; `done` is then never
    // called); otherwise `done` is called exactly once from a pool thread.
    std::optional<SummaryOutcome> summaryAsync(const Principal& principal, SummaryInput input, SummaryDone done);

    struct Run;

private:
    struct CacheEntry {
        SummaryOutcome outcome;
        std::int64_t storedAt = 0;
    };
    SummaryOutcome refuse(const Principal& principal, const SummaryScope& scope, const std::string& code,
                          const std::string& message) const;
    std::string accessKey(const Principal& principal) const;
    void runSummary(const std::shared_ptr<Run>& run, AiWorkPool::Deadline& deadline);
    void finish(Run& run, SummaryOutcome outcome);
    std::int64_t nowTicks() const;

    AiService& service_;
    std::mutex cacheMutex_;
    std::map<std::string, CacheEntry> cache_;
};

std::string summaryAuditTarget(const SummaryScope& scope);
extern const char* const kSummaryTaskPrompt;

}  // namespace ostrel::ai
