#pragma once
// The stored copy of a value a script wrote to a persistent memory tag, waited for on the
// script's thread a short while only, and not at all while an earlier copy is still
// unconfirmed, so a stuck disk does not hold the few script threads. The wait ends at once
// when the watchdog interrupts the run. The value itself is applied before the wait.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel::scripting {

struct RunWake;

class ScriptWritePersistWait {
public:
    static constexpr std::chrono::milliseconds kWait{2000};

    explicit ScriptWritePersistWait(std::chrono::milliseconds wait = kWait);

    enum class Outcome {
        Stored,       // durable
        NotStored,    // the store failed it
        Late,         // not confirmed within the wait; it may still be stored
        Stalled,      // not waited for: an earlier late copy is still unconfirmed
        Interrupted,  // the run was interrupted before the store answered
    };
    using Done = std::function<void(bool stored)>;
    // `watch` hands the store a completion, called once (on any thread) with whether the copy
    // is durable. `lateFailure` runs on the completion's thread when the copy was answered
    // unconfirmed and then failed; it must not throw. `wake`, when set, is the run's: its
    // interruption ends the wait. Any thread.
    Outcome await(const std::function<void(Done)>& watch, std::function<void()> lateFailure,
                  const std::shared_ptr<RunWake>& wake);

private:
    struct Pending;
    std::chrono::milliseconds wait_;
    std::mutex mutex_;
    std::shared_ptr<Pending> late_;
};

}  // namespace ostrel::scripting
