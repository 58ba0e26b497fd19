/*
 * Serves administrative requests: the tail of a log file, the log level, audit log entries and
 * verification of the audit chain. On-demand verification goes through checkChainCached, which
 * walks the chain or reuses a recent result from one process-wide cache. Only a fresh walk is
 * reported and written to the audit log. Two mutexes guard that cache, and where both are held the
 * verification mutex is taken first.
 */
#include "admin/SystemAdmin.h"

#include <charconv>
#include <chrono>
#include <algorithm>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include "security/AuditLogger.h"
#include "security/TamperEvidentAuditLog.h"

namespace ostrel::admin {

namespace {

using nlohmann::json;

constexpr auto kChainCacheLifetime = std::chrono::seconds(30);
constexpr const char* kChainNote =
    "Detects a record changed, reordered or removed from the middle of the chain. Records deleted from the end cannot "
    "be detected without an external copy of the latest hash.";

// cacheMutex guards the fields below it and is held only briefly. verificationMutex is held for a
// whole walk, so dropping the cache need not wait for one to finish.
struct ChainCache {
    std::mutex verificationMutex;  // one walk at a time
    std::mutex cacheMutex;
    bool valid = false;
    security::ChainVerification result;
    std::chrono::steady_clock::time_point takenAt;
};

ChainCache& chainCache() {
    static ChainCache cache;
    return cache;
}

}  // namespace

// Text after the digits is ignored, so "50abc" gives 50. Text without a leading number, or a
// number too big for 32 bits, gives the fallback unclamped, while "-5" becomes 0. `max` must not
// be negative, as std::clamp needs ordered bounds.
std::int32_t parseLimit(std::string_view text, std::int32_t fallback, std::int32_t max) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return fallback;
    return std::clamp(value, 0, max);
}

// Returns nullopt when the file cannot be opened, and an empty list for an empty file or a limit
// of 0 or less. Lines come back oldest first.
std::optional<std::vector<std::string>> readLogTail(const std::string& path, std::int32_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> out;
    if (limit <= 0) return out;
    const auto keep = static_cast<std::size_t>(limit);
    in.seekg(0, std::ios::end);
    const auto endPos = in.tellg();
    const std::uint64_t size = endPos < 0 ? 0 : static_cast<std::uint64_t>(endPos);
    // Only the end of the file is walked, so a huge log costs no more than its tail.
    const std::uint64_t floor = size > kLogTailScanMax ? size - kLogTailScanMax : 0;

    // Line spans [start, end), newest first, found by walking back from the end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::uint64_t lineEnd = size;
    constexpr std::uint64_t kChunk = 64 * 1024;
    std::vector<char> chunk(kChunk);
    bool cut = false;
    for (std::uint64_t chunkEnd = size; chunkEnd > floor && spans.size() < keep;) {
        const std::uint64_t chunkStart = chunkEnd - std::min(kChunk, chunkEnd - floor);
        in.seekg(static_cast<std::streamoff>(chunkStart));
        in.read(chunk.data(), static_cast<std::streamsize>(chunkEnd - chunkStart));
        if (static_cast<std::uint64_t>(in.gcount()) != chunkEnd - chunkStart) {
            // The file shrank under us (rotation): keep the lines already found.
            in.clear();
            cut = true;
            break;
        }
        // For "a\nb\n" (size 4) the break at 3 only moves lineEnd to 3, the break at 1 records [2,
        // 3) for "b" and sets lineEnd to 1, and the code after the loop adds [0, 1) for "a".
        for (std::uint64_t p = chunkEnd; p-- > chunkStart && spans.size() < keep;) {
            if (chunk[p - chunkStart] != '\n') continue;
            // The file's final line break ends the last line; it does not begin an empty one.
            if (p + 1 != size) spans.emplace_back(p + 1, lineEnd);
            lineEnd = p;
        }
        chunkEnd = chunkStart;
    }
    // The first line has no break before it, so the loop cannot record it. When the walk stopped
    // at a floor above 0, this span may begin in the middle of a line. After a short read the text
    // before lineEnd was not fully searched, so nothing is added.
    if (!cut && spans.size() < keep && size > 0) spans.emplace_back(floor, lineEnd);

    out.reserve(spans.size());
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        const auto [start, stop] = *it;
        std::string line(static_cast<std::size_t>(std::min<std::uint64_t>(stop - start, kLogLineMax)), '\0');
        // A read that ran into the end of the file leaves the stream failed, and later seeks would
        // fail too.
        in.clear();
        in.seekg(static_cast<std::streamoff>(start));
        in.read(line.data(), static_cast<std::streamsize>(line.size()));
        line.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        // The carriage return of a CRLF ending is dropped only when the line was read whole; in a
        // shortened line, a final '\r' is part of the text.
        if (stop - start <= kLogLineMax && !line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

// Unknown text changes nothing and returns false. Known text returns true even when no "kestor"
// logger is registered.
bool setLogFileLevel(const std::string& text) {
    spdlog::level::level_enum level;
    if (text == "debug") level = spdlog::level::debug;
    else if (text == "info") level = spdlog::level::info;
    else if (text == "warn") level = spdlog::level::warn;
    else if (text == "error") level = spdlog::level::err;
    else return false;
    if (auto logger = spdlog::get("kestor")) {
        for (const auto& sink : logger->sinks()) {
            const bool console = dynamic_cast<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>*>(sink.get());
            const bool journal = dynamic_cast<spdlog::sinks::syslog_sink_mt*>(sink.get());
            // Colour console and syslog sinks keep their own level.
            if (!console && !journal) sink->set_level(level);
        }
        // At debug level every message from debug up is flushed at once; at the others, flushing
        // starts at warn. This applies to all registered loggers, not just "kestor".
        const auto flushLevel = level == spdlog::level::debug ? spdlog::level::debug : spdlog::level::warn;
        spdlog::apply_all([flushLevel](const std::shared_ptr<spdlog::logger>& l) { l->flush_on(flushLevel); });
    }
    return true;
}

json auditLogReply(const security::AuditLogger& logger, const std::string& from, const std::string& to,
                   const std::string& user, std::int32_t limit) {
    json entries = json::array();
    if (limit > 0) {
        for (const auto& e : logger.query(from, to, user, limit)) {
            entries.push_back({{"timestamp", e.timestamp},
                               {"username", e.username},
                               {"role", e.role},
                               {"action", e.action},
                               {"target", e.target},
                               {"result", e.result},
                               {"ip", e.ip},
                               {"oldValue", e.oldValue},
                               {"newValue", e.newValue}});
        }
    }
    // Taken before `entries` is moved into the reply. It counts the entries returned, not all that
    // match.
    const auto count = entries.size();
    return {{"entries", std::move(entries)}, {"count", count}, {"writeFailures", logger.failedWrites()}};
}

std::optional<ChainCheck> checkChainCached() {
    const auto chain = registeredAuditChain();
    if (!chain) return std::nullopt;
    auto& cache = chainCache();
    ChainCheck check;
    // Held across the cache lookup and the walk, so callers that waited for a running walk find
    // its result in the cache instead of starting another.
    std::lock_guard walk(cache.verificationMutex);
    {
        std::lock_guard lock(cache.cacheMutex);
        if (cache.valid && std::chrono::steady_clock::now() - cache.takenAt < kChainCacheLifetime) {
            check.result = cache.result;
            check.cached = true;
            return check;
        }
    }
    check.result = chain->verifyAll();
    recordAuditChainVerification(check.result.clean(), check.result.recordsChecked);
    std::lock_guard lock(cache.cacheMutex);
    cache.result = check.result;
    // Age counts from the end of the walk, on a clock that wall-time changes do not affect: a
    // result is reused after 29 seconds but not after 30.
    cache.takenAt = std::chrono::steady_clock::now();
    cache.valid = true;
    return check;
}

AdminReply checkChainOnDemand(security::AuditLogger* auditLogger, const AdminCaller& caller, bool refresh) {
    const auto check = checkChainCached();
    if (!check) return AdminReply::error(503, "The e-signature audit chain is not running on this gateway");
    const auto& result = check->result;
    const bool cached = check->cached;
    // A cached result was handled when it was fresh, so repeated requests do not add further audit
    // records.
    if (!cached) {
        security::TamperEvidentAuditLog::reportVerification(result, "on-demand");
        if (auditLogger)
            auditLogger->log(caller.claims.username, caller.claims.role, "AUDIT_CHAIN_VERIFY", "esignature-chain",
                             result.clean() ? "success" : "failure", caller.address);
    }
    json violations = json::array();
    for (const auto& v : result.violations)
        violations.push_back({{"kind", security::chainViolationName(v.kind)}, {"entryId", v.entryId}, {"detail", v.detail}});
    json reply = {{"ok", result.clean()},
                  {"recordsChecked", result.recordsChecked},
                  {"readFailed", result.readFailed},
                  {"cached", cached},
                  {"note", kChainNote},
                  {"violations", std::move(violations)}};
    // `refresh` never forces a walk; the caller is only told that the answer came from the cache.
    if (refresh && cached) reply["refreshRefused"] = true;
    // Read after the log call above, so the figure is current for this request.
    if (auditLogger) reply["auditWriteFailures"] = auditLogger->failedWrites();
    return AdminReply::ok(std::move(reply));
}

// Makes the next check walk the chain even within the cache lifetime.
void dropChainVerifyCache() {
    auto& cache = chainCache();
    std::lock_guard lock(cache.cacheMutex);
    cache.valid = false;
}

}  // namespace ostrel::admin
