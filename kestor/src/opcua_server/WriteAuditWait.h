#pragma once
// The audit rows of client writes, each durable before its write is applied, waited for on
// the one thread that serves every client: each for a short while only, and none while an
// earlier one is still not stored, so a stalled audit trail refuses writes at once instead
// of holding every session's reads and subscriptions.

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel::opcua_server {

class WriteAuditWait {
public:
    static constexpr std::chrono::milliseconds kWait{2000};

    explicit WriteAuditWait(std::chrono::milliseconds wait = kWait);

    enum class Outcome {
        Stored,     // durable: the write may go ahead
        NotStored,  // the trail refused it
        Late,       // not stored within the wait; it may still be stored later
        Stalled,    // not queued: an earlier late record is still waiting
    };
    // `queue` hands the record to the audit logger with the given completion, which the
    // logger calls once with whether the record is durable. One thread only.
    using Stored = std::function<void(bool stored)>;
    Outcome record(const std::function<void(Stored)>& queue);

private:
    struct Pending;
    std::chrono::milliseconds wait_;
    std::shared_ptr<Pending> late_;
};

}  // namespace ostrel::opcua_server
