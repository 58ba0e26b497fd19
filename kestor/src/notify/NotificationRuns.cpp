/*
 * Keeps the in-flight notification runs in a capped map keyed by alarm id, and converts them and
 * the undelivered messages to and from a JSON state file. While running, a run is admitted, gets
 * its pipeline and escalation state replaced as it advances, is picked up again through its
 * deadlines, and leaves by removal or pruning. Saving writes the given runs and messages as one
 * document. Loading tells a file that cannot be read, which stays untouched, from one that reads
 * but is damaged, which is kept aside, and within a good file it drops bad items one by one. The
 * registry takes no lock of its own, so calls on a shared instance must be serialized by the
 * caller.
 */
#include "notify/NotificationRuns.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <format>
#include <fstream>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"

namespace ostrel::core::notify {

using nlohmann::json;

namespace {

// Copies handed out by find and snapshot share the flag through the shared_ptr, so clearing it
// here is seen through them as well.
void endRun(NotificationRun& run) {
    if (run.live) run.live->store(false);
}

json contextJson(const AlarmContext& c) {
    return {{"alarmId", c.alarmId},   {"tagPath", c.tagPath},       {"limitKey", c.limitKey},
            {"message", c.message},   {"priority", priorityNameOf(c.priority)}, {"timestamp", c.timestamp},
            {"value", c.value},       {"siteName", c.siteName}};
}

// Times are held in ticks and written as whole milliseconds, so a remainder below one millisecond
// is lost in a save and reload. The live flag is not written. Key names and types must stay in
// step with readRun, which rejects a run whose required members differ.
json runJson(const NotificationRun& r) {
    json frontier = json::array();
    for (const auto& f : r.pipeline.frontier)
        frontier.push_back({{"pipelineId", f.pipelineId}, {"nodeId", f.nodeId}, {"waiting", f.waiting},
                            {"wakeAtMs", f.wakeAt / kTicksPerMs}});
    json out = {{"alarmId", r.alarmId},
                {"alarm", contextJson(r.alarm)},
                {"pipeline",
                 {{"alarmId", r.pipeline.alarmId}, {"frontier", frontier}, {"visits", r.pipeline.visits},
                  {"jumpDepth", r.pipeline.jumpDepth}, {"finished", r.pipeline.finished}}},
                {"policyId", r.policyId},
                {"escalation", nullptr}};
    if (!r.escalationMessage.empty()) out["escalationMessage"] = r.escalationMessage;
    // Without an escalation the member stays null, which readRun treats the same as an absent one.
    if (r.escalation)
        out["escalation"] = {{"phase", escalationPhaseName(r.escalation->phase)},
                             {"stageIndex", r.escalation->stageIndex},
                             {"repeatCount", r.escalation->repeatCount},
                             {"deadlineMs", r.escalation->deadline / kTicksPerMs}};
    // These two are the run's own deadlines, the ones runDueTime reads; the deadlineMs above
    // belongs to the escalation state. An unset one is left out.
    if (r.pipelineDeadline) out["pipelineDeadlineMs"] = *r.pipelineDeadline / kTicksPerMs;
    if (r.escalationDeadline) out["escalationDeadlineMs"] = *r.escalationDeadline / kTicksPerMs;
    return out;
}

json deliveryJson(const PendingDelivery& d) {
    return {{"alarmId", d.alarmId},          {"channel", channelName(d.request.channel)},
            {"contactId", d.request.contactId}, {"address", d.request.address},
            {"subject", d.request.subject},     {"body", d.request.body},
            {"withRun", d.withRun}};
}

// The contains test has to come first: operator[] on a const json must not be given a key that is
// absent. For a value that is not an object, contains returns false, so these helpers can be
// called on one.
bool isString(const json& o, const char* key) { return o.contains(key) && o[key].is_string(); }
// Accepts signed and unsigned integers but not floats, so 5.0 is refused where 5 is taken.
bool isInteger(const json& o, const char* key) { return o.contains(key) && o[key].is_number_integer(); }

std::optional<std::int32_t> int32Of(const json& v) {
    const auto n = v.get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, and one above INT64_MAX wraps when read
    // as int64. 18446744073709551615 would become -1 and pass the range test below, so large
    // unsigned values are turned away first.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT32_MAX)) return std::nullopt;
    if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(n);
}

// Inverse of the division by kTicksPerMs in runJson. The limits are divided rather than the
// product tested, because a signed multiplication that overflows is already undefined behaviour.
std::optional<std::int64_t> msToTicks(const json& v) {
    // Tested as unsigned before the conversion, for the same wrap-around as in int32Of.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX / kTicksPerMs)) return std::nullopt;
    const auto ms = v.get<std::int64_t>();
    if (ms > INT64_MAX / kTicksPerMs || ms < INT64_MIN / kTicksPerMs) return std::nullopt;
    return ms * kTicksPerMs;
}

// The first fault of a run as the path that names it; empty when it reads.
std::string readRun(const json& e, NotificationRun& run) {
    // The caller must have made sure that e is an object with an "alarm" member, since a const
    // lookup of a missing key is not allowed. On a fault, run is left partly filled and has to be
    // thrown away.
    const json& a = e["alarm"];
    if (!a.is_object()) return "alarm";
    for (const char* key : {"alarmId", "tagPath", "limitKey", "message", "timestamp", "value", "siteName"})
        if (!isString(a, key)) return std::string("alarm.") + key;
    // The priority is stored by name and turned back into its number here; a name that does not
    // parse rejects the run.
    const auto priority = isString(a, "priority") ? parseAlarmPriority(a["priority"].get<std::string>()) : std::nullopt;
    if (!priority) return "alarm.priority";
    // The last two members are not part of the saved form and come back empty.
    run.alarm = {a["alarmId"].get<std::string>(), a["tagPath"].get<std::string>(), a["limitKey"].get<std::string>(),
                 a["message"].get<std::string>(), static_cast<std::int32_t>(*priority),
                 a["timestamp"].get<std::string>(), a["value"].get<std::string>(), a["siteName"].get<std::string>(),
                 {}, {}};
    // A marker rather than a path: loadState compares against this exact text to log a missing
    // pipeline differently from a malformed one.
    if (!e.contains("pipeline")) return "missing:pipeline";
    const json& p = e["pipeline"];
    if (!p.is_object() || !isString(p, "alarmId") || !p.contains("frontier") || !p["frontier"].is_array() ||
        !isInteger(p, "visits") || !isInteger(p, "jumpDepth") || !p.contains("finished") || !p["finished"].is_boolean())
        return "pipeline";
    // A number that does not fit 32 bits rejects the run instead of being truncated into a
    // plausible count.
    const auto visits = int32Of(p["visits"]);
    const auto jumps = int32Of(p["jumpDepth"]);
    if (!visits || !jumps) return "pipeline";
    run.pipeline.alarmId = p["alarmId"].get<std::string>();
    run.pipeline.visits = *visits;
    run.pipeline.jumpDepth = *jumps;
    run.pipeline.finished = p["finished"].get<bool>();
    // One bad frontier entry rejects the whole run, so a pipeline is never resumed with part of
    // its positions. An empty frontier is accepted.
    for (const auto& f : p["frontier"]) {
        if (!f.is_object() || !isString(f, "pipelineId") || !isString(f, "nodeId") || !f.contains("waiting") ||
            !f["waiting"].is_boolean() || !isInteger(f, "wakeAtMs"))
            return "pipeline.frontier[]";
        const auto wake = msToTicks(f["wakeAtMs"]);
        if (!wake) return "pipeline.frontier[]";
        run.pipeline.frontier.push_back(
            {f["pipelineId"].get<std::string>(), f["nodeId"].get<std::string>(), f["waiting"].get<bool>(), *wake});
    }
    // A present member of the wrong type is a damaged run, not an empty text.
    if (e.contains("policyId")) {
        if (!e["policyId"].is_string()) return "policyId";
        run.policyId = e["policyId"].get<std::string>();
    }
    if (e.contains("escalationMessage")) {
        if (!e["escalationMessage"].is_string()) return "escalationMessage";
        run.escalationMessage = e["escalationMessage"].get<std::string>();
    }
    // Absent and null both mean that no escalation has started. Anything else must be complete,
    // because a state with an unknown phase or stage could not be continued.
    if (e.contains("escalation") && !e["escalation"].is_null()) {
        const json& s = e["escalation"];
        if (!s.is_object() || !isString(s, "phase") || !isInteger(s, "stageIndex") || !isInteger(s, "repeatCount") ||
            !isInteger(s, "deadlineMs"))
            return "escalation";
        const auto phase = parseEscalationPhase(s["phase"].get<std::string>());
        if (!phase) return "escalation.phase";
        const auto index = int32Of(s["stageIndex"]);
        const auto repeats = int32Of(s["repeatCount"]);
        const auto deadline = msToTicks(s["deadlineMs"]);
        if (!index || !repeats || !deadline) return "escalation";
        run.escalation = EscalationState{*phase, *index, *repeats, *deadline};
    }
    // runJson leaves out a deadline that is not set, so absence is normal here and the field stays
    // empty.
    if (isInteger(e, "pipelineDeadlineMs")) run.pipelineDeadline = msToTicks(e["pipelineDeadlineMs"]);
    if (isInteger(e, "escalationDeadlineMs")) run.escalationDeadline = msToTicks(e["escalationDeadlineMs"]);
    return {};
}

}  // namespace

// With deadlines 500 and 300 the run is due at 300. With only one set, that one counts; with
// neither, the last line returns an empty optional and the run is never due.
std::optional<std::int64_t> runDueTime(const NotificationRun& run) {
    if (run.pipelineDeadline && run.escalationDeadline)
        return std::min(*run.pipelineDeadline, *run.escalationDeadline);
    if (run.pipelineDeadline) return run.pipelineDeadline;
    return run.escalationDeadline;
}

AdmitResult NotificationRunRegistry::tryAdmit(const std::string& alarmId, const AlarmContext& context,
                                              const PipelineRun& pipeline) {
    // Tested before the cap, so an alarm that already has a run gets AlreadyInFlight even when the
    // registry is full.
    if (runs_.contains(alarmId)) return AdmitResult::AlreadyInFlight;
    if (runs_.size() >= kMaxNotificationRuns) return AdmitResult::AtCapacity;
    NotificationRun run;
    run.alarmId = alarmId;
    run.alarm = context;
    run.pipeline = pipeline;
    // The new run has no deadlines yet, so dueRuns does not report it until updatePipeline or
    // startEscalation sets one.
    runs_.emplace(alarmId, std::move(run));
    return AdmitResult::Admitted;
}

// Returns a copy. Changes to it do not reach the registry, apart from the live flag, which both
// share.
std::optional<NotificationRun> NotificationRunRegistry::find(const std::string& alarmId) const {
    const auto it = runs_.find(alarmId);
    if (it == runs_.end()) return std::nullopt;
    return it->second;
}

// Ends the run as well as erasing it: the live flag is cleared first, so holders of a copy can
// tell that the run was called off. pruneFinished erases without doing this.
bool NotificationRunRegistry::remove(const std::string& alarmId) {
    const auto it = runs_.find(alarmId);
    if (it == runs_.end()) return false;
    endRun(it->second);
    runs_.erase(it);
    return true;
}

// Replaces state and deadline together; passing no deadline clears the old one. An id whose run
// has been removed in the meantime is ignored, so a late update cannot bring the run back.
void NotificationRunRegistry::updatePipeline(const std::string& alarmId, const PipelineRun& pipeline,
                                             std::optional<std::int64_t> deadline) {
    const auto it = runs_.find(alarmId);
    if (it == runs_.end()) return;
    it->second.pipeline = pipeline;
    it->second.pipelineDeadline = deadline;
}

void NotificationRunRegistry::startEscalation(const std::string& alarmId, const std::string& policyId,
                                              const EscalationState& state, std::optional<std::int64_t> deadline) {
    const auto it = runs_.find(alarmId);
    if (it == runs_.end()) return;
    it->second.policyId = policyId;
    it->second.escalation = state;
    it->second.escalationDeadline = deadline;
}

void NotificationRunRegistry::updateEscalation(const std::string& alarmId, const EscalationState& state,
                                               std::optional<std::int64_t> deadline) {
    const auto it = runs_.find(alarmId);
    // Only an escalation begun by startEscalation can be updated, because that is the call that
    // also records the policy id.
    if (it == runs_.end() || !it->second.escalation) return;
    it->second.escalation = state;
    it->second.escalationDeadline = deadline;
}

void NotificationRunRegistry::setEscalationMessage(const std::string& alarmId, const std::string& message) {
    const auto it = runs_.find(alarmId);
    if (it != runs_.end()) it->second.escalationMessage = message;
}

// Returns ids, not references, so the caller may remove or update runs while walking the result.
// It should look each id up again, as an earlier step may have removed the run.
std::vector<std::string> NotificationRunRegistry::dueRuns(std::int64_t now) const {
    std::vector<std::pair<std::int64_t, std::string>> due;
    for (const auto& [id, run] : runs_)
        if (const auto t = runDueTime(run); t && *t <= now) due.emplace_back(*t, id);
    // Pairs sort by time, then by id. With now at 50 and runs b at 50, a at 50, c at 20 and d at
    // 70, the result is c, a, b.
    std::sort(due.begin(), due.end());
    std::vector<std::string> out;
    for (auto& [t, id] : due) out.push_back(std::move(id));
    return out;
}

// Gives the time at which dueRuns would first return something, or empty when no run has a
// deadline.
std::optional<std::int64_t> NotificationRunRegistry::earliestDeadline() const {
    std::optional<std::int64_t> out;
    for (const auto& [id, run] : runs_)
        if (const auto t = runDueTime(run); t && (!out || *t < *out)) out = t;
    return out;
}

std::size_t NotificationRunRegistry::pruneFinished() {
    std::size_t removed = 0;
    for (auto it = runs_.begin(); it != runs_.end();) {
        const auto& r = it->second;
        // Both halves must be over. A finished pipeline whose escalation is still in a
        // non-terminal phase keeps its run, and so does a terminal escalation beside an unfinished
        // pipeline.
        if (r.pipeline.finished && (!r.escalation || isTerminalPhase(r.escalation->phase))) {
            // A run that finished on its own still sends what it queued.
            it = runs_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

// Copies come in alarm id order, the order of the map, and share their live flags with the
// registry.
std::vector<NotificationRun> NotificationRunRegistry::snapshot() const {
    std::vector<NotificationRun> out;
    out.reserve(runs_.size());
    for (const auto& [id, run] : runs_) out.push_back(run);
    return out;
}

void NotificationRunRegistry::restore(const std::vector<NotificationRun>& runs) {
    // Runs being replaced are ended first, so that deliveries still holding their flags see them
    // as over.
    for (auto& [id, run] : runs_) endRun(run);
    runs_.clear();
    std::size_t refused = 0;
    for (const auto& run : runs) {
        // An id already restored may still pass at the cap, because it replaces an entry instead
        // of adding one. For duplicate ids the last one wins.
        if (runs_.size() >= kMaxNotificationRuns && !runs_.contains(run.alarmId)) {
            ++refused;
            continue;
        }
        NotificationRun copy = run;
        // A fresh flag is needed because copying a run copies the pointer. If the input came from
        // this registry's own snapshot, the loop above has just cleared that very flag, and the
        // restored run would start out ended.
        copy.live = std::make_shared<std::atomic<bool>>(true);
        runs_[run.alarmId] = std::move(copy);
    }
    if (refused > 0)
        spdlog::warn("[NotificationRunRegistry] Restored state held more than the {} concurrent-run cap; {} run(s) "
                     "were refused.",
                     kMaxNotificationRuns, refused);
}

json notificationStateToJson(const std::vector<NotificationRun>& runs,
                             const std::vector<PendingDelivery>& deliveries) {
    json list = json::array();
    for (const auto& r : runs) list.push_back(runJson(r));
    // loadState accepts version 1 only and treats any other as a damaged file, so changing this
    // number makes existing files unreadable as state.
    json out = {{"runs", list}, {"version", 1}};
    // Written only when there are some: a file without them reads as before.
    if (!deliveries.empty()) {
        json pending = json::array();
        for (const auto& d : deliveries) pending.push_back(deliveryJson(d));
        out["deliveries"] = std::move(pending);
    }
    return out;
}

// Measured on the same compact form that save writes, so the count matches the file apart from
// separators. A line feed in the body takes two bytes, a control character such as U+0001 takes
// six, and a replaced invalid sequence takes three.
std::size_t savedDeliveryBytes(const PendingDelivery& d) {
    // As written: escaped control characters and replaced bytes take more room in the file.
    return deliveryJson(d).dump(-1, ' ', false, json::error_handler_t::replace).size();
}

bool NotificationStateStore::save(const std::filesystem::path& path, const std::vector<NotificationRun>& runs,
                                  const std::vector<PendingDelivery>& deliveries) {
    // Both building the text and writing it can throw. Any standard exception becomes a log line
    // and a false result, so a failed save does not interrupt the caller.
    try {
        // Invalid UTF-8 in an alarm's texts is written replaced, so one bad alarm
        // never keeps the other runs from being saved.
        const std::string text =
            notificationStateToJson(runs, deliveries).dump(-1, ' ', false, json::error_handler_t::replace);
        platform::writeFileAtomic(path, text, false);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("[NotificationStateStore] Failed to save state to '{}': {}",
                      platform::sanitizedForLog(path.string(), 300),
                      api::sanitizedForLog(e.what()));
        return false;
    }
}

namespace {

// The next save would write over a damaged file: it is kept beside it for whoever recovers it by
// hand, moved or else copied; false when neither could be done.
bool keepDamagedAside(const std::filesystem::path& path, std::string_view text,
                      const platform::AtomicWriteHooks& hooks) {
    const std::string shown = platform::sanitizedForLog(path.string(), 300);
    // The time is cut to whole seconds because formatting a finer time point with %S would print a
    // fraction as well. The clock counts in UTC, hence the Z.
    const std::string base = path.string() + ".corrupt-" +
                             std::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(
                                                                  std::chrono::system_clock::now()));
    // Tries the plain name, then the suffixes -2 to -100. A name whose existence cannot be
    // determined counts as taken, so no file that may be there is overwritten.
    const auto freeName = [&]() -> std::optional<std::filesystem::path> {
        for (int n = 1; n <= 100; ++n) {
            const std::filesystem::path target = n == 1 ? base : base + "-" + std::to_string(n);
            std::error_code ec;
            if (!std::filesystem::exists(target, ec) && !ec) return target;
        }
        return std::nullopt;
    };
    // Stays in place when no name was free, so the final message still gives a reason for the
    // move.
    std::string moveError = "no free name beside it";
    if (const auto target = freeName()) {
        std::error_code ec;
        if (hooks.rename)
            ec = hooks.rename(path, *target);
        else
            std::filesystem::rename(path, *target, ec);
        if (!ec) {
            spdlog::warn("[NotificationStateStore] Kept the damaged '{}' aside as '{}'.", shown,
                         platform::sanitizedForLog(target->string(), 300));
            return true;
        }
        moveError = platform::systemMessage(ec);
    }
    // A file that cannot be moved (a mount of its own, say) can still be copied.
    std::string copyError = "no free name beside it";
    // The name is looked up again, since the first search may have found none or its name may have
    // been taken since.
    if (const auto target = freeName()) {
        try {
            // Writes the text that loadState already holds rather than reading the file again. The
            // damaged file stays at its path, but with a copy beside it a later save may replace
            // it, hence true.
            platform::writeFileAtomic(*target, text, false, hooks);
            spdlog::warn("[NotificationStateStore] Could not move the damaged '{}' aside ({}); kept a copy as '{}'.",
                         shown, platform::sanitizedForLog(moveError, 200),
                         platform::sanitizedForLog(target->string(), 300));
            return true;
        } catch (const std::exception& e) {
            copyError = e.what();
        }
    }
    spdlog::error("[NotificationStateStore] Could not keep the damaged '{}' aside (move: {}; copy: {}); it is left "
                  "as it is and not written over, and in-flight runs are kept in memory only.",
                  shown, platform::sanitizedForLog(moveError, 200), platform::sanitizedForLog(copyError, 300));
    return false;
}

// The undelivered messages beside the runs. A damaged one is dropped on its own; the runs read
// whatever they hold.
void readDeliveries(const json& root, const std::string& shown, std::vector<PendingDelivery>& out) {
    // Files saved with nothing pending have no such member, so its absence is not logged.
    if (!root.contains("deliveries")) return;
    const json& list = root["deliveries"];
    if (!list.is_array()) {
        spdlog::warn("[NotificationStateStore] '{}' has a 'deliveries' member that is not an array; no undelivered "
                     "message is restored.",
                     shown);
        return;
    }
    std::size_t dropped = 0;
    std::size_t overCount = 0;
    std::size_t overBytes = 0;
    std::size_t bytes = 0;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const json& e = list[j];
        std::optional<NotificationChannel> channel;
        if (e.is_object() && isString(e, "channel")) channel = parseChannel(e["channel"].get<std::string>());
        // Once ok is false, the && chains stop further lookups, so an element that is not an
        // object is never indexed.
        bool ok = channel.has_value() && e.contains("withRun") && e["withRun"].is_boolean();
        for (const char* key : {"alarmId", "contactId", "address", "subject", "body"}) ok = ok && isString(e, key);
        if (!ok) {
            spdlog::warn("[NotificationStateStore] delivery[{}]: malformed; dropped.", j);
            ++dropped;
            continue;
        }
        PendingDelivery d{e["alarmId"].get<std::string>(),
                          {*channel, e["contactId"].get<std::string>(), e["address"].get<std::string>(),
                           e["subject"].get<std::string>(), e["body"].get<std::string>()},
                          e["withRun"].get<bool>()};
        // Compared with what has been kept, so malformed entries do not use up the count. Tested
        // before the size, which spares serializing messages that would be dropped anyway.
        if (out.size() >= kMaxSavedDeliveries) {
            ++overCount;
            continue;
        }
        const std::size_t size = savedDeliveryBytes(d);
        // Only the message that does not fit is skipped, and later smaller ones may still be kept.
        // With 15 MiB taken, one of 2 MiB is dropped, while a following one of 1 MiB just fits the
        // 16 MiB limit.
        if (bytes + size > kMaxSavedDeliveryBytes) {
            ++overBytes;
            continue;
        }
        bytes += size;
        out.push_back(std::move(d));
    }
    if (overCount > 0)
        spdlog::warn("[NotificationStateStore] '{}' holds more undelivered messages than the {} kept; {} were dropped.",
                     shown, kMaxSavedDeliveries, overCount);
    if (overBytes > 0)
        spdlog::warn("[NotificationStateStore] '{}' holds more undelivered message text than the {} bytes kept; {} "
                     "were dropped.",
                     shown, kMaxSavedDeliveryBytes, overBytes);
    if (dropped > 0)
        spdlog::warn("[NotificationStateStore] {} of {} undelivered message(s) in '{}' could not be restored and were "
                     "dropped.",
                     dropped, list.size(), shown);
    if (!out.empty())
        spdlog::info("[NotificationStateStore] Restored {} undelivered message(s) from '{}'.", out.size(), shown);
}

}  // namespace

// Discards the deliveries and both flags, so a caller that means to save to the same path needs
// loadState to learn whether it may. A damaged file is still moved or copied aside.
std::vector<NotificationRun> NotificationStateStore::load(const std::filesystem::path& path) {
    return loadState(path).runs;
}

// A missing file gives an empty state with both flags false. After any other failure of the file
// as a whole, unreadable or damagedInPlace tells the caller not to save over it; if the damaged
// file was kept aside, neither is set. Dropped runs or deliveries inside a good file set no flag.
LoadedNotificationState NotificationStateStore::loadState(const std::filesystem::path& path,
                                                          const platform::AtomicWriteHooks& hooks) {
    LoadedNotificationState loaded;
    const std::string shown = platform::sanitizedForLog(path.string(), 300);
    // A file that is there but cannot be read may hold runs: a save would write over them.
    const auto lastError = [](const char* otherwise) {
        return errno ? platform::systemMessage({errno, std::generic_category()}) : std::string(otherwise);
    };
    // Called only before a run has been read, so the returned state holds no runs and just the
    // flag.
    const auto unreadable = [&](const char* what, const std::string& why) {
        spdlog::error("[NotificationStateStore] Could not {} '{}' ({}); it is left as it is and not written over, and "
                      "in-flight runs are kept in memory only.",
                      what, shown, platform::sanitizedForLog(why, 200));
        loaded.unreadable = true;
        return loaded;
    };
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    if (ec) return unreadable("look at", platform::systemMessage(ec));
    if (!present) return loaded;
    const std::string tooLarge = std::format("larger than {} bytes", kMaxNotificationStateBytes);
    // Avoids reading a file that is known to be too large. A failure to get the size is not an
    // error here, as the loop below applies the same limit to the bytes it reads.
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxNotificationStateBytes)
        return unreadable("read", tooLarge);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return unreadable("open", lastError("unknown error"));
    std::string text;
    errno = 0;
    // The last read normally fails for being short but still delivers bytes, which is why gcount
    // is checked too. A file of 20000 bytes gives 16384, then a failed read with 3616 that are
    // still appended before the eof test ends the loop.
    for (char chunk[16384]; in.read(chunk, sizeof chunk) || in.gcount() > 0;) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Grown since it was looked at, or no regular file at all.
        if (text.size() > kMaxNotificationStateBytes) return unreadable("read", tooLarge);
        if (in.eof()) break;
    }
    // Cut short by an I/O error, the text would pass for a damaged file and be moved aside.
    if (in.bad()) return unreadable("read", lastError("an I/O error"));
    // Closed before the file may be moved aside, since Windows can refuse to rename a file that is
    // still open.
    in.close();
    // From here on the content is known, so a bad file is kept aside instead of being reported as
    // unreadable. The flag is set only when neither move nor copy worked.
    const auto damaged = [&] {
        loaded.damagedInPlace = !keepDamagedAside(path, text, hooks);
        return loaded;
    };
    // Invalid text comes back as a discarded value to be tested for, and the depth limit stops
    // deeply nested input.
    const json root = platform::parseBoundedJson(text, platform::kMaxStoredJsonDepth);
    if (root.is_discarded()) {
        spdlog::error("[NotificationStateStore] '{}' is not valid JSON (or nests too deep); resuming with no in-flight "
                      "state.",
                      shown);
        return damaged();
    }
    // The order matters: the lookups are valid only on an object that has the key. A version
    // written as 1.0 is a float and is refused.
    if (!root.is_object() || !root.contains("version") || !root["version"].is_number_integer() ||
        root["version"].get<std::int64_t>() != 1) {
        spdlog::error("[NotificationStateStore] '{}' has an unrecognized or missing version; resuming with no in-flight "
                      "state.",
                      shown);
        return damaged();
    }
    // The array must be there but may be empty, which is how a state without runs is saved.
    if (!root.contains("runs") || !root["runs"].is_array()) {
        spdlog::error("[NotificationStateStore] '{}' has no 'runs' array; resuming with no in-flight state.",
                      shown);
        return damaged();
    }
    const json& list = root["runs"];
    std::vector<NotificationRun>& out = loaded.runs;
    std::size_t dropped = 0;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const json& e = list[j];
        if (!e.is_object() || !isString(e, "alarmId")) {
            spdlog::warn("[NotificationStateStore] run[{}]: missing or malformed 'alarmId'; dropped.", j);
            ++dropped;
            continue;
        }
        NotificationRun run;
        run.alarmId = e["alarmId"].get<std::string>();
        // The id comes from the file, so only this sanitized form goes into the log; the run keeps
        // the original.
        const std::string id = api::sanitizedForLog(run.alarmId);
        // Checked here because readRun looks up "alarm" without testing for it.
        if (!e.contains("alarm")) {
            spdlog::warn("[NotificationStateStore] run '{}': missing 'alarm'; dropped.", id);
            ++dropped;
            continue;
        }
        const std::string fault = readRun(e, run);
        if (fault == "missing:pipeline") {
            spdlog::warn("[NotificationStateStore] run '{}': missing 'pipeline'; dropped.", id);
            ++dropped;
            continue;
        }
        if (!fault.empty()) {
            spdlog::warn("[NotificationStateStore] run '{}': malformed '{}'; dropped.", id, fault);
            ++dropped;
            continue;
        }
        // No cap applies at this point; NotificationRunRegistry::restore refuses the runs beyond
        // its limit.
        out.push_back(std::move(run));
    }
    if (dropped > 0)
        spdlog::warn("[NotificationStateStore] {} of {} in-flight run(s) in '{}' could not be restored and were dropped "
                     "— see the warnings above for which.",
                     dropped, list.size(), shown);
    if (!out.empty())
        spdlog::info("[NotificationStateStore] Restored {} in-flight notification run(s) from '{}'.", out.size(),
                     shown);
    // Comes after the runs and writes only to the deliveries, so a damaged message list cannot
    // cost a run.
    readDeliveries(root, shown, loaded.deliveries);
    return loaded;
}

}  // namespace ostrel::core::notify
