#include "security/AuditLogger.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "platform/Utf8.h"
#include "security/AuthClocks.h"

namespace ostrel::security {

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A bound of 1-15 digits is milliseconds since 1970; any other text is kept.
std::string boundText(const std::string& bound) {
    if (bound.empty() || bound.size() > 15 || !std::ranges::all_of(bound, [](char c) { return c >= '0' && c <= '9'; }))
        return bound;
    return formatAuditTime(floorDiv(std::stoll(bound), 1000));
}

bool hasColumn(SQLite::Database& db, const char* name) {
    SQLite::Statement info(db, "PRAGMA table_info(audit_events)");
    while (info.executeStep())
        if (info.getColumn(1).getString() == name) return true;
    return false;
}

}  // namespace

std::string formatAuditTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(unixSeconds);
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return std::to_string(unixSeconds);
    return buf;
}

AuditLogger::AuditLogger(const std::string& path, std::function<std::int64_t()> wallTicks)
    : wallTicks_(wallTicks ? std::move(wallTicks) : std::function<std::int64_t()>(systemWallTicks)) {
    database_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    SQLite::Database& db = *database_;
    db.exec("PRAGMA journal_mode=WAL");
    db.exec(
        "CREATE TABLE IF NOT EXISTS audit_events ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "timestamp TEXT NOT NULL, "
        "username TEXT NOT NULL, "
        "role TEXT NOT NULL DEFAULT '', "
        "action TEXT NOT NULL, "
        "target TEXT NOT NULL DEFAULT '', "
        "result TEXT NOT NULL DEFAULT 'success', "
        "ip TEXT NOT NULL DEFAULT '', "
        "old_value TEXT NOT NULL DEFAULT '', "
        "new_value TEXT NOT NULL DEFAULT '')");
    // Files of earlier releases lack the value columns.
    if (!hasColumn(db, "old_value")) db.exec("ALTER TABLE audit_events ADD COLUMN old_value TEXT NOT NULL DEFAULT ''");
    if (!hasColumn(db, "new_value")) db.exec("ALTER TABLE audit_events ADD COLUMN new_value TEXT NOT NULL DEFAULT ''");
    db.exec("CREATE INDEX IF NOT EXISTS idx_audit_ts ON audit_events(timestamp)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_audit_user ON audit_events(username)");
    spdlog::info("[AuditLogger] opened '{}'.", path);
}

AuditLogger::~AuditLogger() = default;

void AuditLogger::write(const char* kind, const std::string& action, const std::vector<const std::string*>& values) {
    std::string error;
    {
        std::lock_guard lock(mutex_);
        try {
            const std::string stamp = formatAuditTime(floorDiv(wallTicks_(), kTicksPerSecond));
            SQLite::Statement insert(*database_, values.size() == 6
                                                     ? "INSERT INTO audit_events (timestamp, username, role, action, "
                                                       "target, result, ip) VALUES (?, ?, ?, ?, ?, ?, ?)"
                                                     : "INSERT INTO audit_events (timestamp, username, role, action, "
                                                       "target, result, ip, old_value, new_value) VALUES (?, ?, ?, ?, "
                                                       "?, ?, ?, ?, ?)");
            insert.bind(1, stamp);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::string& v = *values[i];
                if (v.size() <= kMaxFieldBytes) insert.bind(static_cast<int>(i + 2), v);
                else insert.bind(static_cast<int>(i + 2), platform::truncatedUtf8(v, kMaxFieldBytes) + "...");
            }
            insert.exec();
            return;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    const std::uint64_t n = failedWrites_.fetch_add(1) + 1;
    try {
        spdlog::error(
            "[AuditLogger] failed to write {} '{}': {} ({} audit write(s) have failed since start; the audit trail has "
            "a gap)",
            kind, action, error, n);
    } catch (...) {
    }
}

void AuditLogger::log(const std::string& username, const std::string& role, const std::string& action,
                      const std::string& target, const std::string& result, const std::string& ip) {
    write("event", action, {&username, &role, &action, &target, &result, &ip});
}

bool AuditLogger::logAnonymous(const std::string& username, const std::string& role, const std::string& action,
                               const std::string& target, const std::string& result, const std::string& ip) {
    constexpr std::int64_t kWindow = 60 * kTicksPerSecond;
    std::uint64_t carried = 0;
    {
        std::lock_guard lock(anonymousMutex_);
        const std::int64_t now = wallTicks_();
        const auto roll = [&](AnonymousWindow& w) {
            if (now - w.start >= kWindow || now < w.start) {
                w.start = now;
                w.written = 0;
            }
        };
        if (anonymous_.size() >= kMaxTrackedAddresses && !anonymous_.contains(ip)) {
            std::erase_if(anonymous_, [&](const auto& e) { return now - e.second.start >= kWindow && !e.second.suppressed; });
        }
        AnonymousWindow* own = nullptr;
        if (anonymous_.size() < kMaxTrackedAddresses || anonymous_.contains(ip)) own = &anonymous_[ip];
        roll(anonymousTotal_);
        if (own) roll(*own);
        const bool allowed = anonymousTotal_.written < kAnonymousTotal && (!own || own->written < kAnonymousPerAddress);
        if (!allowed) {
            if (own) ++own->suppressed;
            else ++anonymousTotal_.suppressed;
            return false;
        }
        ++anonymousTotal_.written;
        if (own) {
            ++own->written;
            carried = std::exchange(own->suppressed, 0);
        }
    }
    if (carried > 0) {
        log(username, role, "AUDIT_RATE_LIMITED", action, std::to_string(carried) + " suppressed", ip);
    }
    log(username, role, action, target, result, ip);
    return true;
}

void AuditLogger::logChange(const std::string& username, const std::string& role, const std::string& action,
                            const std::string& target, const std::string& result, const std::string& ip,
                            const std::string& oldValue, const std::string& newValue) {
    write("tag-write event", action, {&username, &role, &action, &target, &result, &ip, &oldValue, &newValue});
}

std::vector<AuditEvent> AuditLogger::query(const std::string& from, const std::string& to,
                                           const std::string& username, std::int32_t limit) const {
    const std::string fromText = boundText(from);
    const std::string toText = boundText(to);
    std::vector<AuditEvent> rows;
    std::lock_guard lock(mutex_);
    try {
        std::string sql =
            "SELECT timestamp, username, role, action, target, result, ip, old_value, new_value FROM audit_events "
            "WHERE 1=1";
        if (!fromText.empty()) sql += " AND timestamp >= ?";
        if (!toText.empty()) sql += " AND timestamp <= ?";
        if (!username.empty()) sql += " AND username = ?";
        sql += " ORDER BY id DESC LIMIT ?";
        SQLite::Statement select(*database_, sql);
        int index = 1;
        if (!fromText.empty()) select.bind(index++, fromText);
        if (!toText.empty()) select.bind(index++, toText);
        if (!username.empty()) select.bind(index++, username);
        // SQLite reads a negative LIMIT as no limit at all.
        select.bind(index, std::clamp(limit, 0, kMaxQueryRows));
        while (select.executeStep()) {
            AuditEvent e;
            e.timestamp = select.getColumn(0).getString();
            e.username = select.getColumn(1).getString();
            e.role = select.getColumn(2).getString();
            e.action = select.getColumn(3).getString();
            e.target = select.getColumn(4).getString();
            e.result = select.getColumn(5).getString();
            e.ip = select.getColumn(6).getString();
            e.oldValue = select.getColumn(7).getString();
            e.newValue = select.getColumn(8).getString();
            rows.push_back(std::move(e));
        }
    } catch (const std::exception& e) {
        spdlog::error("[AuditLogger] query failed: {}", e.what());
    }
    return rows;
}

std::int64_t AuditLogger::prune(std::int64_t cutoff, std::uint64_t limit) {
    if (limit == 0) return 0;
    std::lock_guard lock(mutex_);
    try {
        const std::string cutoffText = formatAuditTime(floorDiv(floorDiv(cutoff, kTicksPerMs), 1000));
        SQLite::Statement del(*database_,
                              "DELETE FROM audit_events WHERE id IN (SELECT id FROM audit_events WHERE timestamp < ? "
                              "ORDER BY timestamp LIMIT ?)");
        del.bind(1, cutoffText);
        del.bind(2, static_cast<std::int64_t>(
                        std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
        return del.exec();
    } catch (const std::exception& e) {
        spdlog::error("[AuditLogger] retention prune failed: {}", e.what());
        return 0;
    }
}

}  // namespace ostrel::security
