#pragma once
// Agents: the definitions kept in projects[].agents, admission of every run,
// the run itself on the model pool, and the triggers that start runs
// (alarms, tag conditions, schedules, a person, a notification's root cause).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/AgentDefinition.h"
#include "ai/AiSettings.h"
#include "ai/AiStore.h"
#include "ai/AiWorkPool.h"
#include "ai/ChatTypes.h"
#include "ai/ProjectConfigHooks.h"
#include "ai/ProviderDirectory.h"
#include "ai/ToolTypes.h"
#include "ai/mcp/RefusalAuditThrottle.h"

namespace ostrel::core {
class TagManager;
struct TagChangeEvent;
}  // namespace ostrel::core

namespace ostrel::ai {

class AiService;

struct AgentRunRequest {
    std::string agent;
    nlohmann::json trigger = nlohmann::json::object();
    std::string alarmId;
    std::string prompt;
    std::string extraInstructions;
    bool countsTowardTriggerCap = false;
    // Alarm and root-cause runs: admitted first and given the model pool's reserved share.
    bool priority = false;
    bool background = false;
    std::string dedupeKey;
    std::int32_t timeoutCapSec = 0;
    std::string startedBy;
    // The role of the person who started the run by hand; the run holds no more than it.
    std::string starterRole;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    std::shared_ptr<std::atomic<std::int64_t>> runIdOut;
};

struct AgentRunOutcome {
    bool ok = false;
    std::string code;
    std::string message;
    std::int32_t status = 200;
    std::int64_t runId = 0;
    std::string text;
    nlohmann::json outputs = nlohmann::json::array();
    std::vector<std::int64_t> proposalIds;
    TokenUsage usage;
    std::int32_t steps = 0;
};

// An alarm event as the notification service hands it on.
struct AgentAlarm {
    std::string alarmId;
    std::string tagPath;
    std::string limitKey;
    std::string message;
    std::int32_t priority = 2;
    std::string raisedAt;
    std::string site;
};
enum class AgentAlarmEvent { Raised = 0, Acknowledged = 1, Cleared = 2, Shelved = 3 };

// Local calendar fields of one minute.
struct AgentLocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, weekday = 4;
};

std::string wrapTriggerData(const std::string& sentence, const nlohmann::json& data);
nlohmann::json alarmTriggerData(const std::string& event, const AgentAlarm& alarm);
std::string minuteKey(const AgentLocalTime& t);
int priorityRank(const std::string& name);
std::string readDuringRunSummary(const std::vector<ChatMessage>& messages, std::size_t limit);
std::string outputText(const std::string& summary, const std::string& answer, std::size_t limit);
std::string agentTruncateUtf8(const std::string& text, std::size_t limit);
std::string trimWhitespace(const std::string& text);
nlohmann::json agentRunToJson(const AgentRunRow& row);

class AgentService {
public:
    using TickClock = std::function<std::int64_t()>;
    using EmailSender = std::function<bool(const std::string& roster, const std::string& subject,
                                           const std::string& body, std::string* error)>;

    struct Author {
        std::string name;
        std::string role;
    };
    struct PutResult {
        bool ok = false;
        std::int32_t status = 200;
        std::string code;
        std::string message;
        std::vector<std::string> problems;
        AgentDefinition definition;
    };
    struct Stats {
        std::uint64_t started = 0, droppedByCap = 0, droppedDuplicate = 0, refused = 0, rcaStarted = 0,
                      rcaDeclined = 0;
    };
    struct RunCtx;
    struct HookGate {
        std::mutex mutex;
        AgentService* service = nullptr;
    };

    AgentService(AiService& ai, TickClock clock = {});
    ~AgentService();
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    // Definitions.
    void setProjectConfigHooks(ProjectConfigHooks hooks);
    void load(bool force);
    std::vector<AgentDefinition> list();
    std::optional<AgentDefinition> get(const std::string& name) const;
    PutResult validate(const std::string& urlName, const nlohmann::json& body, const Author& author) const;
    PutResult put(const std::string& urlName, const nlohmann::json& body, const Author& author);
    // The check every save of a project's agents passes, by hand or by approval:
    // {true, the stored form with `author` as its author} or {false, the refusal}.
    std::pair<bool, nlohmann::json> checkProjectAgent(const nlohmann::json& agent, const Author& author) const;

    // Admission and runs.
    std::optional<AgentRunOutcome> runAsync(AgentRunRequest request, std::function<void(AgentRunOutcome)> done);
    Principal principalFor(const AgentDefinition& definition, const std::string& starterRole = {}) const;
    // False once the account of the agent's author is gone: the agent then does not run.
    bool authorActive(const AgentDefinition& definition) const;
    bool isPaused(const std::string& name);
    void pause(const std::string& name, int seconds);
    bool rememberTrigger(const std::string& key);
    enum class TriggerSlot { Taken = 0, Full = 1, AgentFull = 2 };
    // A place in the trigger window of `cap` runs a minute, shared by all agents
    // but at most half of it for one agent and, unless `priority`, not the fifth
    // kept for alarm and root-cause runs.
    TriggerSlot takeTriggerSlot(const std::string& agent, std::uint32_t cap, bool priority);

    // Triggers.
    void setTagManager(core::TagManager* manager);
    void setEmailSender(EmailSender sender);
    void start();
    void stop();
    void onAlarm(AgentAlarmEvent kind, const AgentAlarm& alarm);
    void onTagChange(const core::TagChangeEvent& event, double value, std::int64_t ticks);
    void tickSchedules(const AgentLocalTime& local);
    AgentRunOutcome startManual(const std::string& agent, const std::string& input, const std::string& startedBy,
                                const std::string& starterRole = {});
    // False when declined (`done` is then never called); else `done` gets the note once.
    bool startRca(const std::string& agent, const AgentAlarm& alarm, std::int64_t waitSec,
                  std::function<void(const std::string&)> done);
    Stats stats() const;
    std::shared_ptr<HookGate> gate() const { return gate_; }

private:
    struct ConditionState {
        std::string agent;
        bool known = false;
        bool wasTrue = false;
        std::int64_t lastFiredTicks = 0;
    };

    std::optional<AgentRunOutcome> admitRun(RunCtx& run);
    AgentRunOutcome refusal(const AgentDefinition& definition, const std::string& code, const std::string& message,
                            bool audit, const std::string& startedBy);
    void auditRun(const std::string& name, const std::string& detail, const std::string& result,
                  const std::string& startedBy);
    void auditRefusalOffThread(const std::string& name, const std::string& code, const std::string& startedBy);
    void execute(const std::shared_ptr<RunCtx>& run, AiWorkPool::Deadline& deadline);
    void finishRun(RunCtx& run, AgentRunOutcome outcome);
    // Returns the subscriptions to drop once the subscriptions mutex is released:
    // the bus waits for a running callback, which may be waiting for that mutex.
    std::vector<std::uint64_t> rebuildSubscriptionsLocked();
    void dropSubscriptions(const std::vector<std::uint64_t>& ids);
    void schedulerLoop();
    std::string nowText() const;

    AiService& ai_;
    TickClock clock_;
    std::shared_ptr<HookGate> gate_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex definitionsMutex_;
    std::vector<AgentDefinition> definitions_;
    std::int64_t documentGeneration_ = -1;

    mutable std::mutex hooksMutex_;
    ProjectConfigHooks hooks_;
    core::TagManager* tagManager_ = nullptr;
    EmailSender emailSender_;

    std::mutex runStateMutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> pausedUntil_;
    std::set<std::string> seenTriggerKeys_;
    std::deque<std::string> seenTriggerOrder_;
    std::deque<std::int64_t> triggerTimes_;
    std::map<std::string, std::deque<std::int64_t>> agentTriggerTimes_;
    std::set<std::string> firedScheduleKeys_;
    RefusalAuditThrottle refusalThrottle_;

    std::mutex subscriptionsMutex_;
    std::map<std::string, ConditionState> conditionStates_;
    std::vector<std::uint64_t> subscriptionIds_;
    std::string subscriptionSignature_;
    // Tag path -> the tag-condition agents on it, rebuilt on reload and swapped
    // whole, so a tag change reads it without copying definitions.
    std::shared_ptr<const std::map<std::string, std::vector<AgentDefinition>, std::less<>>> conditionIndex_;

    std::atomic<std::uint64_t> started_{0}, droppedByCap_{0}, droppedDuplicate_{0}, refused_{0}, rcaStarted_{0},
        rcaDeclined_{0};

    std::mutex schedulerMutex_;
    std::condition_variable schedulerCv_;
    bool schedulerStop_ = false;
    std::thread scheduler_;
};

}  // namespace ostrel::ai
