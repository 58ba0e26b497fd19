#pragma once
// The assistant's history in ostrel_ai.db: token usage per day, transcripts
// and agent runs, in a schema versioned by PRAGMA user_version. A database that
// cannot be opened never stops the assistant: the store then stays closed and
// every operation returns its empty result; failed queries are logged and counted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

std::string formatIsoUtc(std::chrono::system_clock::time_point t);
std::string formatUtcDay(std::chrono::system_clock::time_point t);
std::string formatUtcMonthStart(std::chrono::system_clock::time_point t);

struct UsageRow {
    std::string day, provider, principal, feature;
    std::int64_t calls = 0, promptTokens = 0, completionTokens = 0;
};

struct UsageTotals {
    std::int64_t calls = 0, promptTokens = 0, completionTokens = 0;
};

struct TranscriptRow {
    std::int64_t id = 0;
    std::string ts, principal, role, feature, provider, model;
    std::int64_t promptTokens = 0, completionTokens = 0;
    std::string result;
    std::vector<std::string> tools;
    nlohmann::json body;
};

struct AgentRunRow {
    std::int64_t id = 0;
    std::string agent;
    nlohmann::json trigger = nlohmann::json::object();
    std::string alarmId, started, ended;
    std::int32_t steps = 0;
    std::int64_t promptTokens = 0, completionTokens = 0;
    std::string provider, model, outcome, message;
    nlohmann::json outputs = nlohmann::json::array();
    std::vector<std::int64_t> proposals;
    std::int64_t transcriptId = 0;
    std::string principal;
};

struct TokenCounts {
    std::int64_t promptTokens = 0, completionTokens = 0;
};

class AiStore {
public:
    explicit AiStore(const std::filesystem::path& path);
    ~AiStore();
    AiStore(const AiStore&) = delete;
    AiStore& operator=(const AiStore&) = delete;

    std::string lastError() const;
    // Queries that failed since the store opened (each is logged too), the last one's text and time.
    struct StoreFailures {
        std::int64_t count = 0;
        std::string last, at;
    };
    StoreFailures failures() const;

    void addUsage(const std::string& day, const std::string& provider, const std::string& principal,
                  const std::string& feature, TokenCounts tokens);
    // Nothing when the store is closed or the query failed.
    std::optional<UsageTotals> usageSums(const std::string& sinceDay, const std::string& provider,
                                         const std::string& principal);
    // `failed` is set when the rows could not be read.
    std::vector<UsageRow> usageRows(const std::string& sinceDay, bool* failed = nullptr);
    void purgeUsageBefore(const std::string& day);

    std::int64_t addTranscript(const TranscriptRow& row);
    // Newest first, without bodies; `failed` is set when the rows could not be read.
    std::vector<TranscriptRow> listTranscripts(std::uint32_t limit, std::int64_t beforeId, const std::string& principal,
                                               bool* failed = nullptr);
    // Rows oldest first, with bodies; `visit` is called per row as it is read
    // (so an export need not hold them all); false from it stops the query.
    // `failed` is set when a page could not be read (the rows visited are then not all).
    std::size_t queryTranscripts(const std::string& since, const std::string& until, const std::string& principal,
                                 std::uint32_t limit, const std::function<bool(const TranscriptRow&)>& visit,
                                 bool* failed = nullptr);
    std::vector<TranscriptRow> queryTranscripts(const std::string& since, const std::string& until,
                                                const std::string& principal, std::uint32_t limit);
    // Nothing when there is no such row; `failed` is set when it could not be read.
    std::optional<TranscriptRow> getTranscript(std::int64_t id, bool* failed = nullptr);
    // -1 when the store could not count them.
    std::int64_t countTranscripts();
    // The rows removed; -1 when the store could not remove them.
    std::int64_t purgeTranscripts();
    std::int64_t purgeTranscriptsBefore(const std::string& ts);

    std::int64_t beginAgentRun(const AgentRunRow& row);
    void finishAgentRun(const AgentRunRow& row);
    // The proposals a run has filed so far, stored while it runs.
    void setAgentRunProposals(std::int64_t id, const std::vector<std::int64_t>& proposals);
    // Nothing when there is no such run; `failed` is set when it could not be read.
    std::optional<AgentRunRow> getAgentRun(std::int64_t id, bool* failed = nullptr);
    // `failed` is set when the runs could not be read.
    std::vector<AgentRunRow> listAgentRuns(std::uint32_t limit, std::int64_t beforeId, const std::string& agent,
                                           const std::string& alarmId, bool* failed = nullptr);
    // Nothing when the store is closed or the query failed.
    std::optional<std::int64_t> countAgentRunsSince(const std::string& agent, const std::string& since);
    std::int64_t markInterruptedRuns(const std::string& ended);
    // Both return the finished runs removed; -1 when the store could not remove them.
    std::int64_t purgeAgentRunsBefore(const std::string& started);
    std::int64_t purgeFinishedAgentRuns();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Most bytes of one stored transcript body; a longer one is shortened when stored.
inline constexpr std::size_t kMaxTranscriptBytes = 1024 * 1024;

// Busy time-out of every connection to ostrel_ai.db, so writers that meet
// another connection's lock wait instead of losing the row.
inline constexpr int kAiDbBusyTimeoutMs = 5000;

}  // namespace ostrel::ai
