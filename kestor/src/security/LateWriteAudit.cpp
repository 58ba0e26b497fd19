/*
 * Waits a bounded time for a written value's stored copy and reports what became of it. The store
 * gets a failure callback that may run after the wait is over; it reaches the audit logger only
 * through LateWriteAudit, whose mutex decides between a late row and close().
 */
#include "security/LateWriteAudit.h"

#include <spdlog/spdlog.h>

namespace ostrel::security {

bool LateWriteAudit::write(const std::function<void(AuditLogger&)>& write) {
    // Held while the callback runs, so close() blocks until a running write has ended. A callback
    // that calls write() or close() on this object would deadlock.
    std::lock_guard lock(mutex_);
    if (!logger_) return false;
    write(*logger_);
    return true;
}

void LateWriteAudit::close() {
    std::lock_guard lock(mutex_);
    logger_ = nullptr;
}

bool storedCopyWithin(core::StoredCopyWait& waits, const api::TagWriteRequest::StoredCopyWatch& watch,
                      const api::TagWriteRequest::FailureRow& failureRow, std::shared_ptr<LateWriteAudit> audits,
                      const std::string& shown, const std::shared_ptr<core::WaitInterrupt>& interrupt) {
    // The callback owns copies of the text and the row because it can outlive this call; without a
    // failureRow it holds no audit object.
    const auto outcome = waits.await(
        watch,
        [shown, failureRow, audits = failureRow ? std::move(audits) : nullptr] {
            if (audits) audits->write(failureRow);
            spdlog::error("{}: the value was written, but could not be stored to survive a restart.", shown);
        },
        interrupt);
    if (outcome == core::StoredCopyWait::Outcome::Late)
        spdlog::error("{}: its value was not confirmed stored within {} ms; the write is done, and later writes of "
                      "stored tags do not wait until the store answers.",
                      shown, core::StoredCopyWait::kWait.count());
    return outcome != core::StoredCopyWait::Outcome::NotStored;
}

}  // namespace ostrel::security
