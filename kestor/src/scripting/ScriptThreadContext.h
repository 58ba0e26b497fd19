#pragma once
// What travels with a script run on its thread: the sandbox tier, the run's
// context for the module's waiting calls, and the caller it runs for.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/StoredCopyWait.h"
#include "scriptdefs/ScriptCaller.h"

namespace ostrel::scripting {

enum class SandboxTier : std::int32_t { None = 0, Legacy = 1, Standard = 2, Strict = 3 };

// Waits on the network, a mail server or a model do not count against a run's limit.
struct WatchdogPause {
    std::atomic<bool> paused{false};
    std::atomic<std::int64_t> pausedMs{0};
};

// Lets the watchdog wake a run that sleeps, so the interruption lands at once.
// A worker's runs share one: `run` tells them apart, so what the watchdog kept
// of an earlier run never touches a later one.
// Its `interrupted` is written with the GIL held and under `mutex`.
struct RunWake : core::WaitInterrupt {
    std::atomic<bool> done{false};  // the run's code has finished
    std::atomic<bool> interruptQueued{false};
    std::atomic<std::uint64_t> run{0};
    // A worker's shared wake keeps one entry in the watchdog's queue for all its
    // runs: each run sets its limit and name here, and the watchdog moves the
    // entry on to the run it finds when the entry's own run has ended.
    std::string name;                             // the current run's script (mutex)
    std::atomic<std::int64_t> limitAt{0};         // the current run's limit (steady ns)
    std::atomic<bool> watched{false};             // the entry is queued (set under the watchdog's lock)
    std::atomic<std::int64_t> queuedDeadline{0};  // that entry's deadline (set under the watchdog's lock)
    std::uint64_t entryGeneration = 0;            // which queued entry is that one (the watchdog's lock)

    void interrupt() {
        {
            std::lock_guard lock(mutex);
            interrupted = true;
        }
        cv.notify_all();
    }
    // `done` is read first: a reset sets `run` before it clears `done`.
    bool finished(std::uint64_t of) const { return done.load() || run.load() != of; }
};

struct ScriptRunContext {
    bool active = false;
    std::string scriptName;
    std::string label;
    std::shared_ptr<WatchdogPause> pause;
};

SandboxTier currentSandboxTier();
const ScriptRunContext& currentScriptRunContext();
ScriptCaller currentScriptCaller();
std::shared_ptr<RunWake> currentRunWake();

ScriptRunContext makeScriptRunContext(std::string scriptName, std::string label, std::shared_ptr<WatchdogPause> pause);

class SandboxTierScope {
public:
    explicit SandboxTierScope(SandboxTier tier);
    ~SandboxTierScope();
    SandboxTierScope(const SandboxTierScope&) = delete;
    SandboxTierScope& operator=(const SandboxTierScope&) = delete;

private:
    SandboxTier previous_;
};

class ScriptRunContextScope {
public:
    explicit ScriptRunContextScope(ScriptRunContext context);
    ~ScriptRunContextScope();
    ScriptRunContextScope(const ScriptRunContextScope&) = delete;
    ScriptRunContextScope& operator=(const ScriptRunContextScope&) = delete;

private:
    ScriptRunContext previous_;
};

class ScriptCallerScope {
public:
    explicit ScriptCallerScope(const ScriptCaller& caller);
    ~ScriptCallerScope();
    ScriptCallerScope(const ScriptCallerScope&) = delete;
    ScriptCallerScope& operator=(const ScriptCallerScope&) = delete;

private:
    ScriptCaller previous_;
    bool hadCaller_;
};

class RunWakeScope {
public:
    explicit RunWakeScope(std::shared_ptr<RunWake> wake);
    ~RunWakeScope();
    RunWakeScope(const RunWakeScope&) = delete;
    RunWakeScope& operator=(const RunWakeScope&) = delete;

private:
    std::shared_ptr<RunWake> previous_;
};

}  // namespace ostrel::scripting
