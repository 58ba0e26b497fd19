/*
 * Turns the result of a chain check into critical log lines: a failed read, the first violations
 * one by one, the number left out and a closing summary. A failed read and violations are reported
 * independently, so one result can produce both.
 */
#include "security/TamperEvidentAuditLog.h"

#include <spdlog/spdlog.h>

namespace ostrel::security::TamperEvidentAuditLog {

void reportVerification(const ChainVerification& v, std::string_view phase) {
    if (v.clean()) return;
    // Logging must not disturb the caller, so whatever formatting or output throws is swallowed
    // below.
    try {
        if (v.readFailed) {
            spdlog::critical(
                "[TamperEvidentAuditLog] the e-signature audit chain could not be READ during {} verification; its "
                "integrity is UNKNOWN.",
                phase);
        }
        // With 13 violations, ten get their own line and the next line reports 3 more.
        constexpr std::size_t kDetailLines = 10;
        for (std::size_t i = 0; i < v.violations.size() && i < kDetailLines; ++i) {
            const auto& x = v.violations[i];
            spdlog::critical("[TamperEvidentAuditLog] chain integrity violation ({}): {} at entry {} - {}", phase,
                             chainViolationName(x.kind), x.entryId, x.detail);
        }
        if (v.violations.size() > kDetailLines) {
            spdlog::critical("[TamperEvidentAuditLog] ... and {} more violation(s).", v.violations.size() - kDetailLines);
        }
        // A failed read alone does not lead to the tampering verdict.
        if (!v.violations.empty()) {
            spdlog::critical(
                "[TamperEvidentAuditLog] the e-signature audit chain FAILED verification ({} violation(s) over {} "
                "record(s)). The gateway keeps running; treat the records as tampered until investigated.",
                v.violations.size(), v.recordsChecked);
        }
    } catch (...) {
    }
}

}  // namespace ostrel::security::TamperEvidentAuditLog
