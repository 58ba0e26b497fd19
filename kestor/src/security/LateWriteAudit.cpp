#include "security/LateWriteAudit.h"

namespace ostrel::security {

bool LateWriteAudit::write(const std::function<void(AuditLogger&)>& write) {
    std::lock_guard lock(mutex_);
    if (!logger_) return false;
    write(*logger_);
    return true;
}

void LateWriteAudit::close() {
    std::lock_guard lock(mutex_);
    logger_ = nullptr;
}

}  // namespace ostrel::security
