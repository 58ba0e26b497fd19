/*
 * A poll thread wakes at each minute boundary, reads the project document and matches every
 * enabled cron schedule against the local time. A due schedule is marked as fired for that minute
 * and handed to a render pool, whose threads gather the data, render, deliver and record the run.
 * Runs that cannot start are recorded as missed instead. The fired keys, the busy keys and the
 * cached document are shared between threads, each under its own mutex. stop() ends the poll
 * thread before the pool, so nothing is submitted to a pool that is going away.
 */
#include "reporting/SchedulerService.h"

#include <chrono>
#include <filesystem>
#include <format>
#include <memory>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "historian/HistoryRecords.h"
#include "historian/NamedQueryIndex.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/CronExpression.h"
#include "reporting/ReportDataContext.h"
#include "reporting/RenderBudget.h"
#include "reporting/RenderErrors.h"
#include "reporting/RenderFailure.h"
#include "reporting/ReportDataSources.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportNaming.h"
#include "reporting/ReportOutput.h"
#include "reporting/ReportRunStore.h"
#include "scriptdefs/ScriptCaller.h"
#include "scripting/ScriptEngine.h"
#include "security/AuditLogger.h"

namespace ostrel::reporting {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An instant counts ticks of 100 nanoseconds, so a second is 10,000,000 of them and a minute
// 600,000,000.
constexpr std::int64_t kTicksPerMinute = 60LL * 10'000'000;
// The longest wait for one script source; a report with several script sources may wait this long
// for each.
constexpr auto kScheduledScriptWait = std::chrono::seconds(30);
// Fired keys stay long enough that the hour a clock falls back repeats no run.
constexpr std::int64_t kFiredKeyLifetime = 2 * 60 * kTicksPerMinute;

using platform::sanitizedForLog;

// Rounds down for negative instants too, where integer division rounds towards zero: -1 /
// 600,000,000 is 0 with remainder -1, so m becomes -1 and the result is -600,000,000.
std::int64_t minuteFloor(std::int64_t ticks) {
    std::int64_t m = ticks / kTicksPerMinute;
    if (ticks % kTicksPerMinute < 0) --m;
    return m * kTicksPerMinute;
}

// Gives an empty text when the value is not an object, the key is absent or its value is not a
// string, so raw document entries can be passed in unchecked: {"name": 5} yields "".
std::string memberTextOr(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A failure that ends a scheduled run: its message goes to the log, the audit and the run record.
struct ScheduledRunFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// Pairs the exact instant with its local calendar time, which the cron match and the fired key
// use. Seconds are rounded down, so an instant just before the epoch falls in second -1, not 0.
// The time zone is the process's own.
SchedulerTick SchedulerTick::at(std::int64_t instant) {
    SchedulerTick tick;
    tick.instant = instant;
    std::int64_t seconds = instant / 10'000'000;
    if (instant % 10'000'000 < 0) --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    localtime_r(&t, &tick.local);
    return tick;
}

// Lists the minute starts after lastEvaluated up to and including the one now lies in, oldest
// first. With 10:00 evaluated and now 10:03:20 it gives 10:01, 10:02 and 10:03. After a long stall
// only the newest kSchedulerCatchUpMinutes remain, and the result is empty while the next minute
// has not begun.
std::vector<std::int64_t> minutesToEvaluate(std::int64_t lastEvaluated, std::int64_t now) {
    std::vector<std::int64_t> minutes;
    const std::int64_t newest = minuteFloor(now);
    std::int64_t from = minuteFloor(lastEvaluated) + kTicksPerMinute;
    if (newest < from) return minutes;
    from = std::max(from, newest - (kSchedulerCatchUpMinutes - 1) * kTicksPerMinute);
    for (std::int64_t m = from; m <= newest; m += kTicksPerMinute) minutes.push_back(m);
    return minutes;
}

std::string scheduleScopeKey(const std::string& projectName, bool rootLevel) {
    // A project's name carries its length, so "a_b" with "c" and "a" with "b_c" are two reports;
    // no such key starts with '*'.
    return rootLevel ? std::string("*") : std::format("{}:{}", projectName.size(), projectName);
}

namespace {
// Names one schedule without a time; dispatch and runInProgress use it as the busy key. The id
// carries its length for the same reason the project name does, and sameIdPlace tells apart
// reports that share an id.
std::string scheduleKeyOf(const std::string& scope, const std::string& reportId, std::size_t sameIdPlace,
                          std::size_t index) {
    return std::format("{}_{}:{}_{}_{}", scope, reportId.size(), reportId, sameIdPlace, index);
}
}  // namespace

// Adds the local minute to the schedule's key. Schedule 1 of the first report "r1" in project
// "a_b", due on 9 March 2025 at 14:05, gives "3:a_b_2:r1_0_1_202503091405". Because the time is
// local, an hour that the clock repeats yields the same keys again.
std::string scheduleFiredKey(const std::string& scope, const std::string& reportId, std::size_t sameIdPlace,
                             std::size_t index, const std::tm& local) {
    return std::format("{}_{:04}{:02}{:02}{:02}{:02}", scheduleKeyOf(scope, reportId, sameIdPlace, index),
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

// Writes the parameter values for the run record as a JSON object, with secret and password values
// replaced by a fixed text. Keep that test ahead of the context lookup: the record is shown to
// viewers of the report.
std::string runParamsJson(const ReportData& definition, const ReportDataContext& context) {
    json params = json::object();
    for (const auto& p : definition.parameters)
        params[p.name] = p.type == "secret" || p.type == "password" ? json("<redacted>") : context.param(p.name);
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw and the run would go unrecorded.
    return params.dump(-1, ' ', false, json::error_handler_t::replace);
}

SchedulerService::SchedulerService(std::string projectFilePath, std::string historianDbPath,
                                   security::AuditLogger* auditLogger)
    : projectFilePath_(std::move(projectFilePath)),
      historianDbPath_(std::move(historianDbPath)),
      auditLogger_(auditLogger) {}

// The poll thread and the queued jobs hold this pointer, so both must be finished before the
// members go.
SchedulerService::~SchedulerService() { stop(); }

// May be called again after stop(), which leaves no thread and no pool behind. A call while the
// poll thread exists changes nothing.
void SchedulerService::start() {
    if (pollThread_.joinable()) {
        spdlog::warn("[SchedulerService] start() called while already running \u2014 ignored.");
        return;
    }
    // Created before the poll thread starts, because dispatch runs a report on the calling thread
    // when there is no pool.
    pool_ = std::make_shared<ReportRenderPool>(kScheduledRunThreads, kScheduledRunQueue);
    pollThread_ = std::jthread([this](std::stop_token stop) { pollLoop(stop); });
    spdlog::info("[SchedulerService] Background scheduler started.");
}

void SchedulerService::stop() {
    if (!pollThread_.joinable()) return;
    pollThread_.request_stop();
    {
        std::lock_guard lock(wakeMutex_);
    }
    wake_.notify_all();
    pollThread_.join();
    pollThread_ = std::jthread();
    // No tick hands out runs any more: the running ones see the stop, the waiting ones are missed.
    if (pool_) pool_->stop();
    // The pointer is read by dispatch without a lock; resetting it here relies on the poll thread
    // having been joined above.
    pool_.reset();
    spdlog::info("[SchedulerService] Background scheduler stopped.");
}

// Turns the passing of time into evaluated minutes. The variable last holds the newest minute
// already dealt with and is the only progress kept, so each pass works out afresh what is due.
// clock_ may replace both the time source and the wait.
void SchedulerService::pollLoop(std::stop_token stop) {
    spdlog::debug("[SchedulerService] Poll loop entered.");
    const auto clockNow = clock_.now ? clock_.now : [] { return systemNowTicks(); };
    const auto waitUntil = clock_.waitUntil ? clock_.waitUntil : [this](std::int64_t instant, std::stop_token token) {
        const auto next = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(instant * 100)));
        std::unique_lock lock(wakeMutex_);
        // The predicate is always false, so a spurious wake-up goes back to sleep and only the
        // deadline or the stop token ends the wait.
        wake_.wait_until(lock, token, next, [] { return false; });
    };
    // The minute in which the scheduler starts counts as done: started at 10:00:30, it first
    // evaluates 10:01.
    std::int64_t last = minuteFloor(clockNow());
    while (!stop.stop_requested()) {
        // Wake at the next minute boundary, or at once on stop.
        waitUntil(last + kTicksPerMinute, stop);
        if (stop.stop_requested()) break;
        const std::int64_t now = clockNow();
        // If last is 10:05 and the clock now says 09:58:20, last becomes 09:58 and waiting resumes
        // for 09:59. Without this the loop would sleep until 10:06. Minutes that come round again
        // are held back by their fired keys.
        if (now < last) last = minuteFloor(now);  // the clock was set back
        const auto minutes = minutesToEvaluate(last, now);
        // A wait that ended before the boundary has nothing to evaluate and simply waits again.
        if (minutes.empty()) continue;
        const std::int64_t firstUnevaluated = minuteFloor(last) + kTicksPerMinute;
        // Moved on before the document is read, so minutes whose tick is skipped for an absent or
        // unreadable project file are not evaluated later.
        last = minutes.back();
        std::error_code ec;
        if (!fs::exists(projectFilePath_, ec)) {
            spdlog::warn("[SchedulerService] Cannot open config '{}' \u2014 skipping tick.", projectFilePath_);
            continue;
        }
        std::shared_ptr<const json> document;
        try {
            document = projectDocument();
        } catch (const std::exception& e) {
            spdlog::warn("[SchedulerService] Failed to parse '{}': {} \u2014 skipping tick.", projectFilePath_,
                         platform::sanitizedForLog(e.what(), 500));
            continue;
        }
        // A stall longer than the catch-up minutes: what was due before them is missed, and said so.
        if (minutes.front() > firstUnevaluated)
            recordSkippedMinutes(firstUnevaluated, minutes.front() - kTicksPerMinute, *document);
        for (const std::int64_t minute : minutes) {
            if (stop.stop_requested()) break;
            // The newest minute is evaluated at the actual time, while minutes being caught up use
            // their own start, so their dynamic parameters resolve to the time they were due.
            evaluateMinute(SchedulerTick::at(minute == minutes.back() ? now : minute), *document);
        }
    }
    spdlog::debug("[SchedulerService] Poll loop exited.");
}

// Called from the poll thread and from pool threads. Callers share an immutable document, so a run
// keeps the one it holds while a reload replaces the cached pointer.
std::shared_ptr<const json> SchedulerService::projectDocument() {
    // The stamp is taken before the read: a change during the read shows at the next tick.
    const config::ConfigStamp stamp = config::readConfigStamp(projectFilePath_);
    std::lock_guard lock(documentMutex_);
    if (!document_ || stamp != documentStamp_) {
        // If loading throws, the cached document and its stamp stay as they were, and the next
        // call tries to load again.
        document_ = std::make_shared<const json>(config::loadConfigDocument(projectFilePath_));
        documentStamp_ = stamp;
    }
    return document_;
}

// Runs the due schedules of the listed projects first, then those of the document itself. Old
// fired keys are dropped here, which keeps the map from growing with every run.
void SchedulerService::evaluateMinute(const SchedulerTick& tick, const json& document) {
    {
        std::lock_guard lock(firedKeysMutex_);
        std::erase_if(firedKeys_, [&](const auto& entry) { return entry.second < tick.instant - kFiredKeyLifetime; });
    }
    if (document.is_object()) {
        const auto projects = document.find("projects");
        if (projects != document.end() && projects->is_array())
            for (const auto& project : *projects) {
                if (!project.is_object()) continue;
                runDueSchedules(tick, project, memberTextOr(project, "name"));
            }
    }
    // The document's own "reporting" section counts as a project named "default". Its scope key is
    // "*", while a listed project of that name has "7:default", so their schedules never block
    // each other.
    runDueSchedules(tick, document, "default", true);
}

// True for the first caller with this key, false while the key is still kept. The key is set
// before the run is handed out, so a run that then fails or is missed is not tried again for that
// minute.
bool SchedulerService::markFired(const std::string& key, std::int64_t instant) {
    std::lock_guard lock(firedKeysMutex_);
    return firedKeys_.emplace(key, instant).second;
}

void SchedulerService::runDueSchedules(const SchedulerTick& tick, const json& project, const std::string& projectName,
                                       bool rootLevel) {
    if (!project.is_object()) return;
    const auto reporting = project.find("reporting");
    if (reporting == project.end() || !reporting->is_object()) return;
    const auto reports = reporting->find("reports");
    if (reports == reporting->end() || !reports->is_array()) return;
    std::map<std::string, std::size_t> seenIds;  // reports of each id so far
    for (const json& entry : *reports) {
        // One try block per report: an entry that does not parse is logged and the ones after it
        // are still evaluated.
        try {
            const ReportData definition = parseReportDefinition(entry);
            // Two reports that share the id "r1" get the places 0 and 1 in document order, so both
            // can fire in the same minute.
            const std::size_t sameIdPlace = seenIds[definition.id]++;
            for (std::size_t i = 0; i < definition.schedules.size(); ++i) {
                const ReportSchedule& schedule = definition.schedules[i];
                if (!schedule.enabled || schedule.cronExpression.empty()) continue;
                CronExpression cron;
                try {
                    cron = CronExpression::parse(schedule.cronExpression);
                } catch (const CronParseError& e) {
                    spdlog::warn("[SchedulerService] Report '{}' schedule {} has invalid cron '{}': {}",
                                 sanitizedForLog(definition.name), i, sanitizedForLog(schedule.cronExpression),
                                 platform::sanitizedForLog(e.what(), 300));
                    // Only this schedule is passed over; the report's other schedules still run.
                    continue;
                }
                if (!cron.matches(tick.local)) continue;
                const std::string key =
                    scheduleFiredKey(scheduleScopeKey(projectName, rootLevel), definition.id, sameIdPlace, i, tick.local);
                if (!markFired(key, tick.instant)) {
                    spdlog::debug("[SchedulerService] Report '{}' schedule {} already fired for key '{}'.",
                                  sanitizedForLog(definition.name), i, sanitizedForLog(key));
                    continue;
                }
                spdlog::info("[SchedulerService] Firing report '{}' schedule {} (project '{}') \u2014 cron '{}'.",
                             sanitizedForLog(definition.name), i, sanitizedForLog(projectName), sanitizedForLog(schedule.cronExpression));
                dispatch(definition, sameIdPlace, schedule, i, projectName, rootLevel, tick.instant);
            }
        } catch (const std::exception& e) {
            spdlog::error("[SchedulerService] Unexpected error processing report entry: {}",
                          platform::sanitizedForLog(e.what(), 500));
        }
    }
}

// True from the moment a run is queued until it has ended, so a run still waiting for a thread
// counts as in progress.
bool SchedulerService::runInProgress(const std::string& projectName, const std::string& reportId,
                                     std::size_t index, bool rootLevel, std::size_t sameIdPlace) {
    std::lock_guard lock(busyMutex_);
    return busy_.contains(scheduleKeyOf(scheduleScopeKey(projectName, rootLevel), reportId, sameIdPlace, index));
}

// Hands one run to the pool and allows each schedule a single run at a time. The busy key is taken
// before the submit and must be given back on each way out: the run ended, the pool dropped it, or
// the queue refused it. A key left behind would make every later run of that schedule count as
// missed.
void SchedulerService::dispatch(const ReportData& definition, std::size_t sameIdPlace, const ReportSchedule& schedule,
                                std::size_t index, const std::string& projectName, bool rootLevel,
                                std::int64_t instant) {
    // Captures copies, because the caller's definition and schedule are gone by the time a pool
    // thread runs this.
    auto run = [this, definition, schedule, projectName, instant](std::stop_token stop) {
        if (runner_)
            runner_(definition, schedule, projectName, instant);
        else
            processReport(definition, schedule, projectName, instant, stop);
    };
    // Without a pool the run happens here on the calling thread, with no busy key and a stop token
    // that never signals.
    if (!pool_) return run({});
    // Keyed as the fired key is: another report of the same id is another schedule.
    const std::string busyKey = scheduleKeyOf(scheduleScopeKey(projectName, rootLevel), definition.id, sameIdPlace, index);
    {
        std::lock_guard lock(busyMutex_);
        if (!busy_.insert(busyKey).second)
            return recordMissed(definition, projectName, "its previous run was still in progress");
    }
    auto release = [this, busyKey] {
        std::lock_guard lock(busyMutex_);
        busy_.erase(busyKey);
    };
    // The first callback does the work, the second is for a run the pool gives up before it
    // starts.
    const bool queued = pool_->submit(
        [run, release](std::stop_token stop) {
            // Nothing may escape past this point, or the release below would be passed over.
            try {
                run(stop);
            } catch (const std::exception& e) {
                spdlog::error("[SchedulerService] Unexpected error processing report entry: {}",
                              platform::sanitizedForLog(e.what(), 500));
            } catch (...) {
                // Whatever it threw, the schedule is free for its next minute.
                spdlog::error("[SchedulerService] Unexpected error processing report entry: non-standard exception");
            }
            release();
        },
        [this, definition, projectName, release] {
            release();
            recordMissed(definition, projectName, "the gateway stopped before it started");
        });
    if (!queued) {
        release();
        recordMissed(definition, projectName, "too many scheduled runs were waiting");
    }
}

// Logs, audits and records a run that never started. Exceptions from the audit log or the run
// store end here, so a missed run cannot disturb the tick or the pool thread that reports it.
void SchedulerService::recordMissed(const ReportData& definition, const std::string& projectName,
                                    const std::string& reason) {
    const std::string message = "missed: " + reason;
    spdlog::warn("[SchedulerService] Report '{}' (project '{}') missed a scheduled run: {}", sanitizedForLog(definition.name),
                 sanitizedForLog(projectName), reason);
    try {
        if (auditLogger_)
            auditLogger_->log("scheduler", "System", "REPORT_SCHEDULED_RUN", projectName + "/" + definition.name,
                              "missed", message);
        if (runStore_ == nullptr) return;
        ReportRun run;
        run.id = newReportRunId();
        run.project = projectName;
        run.reportId = definition.id;
        run.reportName = definition.name;
        run.trigger = "scheduled";
        run.user = "system";
        // The run never began, so no parameter was resolved and an empty context is used.
        run.params = runParamsJson(definition, ReportDataContext{});
        run.startedAt = isoUtcNow();
        run.status = "missed";
        run.error = message;
        run.ext = reportRunExtension(definition.format);
        // A missed run has no output, hence the empty artifact.
        runStore_->record(std::move(run), {});
    } catch (const std::exception& e) {
        spdlog::error("[SchedulerService] The missed run of '{}' could not be recorded: {}", sanitizedForLog(definition.name),
                      platform::sanitizedForLog(e.what(), 300));
    }
}

// Counts, for each enabled schedule, the runs that fell between two minutes, both included, and
// records them as one missed run with the count. A schedule with none due gets no record.
void SchedulerService::recordSkippedMinutes(std::int64_t first, std::int64_t last, const json& document) {
    // A week of minutes at most: beyond that the count is "more than".
    constexpr std::int64_t kMaxMinutes = 7 * 24 * 60;
    // From 10:01 to 10:49 this gives 49, as both ends count.
    const std::int64_t span = (last - first) / kTicksPerMinute + 1;
    // A longer gap is cut to its newest 10,080 minutes: a span of 20,000 starts 10,079 minutes
    // before last. The message still names the whole range.
    const std::int64_t from = span > kMaxMinutes ? last - (kMaxMinutes - 1) * kTicksPerMinute : first;
    std::vector<SchedulerTick> ticks;
    // The local times are worked out once and shared by all schedules.
    for (std::int64_t m = from; m <= last; m += kTicksPerMinute) ticks.push_back(SchedulerTick::at(m));
    auto visit = [&](const json& project, const std::string& projectName) {
        if (!project.is_object()) return;
        const auto reporting = project.find("reporting");
        if (reporting == project.end() || !reporting->is_object()) return;
        const auto reports = reporting->find("reports");
        if (reports == reporting->end() || !reports->is_array()) return;
        for (const auto& entry : *reports) {
            try {
                const ReportData definition = parseReportDefinition(entry);
                for (const auto& schedule : definition.schedules) {
                    if (!schedule.enabled || schedule.cronExpression.empty()) continue;
                    const CronExpression cron = CronExpression::parse(schedule.cronExpression);
                    std::size_t due = 0;
                    for (const auto& tick : ticks) due += cron.matches(tick.local) ? 1 : 0;
                    if (due == 0) continue;
                    recordMissed(definition, projectName,
                                 std::string(span > kMaxMinutes ? "more than " : "") + std::to_string(due) +
                                     " run(s) due from " + isoUtc(first) + " to " + isoUtc(last) +
                                     " while the scheduler did not run");
                }
            } catch (const std::exception&) {
                // Reported by the tick that evaluates the entry.
            }
        }
    };
    if (document.is_object())
        if (const auto projects = document.find("projects"); projects != document.end() && projects->is_array())
            for (const auto& project : *projects) visit(project, memberTextOr(project, "name"));
    visit(document, "default");
}

// Carries one run from parameters to delivery. Bad parameters, a failed tag or named query source,
// or a failed render end the run as a failure, while a tagHistory or script source that fails is
// mostly logged and left out. A stop during the data and render steps returns without a run
// record.
void SchedulerService::processReport(const ReportData& definition, const ReportSchedule& schedule,
                                     const std::string& projectName, std::int64_t instant, std::stop_token stop) {
    // The duration comes from the steady clock, so setting the wall clock during a run does not
    // distort it.
    const auto start = std::chrono::steady_clock::now();
    const std::string startedAt = isoUtcNow();
    const std::string target = projectName + "/" + definition.name;
    const std::string reportName = sanitizedForLog(definition.name);
    // The format is brought to one spelling before it is checked: "XLSX" becomes "excel" and an
    // empty one "pdf".
    std::string format = platform::lowerAscii(definition.format);
    if (format.empty()) format = "pdf";
    if (format == "xlsx") format = "excel";
    ReportDataContext context;
    // The budget carries the time limit and the stop token together, and the context takes it
    // before any source is read.
    context.setBudget(RenderBudget(renderLimitsFor(kScheduledRenderTime, stop)));

    // Reads the context at the time of the call, so even a run that fails early records the
    // parameters set so far and the notices gathered.
    auto record = [&](const std::string& status, const std::string& error, std::string_view bytes,
                      const std::string& ext) {
        if (runStore_ == nullptr) return;
        ReportRun run;
        run.id = newReportRunId();
        run.project = projectName;
        run.notice = context.budget().noticeText();
        run.reportId = definition.id;
        run.reportName = definition.name;
        run.trigger = "scheduled";
        run.user = "system";
        run.params = runParamsJson(definition, context);
        run.startedAt = startedAt;
        run.durationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        run.status = status;
        run.error = error;
        run.ext = ext;
        runStore_->record(std::move(run), bytes);
    };
    // Every failure before delivery goes through here once, followed by a return. The log and the
    // run record get the message; the audit entry says only that the render failed.
    auto fail = [&](const std::string& message) {
        spdlog::error("[SchedulerService] Scheduled run failed for report '{}': {}", reportName,
                      platform::sanitizedForLog(message, 500));
        if (auditLogger_) auditLogger_->log("scheduler", "System", "REPORT_RENDER", target, "failure", "");
        record("failure", message, {}, reportRunExtension(format));
    };

    try {
        // Checked before any source is read, so an unsupported format costs no queries.
        if (format != "pdf" && format != "html" && format != "csv" && format != "excel")
            throw ScheduledRunFailure("Output format '" + format +
                                      "' is not supported \u2014 use pdf, html, csv, or excel");
        if (auto refusal = unsupportedQueryConnection(definition); !refusal.empty())
            throw ScheduledRunFailure(refusal);
        for (const auto& p : definition.parameters) {
            const auto given = schedule.parameters.find(p.name);
            // A value in the schedule wins over the parameter's default, even when it is empty.
            // Dynamic values resolve against the instant the run was due, not the time a thread
            // became free.
            const std::string text =
                resolveDynamicParam(given != schedule.parameters.end() ? given->second : p.defaultValue, instant);
            // An empty text is passed on as JSON null, which keeps "no value given" apart from a
            // text.
            context.setParam(p.name, coerceReportParameter(p, text.empty() ? json() : json(text)));
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    const ReportQueryEnvironment environment{tagManager_, historian_, historianDbPath_, projectFilePath_};
    try {
        for (const auto& source : definition.dataSources) {
            if (source.type != "tagHistory") continue;
            if (historian_ == nullptr) {
                spdlog::warn("[SchedulerService] tagHistory source '{}' skipped for report '{}' \u2014 no historian wired.",
                             sanitizedForLog(source.name), reportName);
                continue;
            }
            const TagHistorySpec spec = parseTagHistorySource(source.definition);
            if (!spec.ok) {
                spdlog::warn("[SchedulerService] tagHistory source '{}' has an invalid definition \u2014 skipped: {}",
                             sanitizedForLog(source.name), platform::sanitizedForLog(spec.error, 300));
                continue;
            }
            // Takes the range from the context, so the parameters must be set before this loop. An
            // exception here goes to the outer catch and ends the run, unlike the row check below.
            const std::int64_t from = resolveTimeParam(context, spec.startParam);
            const std::int64_t to = resolveTimeParam(context, spec.endParam);
            try {
                // Judges the size of the request before the query runs; a source that asks for too
                // much is left out.
                checkTagHistoryRows(source.name, spec, from, to);
            } catch (const SourceFetchError& e) {
                spdlog::warn("[SchedulerService] {} \u2014 skipped.", platform::sanitizedForLog(e.what(), 300));
                continue;
            }
            ReportRows rows;
            try {
                rows = fetchTagHistoryRows(environment, source.name, spec, from, to, context.budget());
            } catch (const RenderLimitError&) {
                // A spent budget concerns the whole run, so it must not be taken for the failure
                // of one source by the handler below.
                throw;
            } catch (const std::exception& e) {
                spdlog::warn("[SchedulerService] tagHistory source '{}' query failed: {} \u2014 skipped.",
                             sanitizedForLog(source.name), platform::sanitizedForLog(e.what(), 300));
                continue;
            }
            context.setRows(source.name, std::move(rows));
        }
    } catch (const SourceFetchError& e) {
        // An unreadable time parameter ends the run.
        return fail(e.what());
    } catch (const RenderLimitError& e) {
        if (e.status() == 503) return;  // the gateway is stopping: no half-filled report goes out
        return fail(e.what());
    }

    for (const auto& source : definition.dataSources) {
        if (source.type != "script") continue;
        if (scriptEngine_ == nullptr) {
            spdlog::warn("[SchedulerService] script source '{}' skipped for report '{}' \u2014 no script engine wired.",
                         sanitizedForLog(source.name), reportName);
            continue;
        }
        std::string body;
        try {
            std::error_code ec;
            // The script text is looked up when the run executes, so an edit made since the
            // schedule fired is picked up.
            if (fs::exists(projectFilePath_, ec)) {
                const auto shared = projectDocument();
                const json& document = *shared;
                const auto projects = document.is_object() ? document.find("projects") : document.end();
                if (document.is_object() && projects != document.end() && projects->is_array())
                    for (const auto& p : *projects) {
                        if (memberTextOr(p, "name") != projectName) continue;
                        const auto scripts = p.find("projectScripts");
                        if (scripts != p.end() && scripts->is_array())
                            for (const auto& s : *scripts)
                                if (memberTextOr(s, "name") == source.definition) {
                                    body = memberTextOr(s, "body");
                                    break;
                                }
                        // The first project with this name decides, whether or not it holds the
                        // script.
                        break;
                    }
            }
        } catch (const std::exception& e) {
            spdlog::warn("[SchedulerService] Could not resolve script '{}' for report '{}': {}",
                         sanitizedForLog(source.definition), reportName, platform::sanitizedForLog(e.what(), 300));
            body.clear();
        }
        // An unknown script and one with an empty body are treated alike.
        if (body.empty()) {
            spdlog::warn("[SchedulerService] script source '{}' references unknown script '{}' \u2014 skipped.",
                         sanitizedForLog(source.name), sanitizedForLog(source.definition));
            continue;
        }
        auto result = runScriptSource(*scriptEngine_, body, scriptParamsText(definition, context),
                                      scripting::systemScriptCaller(), kScheduledScriptWait, stop);
        using Outcome = ScriptSourceResult::Outcome;
        switch (result.outcome) {
        // Ends the whole run, while the outcomes below leave out only this source.
        case Outcome::Stopped: return;  // the gateway is stopping: no half-filled report goes out
        case Outcome::TimedOut:
            spdlog::warn("[SchedulerService] script source '{}' timed out \u2014 skipped.", sanitizedForLog(source.name));
            continue;
        case Outcome::Failed:
            spdlog::warn("[SchedulerService] script source '{}' failed: {} \u2014 skipped.", sanitizedForLog(source.name),
                         platform::sanitizedForLog(result.error, 300));
            continue;
        case Outcome::NotAList:
            spdlog::warn("[SchedulerService] script source '{}' did not return a list \u2014 skipped.",
                         sanitizedForLog(source.name));
            continue;
        case Outcome::Rows: break;
        }
        try {
            // Storing the rows can itself exceed the render limits, which fails the run instead of
            // leaving out the source.
            context.setRows(source.name, std::move(result.rows));
        } catch (const RenderLimitError& e) {
            return fail(e.what());
        }
    }

    std::unique_ptr<SQLite::Database> historyDb;
    std::error_code ec;
    if (!historianDbPath_.empty() && fs::exists(historianDbPath_, ec)) {
        try {
            // Opened read-only, so a render can neither create nor change the historian database.
            // If this fails, the pointer stays null and rendering goes on without it.
            historyDb = std::make_unique<SQLite::Database>(historianDbPath_, SQLite::OPEN_READONLY);
        } catch (const std::exception& e) {
            spdlog::warn("[SchedulerService] Could not open historian DB '{}': {} \u2014 rendering without query executor.",
                         historianDbPath_, sanitizedForLog(e.what()));
        }
    }

    RenderedReport rendered;
    try {
        readTagSources(definition.dataSources, context, tagManager_);
        std::shared_ptr<const json> document;
        bool documentLoaded = false;
        for (const auto& source : definition.dataSources) {
            if (source.type != "namedQuery") continue;
            // The project document is fetched at most once per run, and only when there is a named
            // query, so all named queries of a run come from the same document.
            if (!documentLoaded) {
                documentLoaded = true;
                std::error_code exists;
                if (fs::exists(projectFilePath_, exists)) document = projectDocument();
            }
            static const json kNoDocument;
            const auto query =
                core::findProjectNamedQuery(document ? *document : kNoDocument, projectName, source.definition);
            // Unlike an unknown script, an unknown named query fails the run.
            if (!query) throw SourceFetchError(400, "Named query '" + source.definition + "' not found");
            context.setRows(source.name, runNamedQuerySource(source.name, *query, context, environment));
        }
        // With the project file "/srv/plant/project.json" and the project "north" this is
        // "/srv/plant/assets/north".
        const std::string assetDir = (fs::path(projectFilePath_).parent_path() / "assets" / projectName).string();
        rendered = reportContentType(definition, context, historyDb.get(), assetDir, format);
        spdlog::info("[SchedulerService] Rendered report '{}' format={} \u2014 {} bytes, {} page(s).", reportName, format,
                     rendered.bytes.size(), rendered.pageCount);
    } catch (const SourceFetchError& e) {
        if (e.status() == 503) return;
        return fail(e.what());
    } catch (...) {
        // The run record is read by every viewer of the report: the engine's public text, the detail logged.
        const RenderFailure failure = renderFailureOf(std::current_exception(), "SchedulerService");
        if (failure.status == 503) return;
        return fail(failure.message);
    }

    // The definition is const, so the resolved file path goes into a copy made for this delivery.
    ReportData delivery = definition;
    if (!delivery.distribution.filePath.empty())
        delivery.distribution.filePath = resolveOutputPath(delivery.distribution.filePath, definition.name, instant);
    // Each run sets its own stop token in a copy; runs on several pool threads share the member.
    DeliveryContext deliveryContext = deliveryContext_;
    deliveryContext.stop = stop;
    const bool delivered = ReportDistributor::deliver(delivery, rendered.bytes, rendered.extension, mailSender_,
                                                      auditLogger_, deliveryContext);
    if (auditLogger_)
        auditLogger_->log("scheduler", "System", "REPORT_SCHEDULED_RUN", target, delivered ? "success" : "failure",
                          delivered ? "" : "delivery failed");
    // Recorded last, when the delivery result is known. The rendered bytes are passed on even if
    // delivery failed, so the output is not lost with it.
    record(delivered ? "success" : "failure", delivered ? "" : "delivery failed", rendered.bytes, rendered.extension);
}

}  // namespace ostrel::reporting
