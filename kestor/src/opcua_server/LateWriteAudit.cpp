/*
 * Runs audit writes one at a time under a mutex until close detaches the logger, after which write
 * returns false.
 */
#include "opcua_server/LateWriteAudit.h"

namespace ostrel::opcua_server {

bool LateWriteAudit::write(const std::function<void(security::AuditLogger&)>& write) {
    std::lock_guard lock(mutex_);
    if (!logger_) return false;
    write(*logger_);
    return true;
}

void LateWriteAudit::close() {
    std::lock_guard lock(mutex_);
    logger_ = nullptr;
}

}  // namespace ostrel::opcua_server
