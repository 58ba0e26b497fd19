#include "scripting/ScriptEngineImpl.h"

#include <atomic>
#include <mutex>

#include <spdlog/spdlog.h>

#include "scripting/ScriptConversions.h"
#include "scripting/ScriptMemory.h"
#include "platform/LogText.h"

namespace ostrel::scripting {

namespace {

// Several runs in one interpreter-lock hold, but never longer than this or
// more than so many: other scripts, timers and the watchdog's interruptions
// wait for the lock meanwhile.
constexpr int kRunsPerHold = 32;
constexpr std::int64_t kHoldBudgetNs = 2'000'000;

// The current hold of this thread: when it ends and how many runs it has had.
// A job taken over inside a hold shares its budget.
thread_local std::int64_t t_holdEnd = 0;
thread_local int t_holdRuns = 0;
// The engine's count of finished hold runs when this thread's last one ended.
thread_local std::uint64_t t_seenHoldRuns = 0;
// This thread has left its hold to another worker's: what it still has goes
// back to the queue for that one.
thread_local bool t_leaving = false;
// This worker has taken a script job from the queue and is not yet in its hold.
thread_local bool t_claimed = false;

// Inside a hold whose budget is used up: the interpreter lock is to be let go.
bool holdSpentAt(std::int64_t now) { return t_holdEnd != 0 && (t_holdRuns >= kRunsPerHold || now >= t_holdEnd); }
bool holdSpent() { return t_holdEnd != 0 && (t_holdRuns >= kRunsPerHold || steadyNowNs() >= t_holdEnd); }

// The job table and the work queue are held for well under a microsecond at a
// time, by the thread that writes tags and by the worker in a hold: waiting a
// moment for them beats sleeping and being woken, which on a loaded host takes
// far longer and stalls the worker with the interpreter lock held.
std::unique_lock<std::mutex> lockBriefly(std::mutex& mutex) {
    std::unique_lock lock(mutex, std::try_to_lock);
    for (int spin = 0; spin < 128 && !lock.owns_lock(); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (spin % 8 == 7) static_cast<void>(lock.try_lock());
    }
    if (!lock.owns_lock()) lock.lock();
    return lock;
}

void setItem(PyObject* globals, const char* name, PyObject* owned) {
    if (!owned) {
        PyErr_Clear();
        PyDict_SetItemString(globals, name, Py_None);
        return;
    }
    PyDict_SetItemString(globals, name, owned);
    Py_DECREF(owned);
}

}  // namespace

void ScriptEngine::Impl::onTagChange(const core::TagChangeEvent& event) {
    // A stopped engine queues nothing: no worker would ever take it.
    if (event.commanded || !running.load()) return;
    // Most tags trigger one script: its name is copied without a vector.
    std::string single;
    std::vector<std::string> names;
    std::optional<core::TagValue> oldValue;
    {
        std::lock_guard lock(triggersMutex);
        auto it = triggerIndex.find(event.fullPath);
        if (it == triggerIndex.end() || it->second.empty()) return;
        if (it->second.size() == 1) single = it->second.front();
        else names = it->second;
        auto last = lastValues.find(event.fullPath);
        if (last != lastValues.end()) {
            oldValue = last->second;
            last->second = event.value;
        } else {
            lastValues.emplace(std::string(event.fullPath), event.value);
        }
    }
    const auto submit = [&](const std::string& name, bool last) {
        QueuedRun run;
        run.kind = RunKind::TagChange;
        if (last) run.trigger.emplace(TagTrigger{std::string(event.fullPath), event.value, std::move(oldValue), event.quality});
        else run.trigger.emplace(TagTrigger{std::string(event.fullPath), event.value, oldValue, event.quality});
        submitRun(name, std::move(run));
    };
    if (names.empty()) submit(single, true);
    for (std::size_t i = 0; i < names.size(); ++i) submit(names[i], i + 1 == names.size());
}

void ScriptEngine::Impl::submitRun(const std::string& name, QueuedRun run) {
    // While a stuck run holds the interpreter no run is queued (the wedge was logged).
    if (wedged.load() && run.kind != RunKind::Lifecycle) return;
    std::shared_ptr<ScriptJobState> created;
    {
        const auto lock = lockBriefly(jobsMutex);
        std::shared_ptr<ScriptJobState>& entry = jobs[name];
        if (!entry) {
            entry = std::make_shared<ScriptJobState>();
            entry->name = name;
        }
        ScriptJobState& job = *entry;
        if (!job.busy) created = entry;
        job.busy = true;
        RunQueue& queue = job.queue;
        if (run.kind == RunKind::Timer) {
            for (std::size_t i = 0; i < queue.size(); ++i)
                if (queue[i].kind == RunKind::Timer) return;
        } else if (run.kind == RunKind::TagChange) {
            const std::size_t waiting = queue.tagChanges();
            if (waiting >= 5) {
                for (std::size_t i = 0; i < queue.size(); ++i) {
                    if (queue[i].kind != RunKind::TagChange) continue;
                    queue.erase(i);
                    break;
                }
                ++job.dropped;
                bool marked = false;
                for (std::size_t i = 0; i < queue.size(); ++i) {
                    if (queue[i].kind != RunKind::TagChange) continue;
                    queue[i].missedEvents = true;
                    marked = true;
                    break;
                }
                if (!marked) run.missedEvents = true;
                if (!job.busyWarned) {
                    job.busyWarned = true;
                    spdlog::warn(
                        "[ScriptEngine] Tag Change script '{}' is still busy with {} change(s) waiting: dropping the "
                        "oldest; its next run gets missed_events=True",
                        platform::sanitizedForLog(name), waiting);
                }
            }
        }
        queue.push_back(std::move(run));
    }
    if (created) postScriptJob(std::move(created));
}

void ScriptEngine::Impl::runScriptJob(const std::shared_ptr<ScriptJobState>& job) {
    // Counted by the worker that took the job (workMutex held then).
    t_claimed = true;
    // Also when the job throws: a claim or a leave kept would hold every later
    // script job back from the other workers.
    struct TurnEnd {
        Impl& engine;
        ~TurnEnd() {
            t_leaving = false;
            engine.endScriptJobClaim();
        }
    } turnEnd{*this};
    ScriptCallerScope scope(systemScriptCaller());
    runNextQueued(job);
}

void ScriptEngine::Impl::postScriptJob(std::shared_ptr<ScriptJobState> job) {
    bool wake = true, kick = false;
    {
        const auto lock = lockBriefly(workMutex);
        const bool first = scriptJobQueue.empty();
        scriptJobQueue.push_back(std::move(job));
        if (first) jobsWaitingSince = steadyNowNs();
        // A worker in a hold, or about to be in one, takes it before a looking
        // one would wait for the lock.
        if (holdingWorkers.load() + claimingWorkers.load() > 0) {
            wake = false;
            kick = !watchdogPolling.load();
        } else if (workerLooking.load()) {
            wake = false;
        }
    }
    if (wake) {
        workCv.notify_one();
    } else if (kick) {
        {
            std::lock_guard lock(watchMutex);
            handOffKick = true;
        }
        watchCv.notify_all();
    }
}

void ScriptEngine::Impl::endScriptJobClaim() {
    if (t_claimed) {
        t_claimed = false;
        --claimingWorkers;
    }
}

void ScriptEngine::Impl::noteScriptJobTaken() {
    // The hand-off clock starts again with every job taken: it is for holds
    // that take nothing (a run that blocks), not for a steady stream that a
    // hold keeps taking.
    if (scriptJobQueue.empty()) {
        jobsWaitingSince = 0;
        handOffGrant = false;
    } else {
        jobsWaitingSince = steadyNowNs();
    }
}

void ScriptEngine::Impl::handOffWaitingJobs() {
    // One worker is woken: it holds the lock in its turn and takes the other
    // waiting jobs itself. Waking one per job would set them all waiting for the
    // lock and handing it to each other. When that one takes none either (its
    // run blocks too), the next is woken after another kHandOffNs.
    {
        const auto lock = lockBriefly(workMutex);
        if (scriptJobQueue.empty()) return;
        jobsWaitingSince = steadyNowNs();
        handOffGrant = true;
    }
    workCv.notify_one();
}

std::shared_ptr<ScriptJobState> ScriptEngine::Impl::takeWaitingScriptJob() {
    const auto lock = lockBriefly(workMutex);
    if (scriptJobQueue.empty()) return {};
    std::shared_ptr<ScriptJobState> job = std::move(scriptJobQueue.front());
    scriptJobQueue.pop_front();
    noteScriptJobTaken();
    return job;
}

void ScriptEngine::Impl::endBusyPeriod(ScriptJobState& job) {
    // Idle entries stay for the script's next changes; past this many (scripts
    // removed meanwhile) they go.
    constexpr std::size_t kKeptJobEntries = 1024;
    job.busy = false;
    job.dropped = 0;
    job.busyWarned = false;
    if (jobs.size() > kKeptJobEntries) {
        // Only this entry: after a stop a new one may stand under the name.
        if (auto it = jobs.find(job.name); it != jobs.end() && it->second.get() == &job) jobs.erase(it);
    }
}

void ScriptEngine::Impl::dropJobs() {
    for (auto& [name, job] : jobs) job->busy = false;
    jobs.clear();
}

void ScriptEngine::Impl::runNextQueued(const std::shared_ptr<ScriptJobState>& jobEntry, std::int64_t startNs) {
    ScriptJobState& job = *jobEntry;
    const std::string& name = job.name;
    // A busy script's next runs go on this worker, a few in a row, rather than
    // through the queue to another thread.
    for (int chained = 0; chained < 64; ++chained) {
        // A job taken over inside another run's hold stops with that hold;
        // the rest goes back to the queue.
        if (chained > 0 && (holdSpent() || t_leaving)) break;
        QueuedRun run;
        std::uint64_t skipped = 0;
        {
            const auto lock = lockBriefly(jobsMutex);
            if (!job.busy) return;
            if (job.queue.empty()) {
                endBusyPeriod(job);
                return;
            }
            run = std::move(job.queue.front());
            job.queue.pop_front();
            if (run.missedEvents) skipped = std::exchange(job.dropped, 0);
        }
        if (skipped != 0)
            spdlog::debug("[ScriptEngine] Tag Change script '{}' skipped {} change(s) while busy", platform::sanitizedForLog(name), skipped);
        // Only the first run starts right after that clock read.
        const std::int64_t start = std::exchange(startNs, 0);
        try {
            if (run.kind == RunKind::TagChange && run.trigger) {
                // The job is no longer this worker's once its busy period ended.
                if (runScriptRuns(name, std::move(run.trigger), run.missedEvents, &job, start)) return;
            } else if (run.run) {
                run.run(run.missedEvents);
            }
        } catch (const std::exception& e) {
            spdlog::error("[ScriptEngine] Script '{}' run failed: {}", platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[ScriptEngine] Script '{}' run failed", platform::sanitizedForLog(name));
        }
        const auto lock = lockBriefly(jobsMutex);
        if (!job.busy) return;
        if (job.queue.empty()) {
            endBusyPeriod(job);
            return;
        }
    }
    postScriptJob(jobEntry);
}

bool ScriptEngine::Impl::takeQueuedTagChange(ScriptJobState& job, std::optional<TagTrigger>& trigger,
                                              bool& missedEvents, bool* ended) {
    // The last run's trigger goes before the lock: the writer waits for it meanwhile.
    trigger.reset();
    // Nothing queued, and the busy period is not to end here: no look under the
    // lock, which the writer's thread takes for every change. A change queued
    // meanwhile is found by the look that ends the busy period.
    if (!ended && job.queue.emptyHint()) return false;
    std::uint64_t skipped = 0;
    {
        const auto lock = lockBriefly(jobsMutex);
        if (!job.busy) return false;
        if (job.queue.empty()) {
            if (ended) {
                endBusyPeriod(job);
                *ended = true;
            }
            return false;
        }
        QueuedRun& next = job.queue.front();
        if (next.kind != RunKind::TagChange || !next.trigger) return false;
        trigger = std::move(next.trigger);
        missedEvents = next.missedEvents;
        job.queue.pop_front();
        if (missedEvents) skipped = std::exchange(job.dropped, 0);
    }
    if (skipped != 0)
        spdlog::debug("[ScriptEngine] Tag Change script '{}' skipped {} change(s) while busy", platform::sanitizedForLog(job.name), skipped);
    return true;
}

void ScriptEngine::Impl::runScript(const std::string& name, std::optional<TagTrigger> trigger,
                                   bool missedEvents) {
    runScriptRuns(name, std::move(trigger), missedEvents, nullptr);
}

namespace {

// The names a trigger is bound to, made once and kept for the interpreter's
// life (it never starts again once finalised): a worker taking turns among
// many scripts would otherwise make them again for each.
PyObject* internedName(std::atomic<PyObject*>& slot, const char* text) {
    if (PyObject* name = slot.load(std::memory_order_acquire)) return name;
    PyObject* name = PyUnicode_InternFromString(text);
    if (!name) return nullptr;
    PyObject* expected = nullptr;
    if (slot.compare_exchange_strong(expected, name, std::memory_order_acq_rel)) return name;
    Py_DECREF(name);
    return expected;
}

std::atomic<PyObject*> g_eventTagKey{nullptr}, g_tagPathKey{nullptr}, g_newValueKey{nullptr},
    g_oldValueKey{nullptr}, g_qualityKey{nullptr}, g_missedKey{nullptr};

// The names the trigger is bound to.
struct TriggerKeys {
    PyObject* eventTag = internedName(g_eventTagKey, "event_tag");
    PyObject* tagPath = internedName(g_tagPathKey, "tag_path");
    PyObject* newValue = internedName(g_newValueKey, "new_value");
    PyObject* oldValue = internedName(g_oldValueKey, "old_value");
    PyObject* quality = internedName(g_qualityKey, "quality");
    PyObject* missed = internedName(g_missedKey, "missed_events");
};

// The script's kept objects for its trigger's values (GIL held); a new one
// only when the value differs from the last run's.
PyObject* pathObject(ScriptState& state, const std::string& text) {
    if (!state.triggerPath || text != state.triggerPathText) {
        state.triggerPath = PyRef(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        state.triggerPathText = text;
    }
    return state.triggerPath.get();
}

PyObject* qualityObject(ScriptState& state, const char* text) {
    if (!state.quality || text != state.qualityText) {
        state.quality = PyRef(PyUnicode_FromString(text));
        state.qualityText = text;
    }
    return state.quality.get();
}

// A new reference. The values are immutable in Python, so the last run's new
// value serves as this run's old one.
PyObject* valueObject(ScriptState& state, const core::TagValue& value) {
    if (state.lastNewValue && value == state.lastNewTagValue) return Py_NewRef(state.lastNewValue.get());
    return tagValueToPython(value);
}

// What a worker's runs share instead of making their own: the watchdog's wake
// and pause. A run begun while this thread's are in use makes its own.
struct WorkerWatch {
    std::shared_ptr<RunWake> wake = std::make_shared<RunWake>();
    std::shared_ptr<WatchdogPause> pause = std::make_shared<WatchdogPause>();
    bool running = false;
};
thread_local WorkerWatch t_watch;

void setShared(PyObject* globals, PyObject* key, PyObject* borrowed) {
    if (!borrowed) PyErr_Clear();
    if (key) PyDict_SetItem(globals, key, borrowed ? borrowed : Py_None);
    else PyErr_Clear();
}

void setOwned(PyObject* globals, PyObject* key, PyObject* owned) {
    setShared(globals, key, owned);
    Py_XDECREF(owned);
}

}  // namespace

bool ScriptEngine::Impl::runScriptRuns(const std::string& name, std::optional<TagTrigger> trigger,
                                       bool missedEvents, ScriptJobState* chain, std::int64_t startNs) {
    // What the run needs is copied under the scripts lock, which is not held
    // while Python runs: a save that changes scripts never waits for a run.
    std::shared_ptr<std::mutex> runLock;
    std::unique_lock<std::mutex> runGuard;
    std::shared_ptr<ScriptState> state;
    // A state that a save or removal has not retired is still the script's, and
    // so is the run lock of the job's last run: no look-up.
    if (chain && chain->runLock) {
        if (std::shared_ptr<ScriptState> kept = chain->state.lock(); kept && !kept->retired.load()) {
            if (!kept->definition.enabled) return false;
            if (refusing.load() && kept->definition.trigger != ScriptTrigger::Shutdown) {
                refuseDuringShutdown();
                return false;
            }
            runGuard = std::unique_lock(*chain->runLock, std::try_to_lock);
            if (runGuard.owns_lock() && !kept->retired.load()) {
                runLock = chain->runLock;
                state = std::move(kept);
            } else if (runGuard.owns_lock()) {
                runGuard.unlock();
            }
        }
    }
    const bool lookedUp = !state;
    if (lookedUp) {
        std::shared_lock scriptsGuard(scriptsLock);
        auto it = scripts.find(name);
        if (it == scripts.end() || !it->second.definition.enabled) return false;
        if (refusing.load() && it->second.definition.trigger != ScriptTrigger::Shutdown) {
            refuseDuringShutdown();
            return false;
        }
        auto lockIt = runLocks.find(name);
        if (lockIt == runLocks.end()) return false;
        runLock = lockIt->second;
        // Usually no other run of the script holds it: then the state read here
        // is the one of this run lock, and need not be looked up again.
        runGuard = std::unique_lock(*runLock, std::try_to_lock);
        if (runGuard.owns_lock()) state = it->second.state;
    }
    if (!runGuard.owns_lock()) {
        runGuard = std::unique_lock(*runLock);
        // Again under the run lock: a save may have replaced the script meanwhile.
        std::shared_lock scriptsGuard(scriptsLock);
        auto it = scripts.find(name);
        if (it == scripts.end() || !it->second.definition.enabled) return false;
        auto lockIt = runLocks.find(name);
        if (lockIt == runLocks.end() || lockIt->second != runLock) return false;
        if (refusing.load() && it->second.definition.trigger != ScriptTrigger::Shutdown) {
            refuseDuringShutdown();
            return false;
        }
        state = it->second.state;
    }
    if (!state) return false;
    if (chain && lookedUp) {
        chain->runLock = runLock;
        chain->state = state;
    }
    // Lives as long as `state`, which this run holds until its end.
    const ScriptDefinition& definition = state->definition;
    // The caller's clock read is this run's start only when nothing here may
    // have waited: no look-up (a save holds the table), no run lock waited for,
    // no script file looked at.
    if (lookedUp || !definition.scriptPath.empty()) startNs = 0;

    hotReloadCheck(definition, *state);
    const bool sharedWatch = !t_watch.running;
    auto pause = sharedWatch ? t_watch.pause : std::make_shared<WatchdogPause>();
    ScriptRunContextScope context(makeScriptRunContext(name, "", pause));
    const auto limitMs = static_cast<std::uint64_t>(std::max<std::int64_t>(definition.timeoutMs, 1));
    std::int64_t refusedRuns = 0;
    bool ended = false;
    {
        GilScope gil;
        // The state may be this run's last owner; it goes with the GIL held,
        struct StateRelease {
            std::shared_ptr<ScriptState>& state;
            ~StateRelease() { state.reset(); }
        } stateRelease{state};
        const TriggerKeys keys;
        const bool outerHold = t_holdEnd == 0;
        if (outerHold) {
            t_holdEnd = steadyNowNs() + kHoldBudgetNs;
            t_holdRuns = 0;
        }
        if (outerHold) {
            ++holdingWorkers;
            endScriptJobClaim();
            t_seenHoldRuns = holdRuns.load();
        }
        struct HoldEnd {
            Impl& engine;
            bool outer;
            ~HoldEnd() {
                if (!outer) return;
                t_holdEnd = 0;
                // A hold left to another worker was counted off when it left.
                if (t_leaving) return;
                // The last hold to end wakes workers for the jobs it did not take.
                if (--engine.holdingWorkers == 0 && engine.jobsWaitingSince.load() != 0) engine.handOffWaitingJobs();
            }
        } holdEndGuard{*this, outerHold};
        // Two holds that both go on only hand the lock to each other at every
        // `ostrel.write_tag`, each waiting for the other and for a core. When
        // another hold has finished a run since this one's last, that one is not
        // stuck in a run: this one leaves it the work. The last hold never leaves,
        // and one that went on while this run took long is not the one to go.
        const auto leaveToAnotherHold = [&] {
            const std::uint64_t finished = holdRuns.fetch_add(1) + 1;
            const bool othersRan = finished - t_seenHoldRuns > 1;
            t_seenHoldRuns = finished;
            if (!othersRan || t_leaving) return;
            for (int holders = holdingWorkers.load(); holders > 1;)
                if (holdingWorkers.compare_exchange_weak(holders, holders - 1)) {
                    t_leaving = true;
                    return;
                }
        };
        // The clock read that decided to go on with the next run is that run's
        // start for the watchdog: one read per run. 0 when not read just before.
        std::int64_t nextStart = startNs;
        for (;;) {
            ++t_holdRuns;
            RunMemory memory;
            {
                RunMemoryScope memoryScope(memory);
                // Each run has its own limit; what a waiting call paused is not carried over.
                pause->paused = false;
                pause->pausedMs = 0;
                const WatchedRun watch(*this, watchRun(name, limitMs, pause, sharedWatch ? t_watch.wake : nullptr,
                                                       std::exchange(nextStart, 0)));
                struct Running {
                    bool shared;
                    ~Running() {
                        if (shared) t_watch.running = false;
                    }
                } running{sharedWatch};
                if (sharedWatch) t_watch.running = true;
                RunWakeScope wakeScope(watch.wake());
                const std::int32_t generation = sandboxGeneration.load();
                if (state->sandboxGeneration != generation) {
                    state->code.reset();
                    state->globals.reset();
                    state->sandboxGeneration = generation;
                }
                if (!state->code && !compileScript(definition, *state)) break;
                if (!state->globals) {
                    PyRef globals(PyDict_New());
                    if (!globals) {
                        PyErr_Clear();
                        break;
                    }
                    installBuiltins(globals.get(), TierRequest::Project);
                    if (PyRef module{PyImport_ImportModule("ostrel")})
                        PyDict_SetItemString(globals.get(), "ostrel", module.get());
                    else PyErr_Clear();
                    setItem(globals.get(), "__name__", PyUnicode_FromString("__main__"));
                    state->globals = std::move(globals);
                }
                PyObject* globals = state->globals.get();
                if (trigger) {
                    PyObject* path = pathObject(*state, trigger->path);
                    setShared(globals, keys.eventTag, path);
                    setShared(globals, keys.tagPath, path);
                    if (trigger->oldValue) setOwned(globals, keys.oldValue, valueObject(*state, *trigger->oldValue));
                    else setShared(globals, keys.oldValue, Py_None);
                    PyObject* newValue = valueObject(*state, trigger->newValue);
                    if (newValue) {
                        state->lastNewValue = PyRef(Py_NewRef(newValue));
                        state->lastNewTagValue = trigger->newValue;
                    } else {
                        state->lastNewValue.reset();
                    }
                    setOwned(globals, keys.newValue, newValue);
                    setShared(globals, keys.quality, qualityObject(*state, qualityName(trigger->quality)));
                    setShared(globals, keys.missed, missedEvents ? Py_True : Py_False);
                } else {
                    PyDict_SetItemString(globals, "event_tag", Py_None);
                    PyDict_SetItemString(globals, "missed_events", Py_False);
                }
                PyRef code = state->code;
                PyRef result;
                {
                    SandboxTierScope tier(tierFor(TierRequest::Project));
                    result = PyRef(PyEval_EvalCode(code.get(), globals, globals));
                }
                if (!result) {
                    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
                        PyErr_Clear();
                        spdlog::warn("[ScriptEngine] Script '{}' terminated by Watchdog.", platform::sanitizedForLog(name));
                    } else {
                        const std::string error = formatPythonError();
                        spdlog::error("[ScriptEngine] Script '{}' raised an error: {}", platform::sanitizedForLog(name), platform::sanitizedForLog(error));
                        reportScriptError(name, error);
                    }
                }
            }
            if (memory.refused) ++refusedRuns;
            leaveToAnotherHold();
            // The next queued change of this script runs on this worker while
            // nothing stops the engine and the script is unchanged.
            const auto mayChain = [&] {
                return chain && !t_leaving && running.load() && !refusing.load() && !wedged.load();
            };
            // A spent hold lets the lock go for a moment (whoever waits for it, the
            // watchdog's interruption or another thread's script, gets its turn) and
            // goes on with a new one: handing the work to another worker would make
            // both wait for the lock and for the scheduler.
            const auto renewIfSpent = [&] {
                nextStart = steadyNowNs();
                if (!holdSpentAt(nextStart)) return true;
                nextStart = 0;
                if (!outerHold) return false;
                {
                    GilRelease breath;
                    logRefusedAllocations(name, std::exchange(refusedRuns, 0));
                }
                t_holdEnd = steadyNowNs() + kHoldBudgetNs;
                t_holdRuns = 0;
                if (!mayChain() || state->retired.load()) return false;
                hotReloadCheck(definition, *state);
                return true;
            };
            if (!mayChain() || state->retired.load() || !renewIfSpent()) break;
            // A job taken over inside a hold ends here when it has nothing left,
            // in the same look at the job table.
            if (takeQueuedTagChange(*chain, trigger, missedEvents, outerHold ? nullptr : &ended)) continue;
            if (!outerHold) break;
            // Nothing queued for this script: the jobs of other scripts that wait
            // for a worker run here, rather than another worker waiting for the lock.
            bool next = false;
            while (mayChain() && renewIfSpent()) {
                const std::shared_ptr<ScriptJobState> other = takeWaitingScriptJob();
                if (!other) break;
                // Run as the system caller, as this hold's own job (runScriptJob).
                runNextQueued(other, std::exchange(nextStart, 0));
                // This script's next change may have come meanwhile.
                if (!state->retired.load() && takeQueuedTagChange(*chain, trigger, missedEvents)) {
                    next = true;
                    break;
                }
            }
            // Other jobs ran since that clock read.
            nextStart = 0;
            if (!next) break;
        }
    }
    logRefusedAllocations(name, refusedRuns);
    return ended;
}

void ScriptEngine::Impl::logRefusedAllocations(const std::string& name, std::int64_t runs) {
    for (std::int64_t i = 0; i < runs; ++i)
        spdlog::warn("[ScriptEngine] Script '{}' reached the script memory ceiling: an allocation was refused.", platform::sanitizedForLog(name));
}

void ScriptEngine::Impl::refuseDuringShutdown() {
    if (refusedCount.fetch_add(1) == 0)
        spdlog::info("[ScriptEngine] Shutdown scripts are running: refusing other script work until the engine stops.");
}

void ScriptEngine::Impl::runShutdownScripts() {
    if (!running.load() || shutdownStarted.exchange(true)) return;
    refusing = true;
    std::vector<std::string> names;
    {
        std::shared_lock lock(scriptsLock);
        for (const auto& name : installOrder) {
            auto it = scripts.find(name);
            if (it != scripts.end() && it->second.definition.enabled &&
                it->second.definition.trigger == ScriptTrigger::Shutdown)
                names.push_back(name);
        }
    }
    if (names.empty()) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    for (const auto& name : names) {
        ++shutdownInFlight;
        QueuedRun run;
        run.kind = RunKind::Lifecycle;
        run.run = [weak, name](bool) {
            auto self = weak.lock();
            if (!self) return;
            try {
                self->runScript(name, std::nullopt, false);
            } catch (...) {
            }
            if (--self->shutdownInFlight == 0) {
                std::lock_guard lock(self->drainMutex);
                self->drainCv.notify_all();
            }
        };
        submitRun(name, std::move(run));
    }
    std::unique_lock lock(drainMutex);
    if (!drainCv.wait_for(lock, std::chrono::seconds(30), [&] { return shutdownInFlight.load() == 0; }))
        spdlog::warn("[ScriptEngine] Shutdown drain timed out with {} script(s) still running.", shutdownInFlight.load());
}

}  // namespace ostrel::scripting
