#pragma once
// An audit logger for rows about a client's write that come after its answer, from the store's
// writer: its owner closes it when it ends, while the logger still lives, so a late row never
// reaches a logger that has ended with the gateway.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/ITagWritePipeline.h"
#include "core/StoredCopyWait.h"

namespace ostrel::security {

class AuditLogger;

class LateWriteAudit {
public:
    explicit LateWriteAudit(AuditLogger* logger) : logger_(logger) {}

    // Runs `write` with the logger unless closed or there is none; true when it ran. It must
    // not wait (the logger's queueing calls do not).
    bool write(const std::function<void(AuditLogger&)>& write);
    // No write runs once it has returned.
    void close();

private:
    std::mutex mutex_;
    AuditLogger* logger_;
};

// For a writer's `waitStored`: whether the written value's stored copy is not known to have
// failed, waited for on `waits`. A copy not confirmed within the wait counts as written; a
// failure the store reports later is logged and gets `failureRow` through `audits` (when set)
// after the success row. `shown` opens the log lines (escaped already).
bool storedCopyWithin(core::StoredCopyWait& waits, const api::TagWriteRequest::StoredCopyWatch& watch,
                      const api::TagWriteRequest::FailureRow& failureRow, std::shared_ptr<LateWriteAudit> audits,
                      const std::string& shown, const std::shared_ptr<core::WaitInterrupt>& interrupt);

}  // namespace ostrel::security
