#pragma once
// Runs report definitions on their cron schedules: a thread that wakes at every
// minute boundary of the system clock, evaluates each minute since the last
// (a few back when it woke late), and hands every due schedule to a small pool
// of run threads, so a slow render or delivery never holds up the next minute.
// A due run that cannot start (its previous run still busy, the pool full, the
// scheduler stalled past the catch-up minutes) is recorded as missed, in the
// run store and the audit trail. Minutes while the gateway was down are not
// caught up.

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "reporting/ReportDistributor.h"
#include "reporting/ReportRenderPool.h"

namespace ostrel::api {
class MailSender;
}
namespace ostrel::core {
class TagManager;
}
namespace ostrel::historian {
class Historian;
}
namespace ostrel::scripting {
class ScriptEngine;
}
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::reporting {

class ReportDataContext;
class ReportRunStore;
struct ReportData;
struct ReportSchedule;

// A minute as the schedules see it: the local calendar time and the instant
// (100 ns ticks since 1970 UTC).
struct SchedulerTick {
    std::tm local{};
    std::int64_t instant = 0;

    static SchedulerTick at(std::int64_t instant);
};

// A run woken late evaluates the minutes it slept through, this many at most;
// runs due in older minutes are recorded as missed.
inline constexpr int kSchedulerCatchUpMinutes = 5;
// Scheduled runs at a time, and runs waiting for a thread.
inline constexpr std::size_t kScheduledRunThreads = 2;
inline constexpr std::size_t kScheduledRunQueue = 16;

// The minute starts after `lastEvaluated` up to `now`, oldest first, at most the
// catch-up count (the newest ones).
std::vector<std::int64_t> minutesToEvaluate(std::int64_t lastEvaluated, std::int64_t now);
// Whose schedules a key belongs to: a project, or the document's own reports, which run as
// project "default" but never share their keys with a project of that name.
std::string scheduleScopeKey(const std::string& projectName, bool rootLevel);
// "<scope>_<report id>_<place>_<schedule index>_<local YYYYMMDDHHMM>", the id with its length. The
// place counts only the reports of the same id (or none) before it, which keeps them apart while
// reports of other ids put in or taken out earlier in the list leave the key as it was.
std::string scheduleFiredKey(const std::string& scope, const std::string& reportId, std::size_t sameIdPlace,
                             std::size_t index, const std::tm& local);
// The run record's params: coerced values, "secret" and "password" ones as "<redacted>".
std::string runParamsJson(const ReportData& definition, const ReportDataContext& context);

class SchedulerService {
public:
    // Called for each schedule that fires; the real run unless a test replaces it.
    using Runner = std::function<void(const ReportData&, const ReportSchedule&, const std::string& project,
                                      std::int64_t instant)>;

    // Where the poll loop reads the time and waits for it (the system clock unless a test drives it).
    struct Clock {
        std::function<std::int64_t()> now;  // 100 ns ticks since 1970 UTC
        // Returns once `instant` has come, or at once when `stop` is requested.
        std::function<void(std::int64_t instant, std::stop_token stop)> waitUntil;
    };

    SchedulerService(std::string projectFilePath, std::string historianDbPath, security::AuditLogger* auditLogger);
    ~SchedulerService();
    SchedulerService(const SchedulerService&) = delete;
    SchedulerService& operator=(const SchedulerService&) = delete;

    void setMailSender(api::MailSender* mailSender) { mailSender_ = mailSender; }
    void setHistorian(historian::Historian* historian) { historian_ = historian; }
    void setTagManager(core::TagManager* tagManager) { tagManager_ = tagManager; }
    void setScriptEngine(scripting::ScriptEngine* scriptEngine) { scriptEngine_ = scriptEngine; }
    void setRunStore(ReportRunStore* runStore) { runStore_ = runStore; }
    void setDeliveryContext(DeliveryContext context) { deliveryContext_ = std::move(context); }
    void setRunner(Runner runner) { runner_ = std::move(runner); }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    void start();
    // Ends the wait at once; runs in progress end early at their next wait, query or
    // transfer, and runs still waiting for a thread are recorded as missed.
    void stop();

    // Every project of the document, then the document itself as project "default".
    // Before start() (tests) a due run runs on the caller's thread.
    void evaluateMinute(const SchedulerTick& tick, const nlohmann::json& document);
    // `rootLevel` marks the document's own reports.
    void runDueSchedules(const SchedulerTick& tick, const nlohmann::json& project, const std::string& projectName,
                         bool rootLevel = false);
    // Records one missed run for every schedule due in the minutes from `first` to `last`
    // (minute starts, in ticks), which no tick evaluated.
    void recordSkippedMinutes(std::int64_t first, std::int64_t last, const nlohmann::json& document);
    void processReport(const ReportData& definition, const ReportSchedule& schedule, const std::string& projectName,
                       std::int64_t instant, std::stop_token stop = {});
    // Whether the schedule has a run queued or running, so a tick now would record it as missed;
    // `sameIdPlace` as in the fired key.
    bool runInProgress(const std::string& projectName, const std::string& reportId, std::size_t index,
                       bool rootLevel = false, std::size_t sameIdPlace = 0);

private:
    void pollLoop(std::stop_token stop);
    // Runs the schedule now (before start) or hands it to the pool; records it as missed when
    // it cannot start.
    void dispatch(const ReportData& definition, std::size_t sameIdPlace, const ReportSchedule& schedule,
                  std::size_t index, const std::string& projectName, bool rootLevel, std::int64_t instant);
    void recordMissed(const ReportData& definition, const std::string& projectName, const std::string& reason);
    // The project document, read again only when the configuration changed; throws its load error.
    std::shared_ptr<const nlohmann::json> projectDocument();
    bool markFired(const std::string& key, std::int64_t instant);

    std::string projectFilePath_;
    std::string historianDbPath_;
    security::AuditLogger* auditLogger_ = nullptr;
    api::MailSender* mailSender_ = nullptr;
    core::TagManager* tagManager_ = nullptr;
    historian::Historian* historian_ = nullptr;
    scripting::ScriptEngine* scriptEngine_ = nullptr;
    ReportRunStore* runStore_ = nullptr;
    DeliveryContext deliveryContext_;
    Runner runner_;

    std::mutex firedKeysMutex_;
    std::map<std::string, std::int64_t> firedKeys_;  // key to the instant it fired

    Clock clock_;
    std::mutex documentMutex_;
    config::ConfigStamp documentStamp_;
    std::shared_ptr<const nlohmann::json> document_;

    std::mutex wakeMutex_;
    std::condition_variable_any wake_;
    std::jthread pollThread_;

    // The schedules (keyed as the fired keys, without the minute) with a run queued or running.
    std::mutex busyMutex_;
    std::set<std::string> busy_;
    std::shared_ptr<ReportRenderPool> pool_;
};

}  // namespace ostrel::reporting
