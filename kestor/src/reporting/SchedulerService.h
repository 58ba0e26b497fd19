#pragma once
// Runs report definitions on their cron schedules: a thread that wakes at every
// minute boundary of the system clock, evaluates each minute since the last
// (a few back when it woke late), and runs every due schedule once, one run
// after another. Minutes while the gateway was down are not caught up.

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "reporting/ReportDistributor.h"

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

// A run woken late evaluates the minutes it slept through, this many at most.
inline constexpr int kSchedulerCatchUpMinutes = 5;

// The minute starts after `lastEvaluated` up to `now`, oldest first, at most the
// catch-up count (the newest ones).
std::vector<std::int64_t> minutesToEvaluate(std::int64_t lastEvaluated, std::int64_t now);
// "<project>_<report id>_<schedule index>_<local YYYYMMDDHHMM>".
std::string scheduleFiredKey(const std::string& project, const std::string& reportId, std::size_t index,
                             const std::tm& local);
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
    // Ends the wait at once; a run in progress ends early at its next wait or transfer.
    void stop();

    // Every project of the document, then the document itself as project "default".
    void evaluateMinute(const SchedulerTick& tick, const nlohmann::json& document);
    void runDueSchedules(const SchedulerTick& tick, const nlohmann::json& project, const std::string& projectName);
    void processReport(const ReportData& definition, const ReportSchedule& schedule, const std::string& projectName,
                       std::int64_t instant);

private:
    void pollLoop(std::stop_token stop);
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
};

}  // namespace ostrel::reporting
