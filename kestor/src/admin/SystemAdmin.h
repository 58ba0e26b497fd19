#pragma once
// The administrator's reads of the running gateway: the log tail, the log
// file's level, the audit trail and the on-demand e-signature chain check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "admin/SecurityAdmin.h"
#include "security/AuditChain.h"

namespace ostrel::admin {

inline constexpr std::int32_t kLogTailDefault = 200;
inline constexpr std::int32_t kLogTailMax = 2000;
inline constexpr std::int32_t kAuditQueryDefault = 200;
inline constexpr std::int32_t kAuditQueryMax = 5000;

// A "limit" query value: a leading whole number (then anything), clamped to
// `max`; the default for an empty text, no leading number or one outside
// 32 bits; a negative number reads 0.
std::int32_t parseLimit(std::string_view text, std::int32_t fallback, std::int32_t max);

// A log line longer than this is cut; only this much of the file's end is read.
inline constexpr std::size_t kLogLineMax = 8192;
inline constexpr std::uint64_t kLogTailScanMax = 64ull * 1024 * 1024;

// The last `limit` lines of the file, oldest first, without line ends, each
// cut to kLogLineMax bytes; nothing when the file cannot be opened or read.
std::optional<std::vector<std::string>> readLogTail(const std::string& path, std::int32_t limit);

// True for "debug", "info", "warn" and "error": gives the gateway logger's
// file sinks that level (console and journal keep theirs).
bool setLogFileLevel(const std::string& level);

// {"entries": [...], "count", "writeFailures"}.
nlohmann::json auditLogReply(const security::AuditLogger& logger, const std::string& from, const std::string& to,
                             const std::string& user, std::int32_t limit);

struct ChainCheck {
    security::ChainVerification result;
    bool cached = false;  // an earlier walk's result, younger than 30 seconds
};
// The registered e-signature chain, walked at most once per 30 seconds and by
// one caller at a time; a fresh walk becomes the gateway's last chain check.
// Nothing when no chain is registered. Call it off the web server's event loops.
std::optional<ChainCheck> checkChainCached();

// The e-signature chain check with its 30-second cache. Walks the chain when
// the cache is stale: call it off the web server's event loops. 503 when no
// chain is registered.
AdminReply checkChainOnDemand(security::AuditLogger* auditLogger, const AdminCaller& caller, bool refresh);
void dropChainVerifyCache();

}  // namespace ostrel::admin
