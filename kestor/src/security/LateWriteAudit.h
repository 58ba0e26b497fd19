#pragma once
// An audit logger for rows about a client's write that come after its answer, from the store's
// writer: its owner closes it when it ends, while the logger still lives, so a late row never
// reaches a logger that has ended with the gateway.

#include <functional>
#include <mutex>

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

}  // namespace ostrel::security
