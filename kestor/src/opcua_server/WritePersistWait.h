#pragma once
// The stored copy of a value that a client wrote to a persistent memory tag, waited for on
// the one thread that serves every client: a short while only, and not at all while an
// earlier copy is still unconfirmed, so a stuck disk does not hold every session's reads
// and subscriptions. The value itself is applied before the wait.

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel::opcua_server {

class WritePersistWait {
public:
    static constexpr std::chrono::milliseconds kWait{2000};

    explicit WritePersistWait(std::chrono::milliseconds wait = kWait);

    enum class Outcome {
        Stored,     // durable
        NotStored,  // the store failed it
        Late,       // not confirmed within the wait; it may still be stored
        Stalled,    // not waited for: an earlier late copy is still unconfirmed
    };
    using Done = std::function<void(bool stored)>;
    // `watch` hands the store a completion, called once (on any thread) with whether the
    // copy is durable. `lateFailure` runs on the completion's thread when the copy was
    // answered Late or Stalled and then failed; it must not throw. One thread only.
    Outcome await(const std::function<void(Done)>& watch, std::function<void()> lateFailure);

private:
    struct Pending;
    std::chrono::milliseconds wait_;
    std::shared_ptr<Pending> late_;
};

}  // namespace ostrel::opcua_server
