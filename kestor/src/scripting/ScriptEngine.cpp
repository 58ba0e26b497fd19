#include "scripting/ScriptEngineImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include <spdlog/spdlog.h>

#include "scripting/OstrelModule.h"
#include "scripting/PythonHome.h"
#include "scripting/SandboxAuditHook.h"
#include "scripting/SandboxNativeGuards.h"
#include "scripting/SandboxPolicy.h"
#include "scripting/ScriptApi.h"
#include "scripting/ScriptMemory.h"
#include "platform/LogText.h"

#ifndef OSTREL_PYTHON_HOME_DEFAULT
#define OSTREL_PYTHON_HOME_DEFAULT "/usr"
#endif

namespace ostrel::scripting {

namespace {

enum class InterpreterState { NotStarted, Running, Finalized };

struct PythonProcessState {
    std::mutex mutex;
    InterpreterState state = InterpreterState::NotStarted;
    PyThreadState* mainThreadState = nullptr;
    int startedEngines = 0;
    bool threadsLeftRunning = false;  // by a bounded stop: finalising would pull Python from under them
};

PythonProcessState& processState() {
    static PythonProcessState* state = new PythonProcessState();  // outlives every engine
    return *state;
}

std::mutex g_moduleEngineMutex;
// Started engines, newest last: ostrel.custom reaches the newest one still running.
std::vector<std::weak_ptr<ScriptEngine::Impl>> g_moduleEngines;

// print() reaches the gateway log; time.sleep wakes for the watchdog.
const char* const kLoggerBootstrap = R"PY(
import sys, time
class OstrelLogger:
    def __init__(self, level):
        self.level = level
    def write(self, msg):
        msg = msg.strip()
        if msg:
            import ostrel
            if self.level == 'error':
                ostrel.log_error(msg)
            else:
                ostrel.log_info(msg)
    def flush(self):
        pass
sys.stdout = OstrelLogger('info')
sys.stderr = OstrelLogger('error')
try:
    import ostrel as _o
    time.sleep = _o._sleep
    del _o
except Exception:
    pass
)PY";

std::string statusText(const PyStatus& status) {
    return status.err_msg ? std::string(status.err_msg) : std::string("(no message)");
}

void runLoggerBootstrap() {
    PyRef main = PyRef::borrowed(PyImport_AddModule("__main__"));
    if (!main) {
        PyErr_Clear();
        return;
    }
    PyObject* globals = PyModule_GetDict(main.get());
    PyRef result(PyRun_String(kLoggerBootstrap, Py_file_input, globals, globals));
    if (!result) PyErr_Clear();
}

unsigned workerCount() {
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw * 2, 4u, 40u);
}

// Client evaluations queued or running, per user and in all.
constexpr std::size_t kClientWorkPerUser = 128;
constexpr std::size_t kClientWorkTotal = 512;
// A run whose interruption cannot be delivered for this long holds the interpreter.
constexpr std::int64_t kWedgeGraceNs = 10'000'000'000;
// A script job that a worker in a hold has not taken by then goes to a sleeping worker.
constexpr std::int64_t kHandOffNs = 2'000'000;
// A worker out of work looks for more this long before it sleeps: waking a
// sleeping thread takes longer than a short script run.
constexpr std::int64_t kIdleLookNs = 50'000;
// The timer scheduler's longest sleep: a timer set or removed wakes it at once.
constexpr std::int64_t kSchedulerLongestSleepMs = 60'000;

}  // namespace

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool pythonInterpreterRunning() {
    std::lock_guard lock(processState().mutex);
    return processState().state == InterpreterState::Running;
}

std::shared_ptr<ScriptEngine::Impl> moduleScriptEngine() {
    std::lock_guard lock(g_moduleEngineMutex);
    for (auto it = g_moduleEngines.rbegin(); it != g_moduleEngines.rend(); ++it)
        if (auto engine = it->lock()) return engine;
    return nullptr;
}

void setModuleScriptEngine(std::weak_ptr<ScriptEngine::Impl> engine) {
    std::lock_guard lock(g_moduleEngineMutex);
    std::erase_if(g_moduleEngines, [](const auto& known) { return known.expired(); });
    g_moduleEngines.push_back(std::move(engine));
}

void clearModuleScriptEngine(const ScriptEngine::Impl* engine) {
    std::lock_guard lock(g_moduleEngineMutex);
    std::erase_if(g_moduleEngines, [engine](const auto& known) {
        const auto live = known.lock();
        return !live || live.get() == engine;
    });
}

ScriptCaller systemScriptCaller() {
    ScriptCaller caller;
    caller.kind = 0;
    caller.anonymous = false;
    caller.user = "script";
    caller.role = "script";
    return caller;
}

bool ScriptEngine::Impl::start() {
    if (running.exchange(true)) {
        spdlog::warn("[ScriptEngine] start() called while already running");
        return false;
    }
    auto& process = processState();
    bool reuse = false;
    {
        std::lock_guard lock(process.mutex);
        if (process.state == InterpreterState::Finalized) {
            spdlog::error(
                "[ScriptEngine] Python was already shut down in this process and cannot be started again (nanobind "
                "keeps its type registry across Py_Finalize). Restart the process to start scripting.");
            running = false;
            return false;
        }
        reuse = process.state == InterpreterState::Running;
    }
    stopRequested = false;
    shutdownStarted = false;
    refusing = false;
    refusedCount = 0;
    shutdownInFlight = 0;
    {
        std::lock_guard lock(jobsMutex);
        dropJobs();
    }

    registerOstrelModule(tagManager, historian.load());
    setModuleScriptEngine(weak_from_this());

    if (!reuse) {
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        const char* env = std::getenv("OSTREL_PYTHON_HOME");
        const auto resolution = resolvePythonHome(env ? env : "", executableDirectory(), OSTREL_PYTHON_HOME_DEFAULT);
        if (resolution.source == PythonHomeSource::notFound) {
            spdlog::error(
                "[ScriptEngine] No Python runtime found. Set OSTREL_PYTHON_HOME, or install the interpreter alongside "
                "the executable. (build-time default: '{}')",
                OSTREL_PYTHON_HOME_DEFAULT);
            PyConfig_Clear(&config);
            running = false;
            return false;
        }
        spdlog::info("[ScriptEngine] Python home '{}' ({}).", resolution.home.string(),
                     pythonHomeSourceName(resolution.source));
        PyStatus status = PyConfig_SetBytesString(&config, &config.home, resolution.home.c_str());
        if (PyStatus_Exception(status)) {
            spdlog::error("[ScriptEngine] Failed to set Python Home: {}", statusText(status));
            PyConfig_Clear(&config);
            running = false;
            return false;
        }
        // The interpreter derives its search path from the home.
        config.isolated = 1;
        config.use_environment = 0;
        config.user_site_directory = 0;
        config.safe_path = 1;
        config.write_bytecode = 0;
        config.install_signal_handlers = 0;
        config.parse_argv = 0;
        status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            spdlog::error("[ScriptEngine] Failed to initialize Python: {}", statusText(status));
            running = false;
            return false;
        }
        if (!installSandboxAuditHook()) spdlog::error("[ScriptEngine] Could not install the script sandbox audit hook.");
        installSandboxNativeGuards();
        installScriptMemoryHooks();
        runLoggerBootstrap();
        PyThreadState* mainState = PyEval_SaveThread();
        std::lock_guard lock(process.mutex);
        process.mainThreadState = mainState;
        process.state = InterpreterState::Running;
    } else {
        {
            GilScope gil;
            runLoggerBootstrap();
        }
        spdlog::info("[ScriptEngine] Reusing the process's Python interpreter.");
    }
    {
        std::lock_guard lock(process.mutex);
        ++process.startedEngines;
    }
    if (legacyImports.load())
        spdlog::warn(
            "[ScriptEngine] scriptSandbox.legacyImports=true: gateway scripts get ONLY the old import blocklist (no AST "
            "check, no host-action gate). Use it only until the script that needs it is fixed.");

    const unsigned workers = workerCount();
    ScriptApi::setBlockingCallLimit(static_cast<std::int32_t>(std::max(1u, workers / 2)));
    wedged = false;
    {
        std::lock_guard lock(workMutex);
        // A quarter of the workers, at least one, stays free for the gateway's own runs.
        clientSlots = workers - std::max(1u, workers / 4);
        clientRunning = 0;
        clientInFlight = 0;
        clientInFlightByUser.clear();
    }

    struct StartupLatch {
        std::mutex mutex;
        std::condition_variable cv;
        std::uint64_t count = 0;
    };
    auto latch = std::make_shared<StartupLatch>();
    auto self = shared_from_this();
    {
        std::lock_guard lock(workMutex);
        watchdogStop = false;
    }
    threads.reserve(workers + 1);
    for (unsigned i = 0; i <= workers; ++i) {
        auto exited = std::make_shared<std::atomic<bool>>(false);
        const bool scheduler = i == 0;
        threads.push_back({std::thread([self, latch, exited, scheduler] {
                               PyGILState_STATE gil = PyGILState_Ensure();
                               PyThreadState* state = PyEval_SaveThread();
                               {
                                   std::lock_guard lock(latch->mutex);
                                   ++latch->count;
                               }
                               latch->cv.notify_all();
                               if (scheduler) self->schedulerLoop();
                               else self->workerLoop();
                               PyEval_RestoreThread(state);
                               PyGILState_Release(gil);
                               {
                                   std::lock_guard lock(self->exitMutex);
                                   exited->store(true);
                               }
                               self->exitCv.notify_all();
                           }),
                           exited});
    }
    {
        std::unique_lock lock(latch->mutex);
        latch->cv.wait(lock, [&] { return latch->count == workers + 1; });
    }
    watchdogThread = std::thread([self] { self->watchdogLoop(); });
    {
        std::lock_guard lock(interruptMutex);
        interrupterStop = false;
        interrupts.clear();
    }
    interrupterExited = std::make_shared<std::atomic<bool>>(false);
    interrupterThread = std::thread([self, exited = interrupterExited] {
        self->interrupterLoop();
        {
            std::lock_guard lock(self->exitMutex);
            exited->store(true);
        }
        self->exitCv.notify_all();
    });

    materializeProjectScripts();
    std::vector<std::string> startup;
    {
        std::shared_lock lock(scriptsLock);
        for (const auto& name : installOrder) {
            auto it = scripts.find(name);
            if (it != scripts.end() && it->second.definition.enabled &&
                it->second.definition.trigger == ScriptTrigger::Startup)
                startup.push_back(name);
        }
    }
    submitStartupRuns(startup);
    spdlog::info("[ScriptEngine] Started ({} worker threads + 1 scheduler + 1 watchdog)", workers);
    return true;
}

void ScriptEngine::Impl::stopSyncWorker() {
    std::thread worker;
    {
        std::lock_guard lock(syncMutex);
        if (!syncThread.joinable()) return;
        syncStop = true;
        if (pendingSync) {
            spdlog::info("[ScriptEngine] Engine stopping; a queued script sync was not applied");
            pendingSync.reset();
        }
        worker = std::move(syncThread);
    }
    syncCv.notify_all();
    worker.join();
}

bool ScriptEngine::Impl::stop() {
    stopSyncWorker();
    if (stopRequested.exchange(true) || !running.load()) return false;
    if (wedged.load()) {
        refusing = true;
        shutdownStarted = true;
        spdlog::warn("[ScriptEngine] Shutdown scripts skipped: a script holds the interpreter and cannot be interrupted.");
    }
    runShutdownScripts();
    if (const auto refused = refusedCount.load(); refused > 0)
        spdlog::info("[ScriptEngine] {} script job(s) were refused during shutdown.", refused);
    {
        std::lock_guard lock(workMutex);
        running = false;
    }
    schedulerCv.notify_all();
    workCv.notify_all();

    // Workers finish the queued items; a run that will not end (its code swallows
    // every interruption) must not hang the gateway's stop.
    bool allExited = false;
    {
        std::unique_lock lock(exitMutex);
        allExited = exitCv.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::all_of(threads.begin(), threads.end(), [](const EngineThread& t) { return t.exited->load(); });
        });
    }
    std::size_t stuck = 0;
    for (auto& t : threads) {
        if (t.exited->load()) t.thread.join();
        else {
            t.thread.detach();
            ++stuck;
        }
    }
    threads.clear();
    {
        std::lock_guard lock(jobsMutex);
        dropJobs();
    }
    {
        std::lock_guard lock(watchMutex);
        for (const WatchEntry& entry : watchEntries.entries())
            if (entry.shared) entry.wake->watched.store(false);
        watchEntries.clear();
        watchdogStop = true;
    }
    watchCv.notify_all();
    if (watchdogThread.joinable()) watchdogThread.join();
    // The interrupter may wait for a GIL that a stuck run never gives back.
    {
        std::lock_guard lock(interruptMutex);
        interrupterStop = true;
        interrupts.clear();
    }
    interruptCv.notify_all();
    bool interrupterEnded = false;
    {
        std::unique_lock lock(exitMutex);
        interrupterEnded = exitCv.wait_for(lock, std::chrono::seconds(2), [&] {
            return !interrupterExited || interrupterExited->load();
        });
    }
    if (interrupterThread.joinable()) {
        if (interrupterEnded) interrupterThread.join();
        else interrupterThread.detach();
    }
    clearModuleScriptEngine(this);

    auto& process = processState();
    std::lock_guard lock(process.mutex);
    --process.startedEngines;
    if (!allExited || !interrupterEnded) {
        // Python cannot be finalised under a thread that still runs in it, and
        // its objects are not released either: that needs the GIL, which a run
        // stuck in native code holds.
        process.threadsLeftRunning = true;
        spdlog::error(
            "[ScriptEngine] {} script thread(s) did not end within 10 s of the stop; the Python interpreter is left "
            "running until the process exits.",
            stuck + (interrupterEnded ? 0 : 1));
        spdlog::info("[ScriptEngine] Stopped (Python interpreter kept for this process)");
        return true;
    }
    if (process.startedEngines > 0 || !process.mainThreadState || process.threadsLeftRunning) {
        {
            GilScope gil;
            releaseEngineObjects();
        }
        spdlog::info("[ScriptEngine] Stopped (Python interpreter kept for this process)");
        return true;
    }
    PyEval_RestoreThread(process.mainThreadState);
    process.mainThreadState = nullptr;
    releaseEngineObjects();
    Py_FinalizeEx();
    process.state = InterpreterState::Finalized;
    spdlog::info("[ScriptEngine] Stopped");
    return true;
}

void ScriptEngine::Impl::releaseEngineObjects() {
    // GIL held: never wait for a lock that a thread waiting for the GIL holds.
    if (scriptsLock.try_lock()) {
        // The new state keeps the definition: an engine started again compiles from it.
        for (auto& [name, record] : scripts) {
            if (record.state) record.state->retired = true;
            record.state = std::make_shared<ScriptState>();
            record.state->definition = record.definition;
        }
        scriptsLock.unlock();
    }
    if (projectScriptsLock.try_lock()) {
        projectScripts.clear();
        projectScriptsLock.unlock();
    }
    standardBuiltins.reset();
    legacyBuiltins.reset();
    sandboxRuntime.reset();
    bodyRunner.reset();
}

void ScriptEngine::Impl::workerLoop() {
    for (;;) {
        WorkItem item;
        std::shared_ptr<ScriptJobState> scriptJob;
        {
            std::unique_lock lock(workMutex);
            const auto clientReady = [&] { return !clientQueue.empty() && clientRunning < clientSlots; };
            // A worker in a hold, or about to be in one, takes the script jobs; another
            // takes one only when the watchdog found that hold stuck and woke it.
            const auto scriptJobReady = [&] {
                return !scriptJobQueue.empty() &&
                       (holdingWorkers.load() + claimingWorkers.load() == 0 || handOffGrant || !running.load());
            };
            const auto ready = [&] {
                return !engineQueue.empty() || scriptJobReady() || clientReady() ||
                       (!running.load() && clientQueue.empty() && scriptJobQueue.empty());
            };
            // One worker at a time looks; a job posted meanwhile wakes no sleeper.
            // Not while a worker holds the lock: that one takes the jobs itself.
            if (!ready() && holdingWorkers.load() == 0 && !workerLooking.exchange(true)) {
                const std::int64_t until = steadyNowNs() + kIdleLookNs;
                while (!ready() && holdingWorkers.load() == 0 && steadyNowNs() < until) {
                    lock.unlock();
                    std::this_thread::yield();
                    lock.lock();
                }
                workerLooking.store(false);  // under the lock: a poster that saw it set finds it here
            }
            workCv.wait(lock, ready);
            if (!engineQueue.empty()) {
                item = std::move(engineQueue.front());
                engineQueue.pop_front();
            } else if (scriptJobReady()) {
                scriptJob = std::move(scriptJobQueue.front());
                scriptJobQueue.pop_front();
                noteScriptJobTaken();
                handOffGrant = false;
                ++claimingWorkers;
            } else if (clientReady()) {
                item = std::move(clientQueue.front());
                clientQueue.pop_front();
                ++clientRunning;
            } else {
                // The other workers may be waiting for client slots that no longer matter.
                workCv.notify_all();
                return;
            }
            // More work: a worker looking for it takes it, else a sleeper is woken;
            // a worker in a hold takes script jobs itself (others woke one when posted).
            if ((clientReady() || !engineQueue.empty() ||
                 (!scriptJobQueue.empty() && holdingWorkers.load() + claimingWorkers.load() == 0)) &&
                !workerLooking.load())
                workCv.notify_one();
        }
        try {
            if (scriptJob) runScriptJob(scriptJob);
            else item.work();
        } catch (const std::exception& e) {
            spdlog::error("[ScriptEngine] Script work failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[ScriptEngine] Script work failed");
        }
        if (item.client) finishClientWork(item.user);
    }
}

void ScriptEngine::Impl::finishClientWork(const std::string& user) {
    {
        std::lock_guard lock(workMutex);
        if (clientRunning > 0) --clientRunning;
        if (clientInFlight > 0) --clientInFlight;
        if (auto it = clientInFlightByUser.find(user); it != clientInFlightByUser.end() && --it->second == 0)
            clientInFlightByUser.erase(it);
    }
    if (running.load()) workCv.notify_one();
    else workCv.notify_all();
}

void ScriptEngine::Impl::schedulerLoop() {
    std::unique_lock lock(workMutex);
    while (running.load()) {
        const auto wakeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(timerSchedule.msUntilNextDue(kSchedulerLongestSleepMs));
        schedulerCv.wait_until(lock, wakeAt, [&] { return !running.load() || scheduleChanged; });
        scheduleChanged = false;
        if (!running.load()) return;
        lock.unlock();
        timerSchedule.fireDue();
        lock.lock();
    }
}

WatchHandle ScriptEngine::Impl::watchRun(const std::string& name, std::uint64_t limitMs,
                                         std::shared_ptr<WatchdogPause> pause, std::shared_ptr<RunWake> reused,
                                         std::int64_t startNs) {
    WatchHandle handle;
    const std::int64_t limit = (startNs != 0 ? startNs : steadyNowNs()) + static_cast<std::int64_t>(limitMs) * 1'000'000;
    const bool shared = reused != nullptr;
    if (shared) {
        // The interrupter decides with the GIL held, as this does: it sees the
        // earlier run or this one, never a mix.
        // `interrupted` is written only with the GIL held, as here; the name is
        // read by the watchdog under the wake's lock, and written by this thread only.
        if (reused->interrupted || reused->name != name) {
            std::lock_guard lock(reused->mutex);
            reused->interrupted = false;
            reused->name = name;
        }
        reused->limitAt.store(limit);
        handle.run = reused->run.fetch_add(1) + 1;
        reused->interruptQueued = false;
        reused->done = false;
        handle.wake = std::move(reused);
        // The wake's queued entry, due no later than this run's limit, is moved
        // on to this run by the watchdog: no entry of its own, no lock. `done`
        // and `run` are set before `watched` is read, and the watchdog clears
        // `watched` before it reads them, so one of the two sees the other.
        RunWake& wake = *handle.wake;
        if (wake.watched.load() && wake.queuedDeadline.load() <= limit) return handle;
    } else {
        handle.wake = std::make_shared<RunWake>();
        handle.run = handle.wake->run.load();
    }
    WatchEntry entry;
    entry.deadline = entry.limit = limit;
    entry.pythonThreadId = PyThread_get_thread_ident();
    entry.name = name;
    entry.pause = std::move(pause);
    entry.wake = handle.wake;
    entry.run = handle.run;
    // Every run is interrupted again until it has stopped: one interruption can
    // be swallowed by a bare except.
    entry.repeat = true;
    entry.shared = shared;
    bool earliest = false;
    {
        std::lock_guard lock(watchMutex);
        RunWake& wake = *handle.wake;
        // The watchdog may have moved the entry on meanwhile.
        if (shared && wake.watched.load() && wake.queuedDeadline.load() <= limit) return handle;
        // Finished runs wait in the queue until their deadline; under a stream of
        // short runs they are swept out instead, so the queue stays small. A
        // shared wake's current entry stays: it moves on to the wake's next run.
        if (watchEntries.size() >= 64 && finishedWatches.load() * 2 >= watchEntries.size()) {
            watchEntries.sweep([](const WatchEntry& e) {
                if (e.shared && e.generation == e.wake->entryGeneration) return false;
                return e.wake->finished(e.run);
            });
            finishedWatches = 0;
        }
        if (shared) {
            // This entry replaces the one queued for a later deadline, if any.
            entry.generation = ++wake.entryGeneration;
            wake.queuedDeadline.store(entry.deadline);
            wake.watched.store(true);
        }
        // A watchdog awake, or asleep until before this deadline, sees the entry
        // in time without being woken: a run's wake costs the writer a system call.
        earliest = watchdogDue != 0 && entry.deadline < watchdogDue;
        watchEntries.push(std::move(entry));
    }
    if (earliest) watchCv.notify_all();
    return handle;
}

void ScriptEngine::Impl::finishWatch(const WatchHandle& handle) {
    // GIL held, and the watchdog sends only with the GIL held and `done` unset:
    // an interruption sent but not yet delivered must not hit the thread's next run.
    handle.wake->done.store(true);
    ++finishedWatches;
    // `interrupted` is written only with the GIL held, which this thread holds.
    if (handle.wake->interrupted) PyThreadState_SetAsyncExc(PyThread_get_thread_ident(), nullptr);
}

void ScriptEngine::Impl::watchdogLoop() {
    std::unique_lock lock(watchMutex);
    for (;;) {
        // The stop has emptied the queue; an entry this loop held meanwhile is dropped.
        if (watchdogStop) return;
        // While the interrupter waits for the GIL, look again when its grace ends
        // (or, once wedged, every 250 ms for the run to end).
        std::int64_t wakeAt = std::numeric_limits<std::int64_t>::max();
        if (!watchEntries.empty()) wakeAt = watchEntries.top().deadline;
        if (const std::int64_t since = interrupterWaitingSince.load(); since != 0 && !wedged.load())
            wakeAt = std::min(wakeAt, since + kWedgeGraceNs);
        if (wedged.load()) wakeAt = std::min(wakeAt, steadyNowNs() + 250'000'000);
        handOffKick = false;
        if (const std::int64_t waiting = jobsWaitingSince.load(); waiting != 0)
            wakeAt = std::min(wakeAt, waiting + kHandOffNs);
        const bool polling = holdingWorkers.load() > 0;
        if (polling) wakeAt = std::min(wakeAt, steadyNowNs() + kHandOffNs);
        watchdogPolling.store(polling);
        const std::int64_t wait = wakeAt - steadyNowNs();
        if (wait > 0) {
            const std::int64_t due = wakeAt;
            const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(
                std::min<std::int64_t>(due, steadyNowNs() + std::int64_t{86'400} * 1'000'000'000)));
            watchdogDue = due;
            watchCv.wait_until(lock, until, [&] {
                return watchdogStop || handOffKick || (!watchEntries.empty() && watchEntries.top().deadline < due);
            });
            watchdogDue = 0;
            if (watchdogStop) return;
        }
        std::int64_t now = steadyNowNs();
        if (const std::int64_t waiting = jobsWaitingSince.load(); waiting != 0 && now - waiting >= kHandOffNs) {
            // Then on to the entries: hand-offs that wake nobody (every worker busy)
            // come every kHandOffNs and must not keep the interruptions waiting.
            lock.unlock();
            handOffWaitingJobs();
            lock.lock();
        }
        const std::int64_t since = interrupterWaitingSince.load();
        if (since != 0 && now - since >= kWedgeGraceNs && !wedged.load()) {
            // Whichever overdue run holds the interpreter; usually there is one.
            std::string names;
            for (const WatchEntry& overdue : watchEntries.entries())
                if (overdue.logged && !overdue.wake->finished(overdue.run))
                    names += (names.empty() ? "" : "', '") + overdue.name;
            if (names.empty()) {
                std::lock_guard interruptLock(interruptMutex);
                names = interrupterTarget;
            }
            lock.unlock();
            declareWedged(names);
            lock.lock();
        } else if (since == 0 && wedged.exchange(false)) {
            spdlog::warn("[ScriptEngine] The script engine takes work again: the script that held the interpreter has "
                         "ended.");
        }
        now = steadyNowNs();
        // A shared wake's current entry notes its deadline in the wake.
        const auto requeue = [&](WatchEntry entry) {
            if (entry.shared && entry.generation == entry.wake->entryGeneration)
                entry.wake->queuedDeadline.store(entry.deadline);
            watchEntries.push(std::move(entry));
        };
        while (!watchEntries.empty() && watchEntries.top().deadline <= now) {
            WatchEntry entry = watchEntries.top();
            watchEntries.pop();
            if (entry.wake->finished(entry.run)) {
                if (!entry.shared || entry.generation != entry.wake->entryGeneration) continue;
                // Moved on to the run the worker has begun since, if any; else
                // that run queues an entry again.
                RunWake& wake = *entry.wake;
                wake.watched.store(false);
                const std::uint64_t current = wake.run.load();
                if (wake.done.load()) continue;
                entry.run = current;
                entry.deadline = entry.limit = wake.limitAt.load();
                entry.logged = false;
                {
                    std::lock_guard wakeLock(wake.mutex);
                    entry.name = wake.name;
                }
                wake.watched.store(true);
                requeue(std::move(entry));
                continue;
            }
            if (entry.pause && entry.pause->paused.load()) {
                entry.deadline = now + 100'000'000;
                requeue(std::move(entry));
                continue;
            }
            if (entry.pause) {
                const std::int64_t credited = entry.pause->pausedMs.exchange(0);
                if (credited > 0) entry.limit += credited * 1'000'000;
            }
            if (entry.limit > now) {
                entry.deadline = entry.limit;
                requeue(std::move(entry));
                continue;
            }
            // Logged here, without the GIL: a run stuck in native code holds it.
            if (!entry.logged) {
                entry.logged = true;
                spdlog::critical("[ScriptEngine] WATCHDOG: Script '{}' timeout. Interruption signal sent.", platform::sanitizedForLog(entry.name));
            }
            if (!entry.wake->interruptQueued.exchange(true)) {
                {
                    std::lock_guard interruptLock(interruptMutex);
                    interrupts.push_back({entry.pythonThreadId, entry.name, entry.wake, entry.run});
                }
                interruptCv.notify_one();
            }
            if (entry.repeat) {
                entry.deadline = entry.limit = now + 250'000'000;
                requeue(std::move(entry));
            } else if (entry.shared && entry.generation == entry.wake->entryGeneration) {
                entry.wake->watched.store(false);
            }
        }
    }
}

void ScriptEngine::Impl::interrupterLoop() {
    {
        GilScope gil;
    }
    std::unique_lock lock(interruptMutex);
    for (;;) {
        interruptCv.wait(lock, [&] { return interrupterStop || !interrupts.empty(); });
        if (interrupterStop) return;
        InterruptRequest request = std::move(interrupts.front());
        interrupts.pop_front();
        interrupterTarget = request.name;
        interrupterWaitingSince = steadyNowNs();
        lock.unlock();
        {
            // `done` is set by the run with the GIL held, so it cannot change here.
            GilScope gil;
            interrupterWaitingSince = 0;
            request.wake->interruptQueued = false;
            if (!request.wake->finished(request.run)) {
                request.wake->interrupt();
                PyThreadState_SetAsyncExc(request.pythonThreadId, PyExc_SystemExit);
            }
        }
        watchCv.notify_all();
        lock.lock();
    }
}

void ScriptEngine::Impl::declareWedged(const std::string& name) {
    if (wedged.exchange(true)) return;
    spdlog::error(
        "[ScriptEngine] Script '{}' cannot be interrupted: it holds the Python interpreter in native code. The script "
        "engine is wedged and takes no new script work until that script ends or the gateway restarts.",
        platform::sanitizedForLog(name));
    reportScriptError(name, kScriptEngineWedgedText);
}

const char* ScriptEngine::Impl::refusalText() const {
    return wedged.load() && running.load() ? kScriptEngineWedgedText : "script engine not running";
}

bool ScriptEngine::Impl::postUserWork(std::function<void()> work, const ScriptCaller& caller) {
    WorkItem item;
    item.client = caller.kind != 0;
    item.user = caller.anonymous ? std::string("anonymous") : caller.user;
    item.work = [caller, work = std::move(work)] {
        ScriptCallerScope scope(caller);
        work();
    };
    {
        std::lock_guard lock(workMutex);
        if (item.client) {
            std::size_t& mine = clientInFlightByUser[item.user];
            if (clientInFlight >= kClientWorkTotal || mine >= kClientWorkPerUser) {
                if (mine == 0) clientInFlightByUser.erase(item.user);
                return false;
            }
            ++mine;
            ++clientInFlight;
            clientQueue.push_back(std::move(item));
        } else {
            engineQueue.push_back(std::move(item));
        }
    }
    workCv.notify_one();
    return true;
}

void ScriptEngine::Impl::reportScriptError(const std::string& script, const std::string& message) {
    std::function<void(const std::string&, const std::string&)> listener;
    {
        std::lock_guard lock(listenerMutex);
        listener = scriptErrorListener;
    }
    if (!listener) return;
    try {
        listener(script, message);
    } catch (...) {
    }
}

// ---- the public face ---------------------------------------------------------

ScriptEngine::ScriptEngine(core::TagManager* tagManager, historian::Historian* historian)
    : impl_(std::make_shared<Impl>()) {
    impl_->tagManager = tagManager;
    impl_->historian = historian;
    std::weak_ptr<Impl> weak = impl_;
    impl_->timerSchedule.fire = [weak](const std::string& name) {
        auto self = weak.lock();
        if (!self) return;
        QueuedRun run;
        run.kind = RunKind::Timer;
        run.run = [weak, name](bool) {
            if (auto engine = weak.lock()) engine->runScript(name, std::nullopt, false);
        };
        self->submitRun(name, std::move(run));
    };
}

ScriptEngine::~ScriptEngine() {
    try {
        impl_->stop();
        impl_->stopSyncWorker();
    } catch (...) {
    }
}

bool ScriptEngine::start() { return impl_->start(); }
bool ScriptEngine::stop() { return impl_->stop(); }
bool ScriptEngine::isRunning() const { return impl_->running.load(); }
bool ScriptEngine::isWedged() const { return impl_->wedged.load(); }
void ScriptEngine::setProtectedPaths(const std::vector<std::string>& paths) { setSandboxProtectedPaths(paths); }
void ScriptEngine::setSandboxEnabled(bool enabled) { impl_->sandboxEnabled = enabled; }

void ScriptEngine::setLegacyImports(bool enabled) {
    if (impl_->legacyImports.exchange(enabled) == enabled) return;
    ++impl_->sandboxGeneration;
    if (enabled)
        spdlog::warn(
            "[ScriptEngine] scriptSandbox.legacyImports=true: gateway scripts get ONLY the old import blocklist (no AST "
            "check, no host-action gate). Use it only until the script that needs it is fixed.");
    else spdlog::info("[ScriptEngine] scriptSandbox.legacyImports=false: the full script sandbox applies again.");
    {
        std::lock_guard lock(impl_->auditMutex);
        impl_->pendingAudits.emplace_back("SCRIPT_SANDBOX_LEGACY_IMPORTS", enabled ? "enabled" : "disabled");
    }
    impl_->flushAudits();
}

void ScriptEngine::setHistorian(historian::Historian* historian) {
    impl_->historian = historian;
    ScriptApi::setHistorian(historian);
}

void ScriptEngine::setScriptErrorListener(std::function<void(const std::string&, const std::string&)> listener) {
    std::lock_guard lock(impl_->listenerMutex);
    impl_->scriptErrorListener = std::move(listener);
}

void ScriptEngine::reportScriptError(const std::string& script, const std::string& message) {
    impl_->reportScriptError(script, message);
}

void ScriptEngine::loadScripts(const std::vector<ScriptDefinition>& definitions) { impl_->loadScripts(definitions); }
void ScriptEngine::requestSync(std::vector<ScriptDefinition> definitions) {
    impl_->requestSync(std::move(definitions));
}
void ScriptEngine::onTagChange(const core::TagChangeEvent& event) { impl_->onTagChange(event); }
void ScriptEngine::runShutdownScripts() { impl_->runShutdownScripts(); }
void ScriptEngine::queueProjectScripts(std::vector<ProjectScriptSource> sources) {
    impl_->queueProjectScripts(std::move(sources));
}
bool ScriptEngine::hasProjectModule(const std::string& name) const { return impl_->hasProjectScript(name); }
void ScriptEngine::postUserWork(std::function<void()> work, const ScriptCaller& caller) {
    if (!impl_->postUserWork(std::move(work), caller)) spdlog::warn("[ScriptEngine] {}", kScriptEngineBusyText);
}
void ScriptEngine::postEngineWork(std::function<void()> work) {
    impl_->postUserWork(std::move(work), systemScriptCaller());
}

}  // namespace ostrel::scripting
