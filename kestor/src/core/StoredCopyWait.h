#pragma once
// The stored copy of a value written to a persistent memory tag, waited for by a writer that
// serves others (the OPC UA server's one thread, the few script threads): a short while only,
// and not at all while an earlier copy is still unconfirmed, so a stuck disk holds none of
// them. The value itself is applied before the wait.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel::core {

// What ends a wait early: set `interrupted` under `mutex`, then notify `cv`.
struct WaitInterrupt {
    std::mutex mutex;
    std::condition_variable cv;
    bool interrupted = false;
};

class StoredCopyWait {
public:
    static constexpr std::chrono::milliseconds kWait{2000};

    explicit StoredCopyWait(std::chrono::milliseconds wait = kWait);

    enum class Outcome {
        Stored,       // durable
        NotStored,    // the store failed it
        Late,         // not confirmed within the wait; it may still be stored
        Stalled,      // not waited for: an earlier late copy is still unconfirmed
        Interrupted,  // the writer was interrupted before the store answered
    };
    using Done = std::function<void(bool stored)>;
    // `watch` hands the store a completion, called once (on any thread) with whether the copy
    // is durable. `lateFailure` runs on the completion's thread when the copy was answered
    // unconfirmed and then failed; it must not throw. `interrupt`, when set, ends the wait
    // once interrupted. Any thread.
    Outcome await(const std::function<void(Done)>& watch, std::function<void()> lateFailure,
                  const std::shared_ptr<WaitInterrupt>& interrupt = nullptr);

private:
    struct Pending;
    std::chrono::milliseconds wait_;
    std::mutex mutex_;
    std::shared_ptr<Pending> late_;
};

}  // namespace ostrel::core
