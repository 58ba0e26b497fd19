#pragma once
// The engine's state and its Python side; included only by the engine's own files.

#include "scripting/PyRef.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/StringHash.h"
#include "core/TagValue.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptThreadContext.h"
#include "scripting/ScriptTimerSchedule.h"
#include "scripting/WriterPreferringMutex.h"

namespace ostrel::scripting {

// The Python side of an installed script. A run holds it while it runs, without
// the scripts lock; it is changed only under the script's run lock with the GIL
// held, and its last owner lets it go with the GIL held.
struct ScriptState {
    // The definition this state was installed from; never changed after.
    ScriptDefinition definition;
    PyRef globals;
    PyRef code;
    std::int64_t fileTime = 0;
    std::int32_t sandboxGeneration = 0;
    // The trigger's objects of the last run, for the next (GIL held): the path
    // and quality repeat, and the last new value is usually the next old one.
    PyRef triggerPath;
    std::string triggerPathText;
    PyRef quality;
    const char* qualityText = nullptr;
    PyRef lastNewValue;
    core::TagValue lastNewTagValue;
    // Set when a save or removal has replaced this state: a run that starts
    // later takes the new one.
    std::atomic<bool> retired{false};
};

struct ScriptRecord {
    ScriptDefinition definition;
    std::shared_ptr<ScriptState> state = std::make_shared<ScriptState>();
};

struct TagTrigger {
    std::string path;
    core::TagValue newValue;
    std::optional<core::TagValue> oldValue;
    core::TagQuality quality = core::TagQuality::Good;
};

enum class RunKind : std::uint8_t { TagChange = 0, Timer = 1, Lifecycle = 2 };

struct QueuedRun {
    RunKind kind = RunKind::Lifecycle;
    bool missedEvents = false;
    // A tag change's run carries its trigger; other runs their own work. Held
    // by value: made on the writer's thread, a shared block would be freed on
    // the worker's, each free then waiting for the writer's heap arena.
    std::optional<TagTrigger> trigger;
    std::function<void(bool missedEvents)> run;
};

// A script's waiting runs, oldest first: a ring that keeps its slots, so the
// writer's thread adds and a worker takes a run without a call to the heap
// (a block made on one thread and freed on the other waits for the first's arena).
class RunQueue {
public:
    bool empty() const { return count() == 0; }
    std::size_t size() const { return count(); }
    // Read without the jobs lock: a hint, exact only under it. A worker that
    // finds it 0 looks again under the lock before its script goes idle.
    bool emptyHint() const { return count_.load(std::memory_order_relaxed) == 0; }
    // The waiting tag changes, counted so the writer's thread need not read the
    // slots that the worker has just taken from.
    std::size_t tagChanges() const { return tagChanges_; }
    QueuedRun& operator[](std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    QueuedRun& front() { return slots_[head_]; }
    void push_back(QueuedRun run) {
        if (count() == slots_.size()) grow();
        if (run.kind == RunKind::TagChange) ++tagChanges_;
        (*this)[count()] = std::move(run);
        setCount(count() + 1);
    }
    void pop_front() {
        if (slots_[head_].kind == RunKind::TagChange) --tagChanges_;
        slots_[head_] = QueuedRun{};
        head_ = (head_ + 1) % slots_.size();
        setCount(count() - 1);
    }
    void erase(std::size_t i) {
        if ((*this)[i].kind == RunKind::TagChange) --tagChanges_;
        for (; i + 1 < count(); ++i) (*this)[i] = std::move((*this)[i + 1]);
        (*this)[count() - 1] = QueuedRun{};
        setCount(count() - 1);
    }

private:
    // Changed only under the jobs lock.
    std::size_t count() const { return count_.load(std::memory_order_relaxed); }
    void setCount(std::size_t count) { count_.store(count, std::memory_order_relaxed); }
    void grow() {
        std::vector<QueuedRun> bigger(std::max<std::size_t>(8, slots_.size() * 2));
        for (std::size_t i = 0; i < count(); ++i) bigger[i] = std::move((*this)[i]);
        slots_ = std::move(bigger);
        head_ = 0;
    }

    std::vector<QueuedRun> slots_;
    std::size_t head_ = 0;
    std::atomic<std::size_t> count_{0};
    std::size_t tagChanges_ = 0;
};

// Kept while idle (`busy` false), so a script's next busy period reuses the
// entry and its queue instead of making them again on the writer's thread. The
// job queue and the workers hold it by pointer: they never look it up by name.
// Its fields are guarded by the engine's jobs lock.
// What the writer's thread and the worker both change comes first, on one
// line of its own: a change queued and taken moves that line only.
struct alignas(64) ScriptJobState {
    RunQueue queue;
    std::uint64_t dropped = 0;
    bool busyWarned = false;
    bool busy = false;
    alignas(64) std::string name;  // never changed after
    // The script's run lock and state of the last run, so the next runs need
    // not look the script up while that state is the script's (not retired).
    // Only the worker in the busy period touches them. The state is not owned
    // here: its last owner lets it go with the GIL held.
    std::shared_ptr<std::mutex> runLock;
    std::weak_ptr<ScriptState> state;
};

struct ProjectScript {
    std::string name;
    std::string body;
    PyRef code;
    PyRef globals;
};

struct WatchEntry {
    std::int64_t deadline = 0;
    unsigned long pythonThreadId = 0;
    std::string name;
    std::shared_ptr<WatchdogPause> pause;
    std::shared_ptr<RunWake> wake;  // carries the run's done flag
    std::uint64_t run = 0;          // which of the wake's runs
    bool repeat = true;
    bool logged = false;
    std::int64_t limit = 0;
    // The entry of a worker's shared wake, moved on from run to run.
    bool shared = false;
    std::uint64_t generation = 0;

    bool operator>(const WatchEntry& other) const { return deadline > other.deadline; }
};

// The watchdog's entries, earliest deadline on top. A heap over a vector, so
// the entries of finished runs can be swept out in place.
class WatchQueue {
public:
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const WatchEntry& top() const { return entries_.front(); }
    const std::vector<WatchEntry>& entries() const { return entries_; }
    void push(WatchEntry entry) {
        entries_.push_back(std::move(entry));
        std::push_heap(entries_.begin(), entries_.end(), std::greater<>{});
    }
    void pop() {
        std::pop_heap(entries_.begin(), entries_.end(), std::greater<>{});
        entries_.pop_back();
    }
    void clear() { entries_.clear(); }
    template <typename Finished>
    void sweep(Finished finished) {
        std::erase_if(entries_, finished);
        std::make_heap(entries_.begin(), entries_.end(), std::greater<>{});
    }

private:
    std::vector<WatchEntry> entries_;
};

// An interruption the watchdog hands the interrupter, which takes the GIL for it.
struct InterruptRequest {
    unsigned long pythonThreadId = 0;
    std::string name;
    std::shared_ptr<RunWake> wake;
    std::uint64_t run = 0;
};

// One piece of queued work and whom it is counted for.
struct WorkItem {
    std::function<void()> work;
    bool client = false;
    std::string user;
};

// The handle of one watched run.
struct WatchHandle {
    std::shared_ptr<RunWake> wake;
    std::uint64_t run = 0;
};

enum class TierRequest { Project, Strict };

struct ScriptEngine::Impl : std::enable_shared_from_this<ScriptEngine::Impl> {
    core::TagManager* tagManager = nullptr;
    std::atomic<historian::Historian*> historian{nullptr};

    mutable WriterPreferringMutex scriptsLock;
    std::unordered_map<std::string, ScriptRecord> scripts;
    std::vector<std::string> installOrder;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> runLocks;

    alignas(64) std::mutex jobsMutex;
    std::unordered_map<std::string, std::shared_ptr<ScriptJobState>> jobs;

    std::mutex triggersMutex;
    core::StringMap<std::vector<std::string>> triggerIndex;
    core::StringMap<core::TagValue> lastValues;

    ScriptTimerSchedule timerSchedule;

    // Work of the gateway's own (runs of event scripts, alarm pipelines) goes
    // before client work, and client work never takes every worker.
    std::mutex workMutex;
    std::condition_variable workCv;
    std::condition_variable schedulerCv;
    std::deque<WorkItem> engineQueue;
    std::deque<WorkItem> clientQueue;
    // Busy event scripts whose queued runs wait for a worker, in posting order.
    std::deque<std::shared_ptr<ScriptJobState>> scriptJobQueue;
    // Workers inside an interpreter-lock hold take waiting script jobs
    // themselves, so a new job wakes no other worker to wait for the lock
    // meanwhile; when no hold has taken one for kHandOffNs, the watchdog wakes
    // a sleeping worker for them (a hold's run may block).
    std::atomic<int> holdingWorkers{0};
    // Runs finished inside holds, counted by the worker at every run: on a line
    // of its own, away from the fields the writer's thread reads for every job.
    alignas(64) std::atomic<std::uint64_t> holdRuns{0};
    // Workers that have taken a script job and are about to start their hold.
    alignas(64) std::atomic<int> claimingWorkers{0};
    // A worker out of work is looking for more before it sleeps (set under workMutex).
    std::atomic<bool> workerLooking{false};
    // The watchdog woke a worker for them: it may take a script job beside a hold.
    bool handOffGrant = false;  // workMutex
    // Since when script jobs wait with none taken (steady ns); 0 when none wait.
    std::atomic<std::int64_t> jobsWaitingSince{0};
    bool handOffKick = false;                    // watchMutex
    // The watchdog looks at the hand-off clock every kHandOffNs while a worker
    // holds the lock, so a new waiting job need not wake it.
    std::atomic<bool> watchdogPolling{false};
    std::size_t clientSlots = 1;
    std::size_t clientRunning = 0;
    std::size_t clientInFlight = 0;
    std::unordered_map<std::string, std::size_t> clientInFlightByUser;
    bool scheduleChanged = false;

    struct EngineThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> exited;
    };
    std::vector<EngineThread> threads;
    std::mutex exitMutex;
    std::condition_variable exitCv;

    std::atomic<bool> running{false};
    std::atomic<bool> sandboxEnabled{true};
    std::atomic<bool> legacyImports{false};
    std::atomic<std::int32_t> sandboxGeneration{0};
    std::mutex builtinsMutex;
    PyRef standardBuiltins;
    PyRef legacyBuiltins;
    PyRef sandboxRuntime;
    PyRef bodyRunner;

    std::mutex auditMutex;
    std::vector<std::pair<std::string, std::string>> pendingAudits;

    std::mutex listenerMutex;
    std::function<void(const std::string&, const std::string&)> scriptErrorListener;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> shutdownStarted{false};
    std::atomic<bool> refusing{false};
    std::atomic<std::int32_t> refusedCount{0};

    std::mutex syncMutex;
    std::condition_variable syncCv;
    std::optional<std::vector<ScriptDefinition>> pendingSync;
    std::uint64_t syncRequests = 0;
    bool syncStop = false;
    std::thread syncThread;

    std::atomic<std::int32_t> shutdownInFlight{0};
    std::mutex drainMutex;
    std::condition_variable drainCv;

    std::mutex watchMutex;
    std::condition_variable watchCv;
    WatchQueue watchEntries;
    // The time the watchdog sleeps until (watchMutex); 0 while it is awake and
    // will look at the queue again anyway.
    std::int64_t watchdogDue = 0;
    std::thread watchdogThread;
    bool watchdogStop = false;
    // Counted at every run's end; the watchdog reads it only to sweep.
    alignas(64) std::atomic<std::size_t> finishedWatches{0};

    // The watchdog never waits for the GIL: a run stuck in native code holds it.
    std::mutex interruptMutex;
    std::condition_variable interruptCv;
    std::deque<InterruptRequest> interrupts;
    bool interrupterStop = false;
    std::string interrupterTarget;
    std::atomic<std::int64_t> interrupterWaitingSince{0};  // steady ns; 0 while it does not wait for the GIL
    std::thread interrupterThread;
    std::shared_ptr<std::atomic<bool>> interrupterExited;
    std::atomic<bool> wedged{false};

    mutable WriterPreferringMutex projectScriptsLock;
    std::unordered_map<std::string, ProjectScript> projectScripts;
    std::vector<ProjectScriptSource> pendingProjectScripts;

    // Lifecycle (ScriptEngine.cpp).
    bool start();
    bool stop();
    void stopSyncWorker();
    void schedulerLoop();
    void workerLoop();
    void watchdogLoop();
    void interrupterLoop();
    void declareWedged(const std::string& name);
    void syncLoop();
    // `reused`: a wake of earlier runs, made ready for this one (GIL held).
    // `startNs`: the clock read just before, if any.
    WatchHandle watchRun(const std::string& name, std::uint64_t limitMs, std::shared_ptr<WatchdogPause> pause,
                         std::shared_ptr<RunWake> reused = nullptr, std::int64_t startNs = 0);
    void finishWatch(const WatchHandle& handle);
    // False when the engine cannot take client work now (too much in flight).
    bool postUserWork(std::function<void()> work, const ScriptCaller& caller);
    void postEngineWork(std::function<void()> work) { postUserWork(std::move(work), systemScriptCaller()); }
    void finishClientWork(const std::string& user);
    void reportScriptError(const std::string& script, const std::string& message);
    void releaseEngineObjects();

    // Sandbox (ScriptSandbox.cpp).
    SandboxTier tierFor(TierRequest request) const;
    void installBuiltins(PyObject* globals, TierRequest request);
    PyObject* execSandboxed(const std::string& source, const char* filename, PyObject* globals, TierRequest request);
    PyObject* loadSandboxRuntime();
    PyObject* runFunctionBody(const std::string& body, PyObject* value, std::string& error);
    PyObject* bodyRunnerNamespace();
    void flushAudits();

    // Event scripts (ScriptEngineScripts.cpp, ScriptEngineRuns.cpp).
    void loadScripts(const std::vector<ScriptDefinition>& definitions);
    void requestSync(std::vector<ScriptDefinition> definitions);
    void syncScripts(const std::vector<ScriptDefinition>& definitions);
    void installScript(const ScriptDefinition& definition, std::vector<std::string>& startupList, bool wasEnabled);
    void detachScript(const std::string& name, std::vector<std::shared_ptr<ScriptState>>& releaseList);
    void releaseObjects(std::vector<std::shared_ptr<ScriptState>>& states);
    bool compileScript(const ScriptDefinition& definition, ScriptState& state);
    void hotReloadCheck(const ScriptDefinition& definition, ScriptState& state);
    void onTagChange(const core::TagChangeEvent& event);
    void submitRun(const std::string& name, QueuedRun run);
    // `startNs`: the clock read just before, for the first run's watch.
    void runNextQueued(const std::shared_ptr<ScriptJobState>& job, std::int64_t startNs = 0);
    // The script's queue is empty: it is idle again (jobsMutex held).
    void endBusyPeriod(ScriptJobState& job);
    // Ends every job's busy period and forgets the entries (jobs lock held):
    // a worker still in one stops at its next look.
    void dropJobs();
    void postScriptJob(std::shared_ptr<ScriptJobState> job);
    // A worker's turn at a script job taken from the queue.
    void runScriptJob(const std::shared_ptr<ScriptJobState>& job);
    // Takes a waiting script job off the engine queue, for a worker that holds
    // the interpreter lock and has time left in its hold; empty when none.
    std::shared_ptr<ScriptJobState> takeWaitingScriptJob();
    void noteScriptJobTaken();  // workMutex held
    // Counts off the calling worker's claim on a script job taken from the queue.
    void endScriptJobClaim();
    void handOffWaitingJobs();
    void logRefusedAllocations(const std::string& name, std::int64_t runs);
    void runScript(const std::string& name, std::optional<TagTrigger> trigger, bool missedEvents);
    // Runs the script for the trigger and, when `chain` (the script's job, run
    // by this worker), the script's next queued tag changes and other scripts'
    // waiting jobs, in interpreter-lock holds of bounded length with the lock
    // let go briefly between them.
    // True when it has ended the busy period of `chain`, which then is no
    // longer the caller's.
    bool runScriptRuns(const std::string& name, std::optional<TagTrigger> trigger, bool missedEvents,
                       ScriptJobState* chain, std::int64_t startNs = 0);
    // The next queued run of the script when it is a tag change (jobs lock).
    // With `ended`, an empty queue ends the busy period and sets it.
    bool takeQueuedTagChange(ScriptJobState& job, std::optional<TagTrigger>& trigger, bool& missedEvents,
                             bool* ended = nullptr);
    void runShutdownScripts();
    void refuseDuringShutdown();
    void submitStartupRuns(const std::vector<std::string>& names);

    // Project scripts (ScriptEngineProjectScripts.cpp).
    void queueProjectScripts(std::vector<ProjectScriptSource> sources);
    void materializeProjectScripts();
    PyObject* callProjectFunction(const std::string& module, const std::string& function, PyObject* args,
                                  PyObject* kwargs);
    bool hasProjectScript(const std::string& name) const;

    bool admits() const { return running.load() && !refusing.load() && !wedged.load(); }
    // The answer of an evaluation that the engine does not admit.
    const char* refusalText() const;
};

// A watched run, finished however its scope ends (GIL held): an entry left
// unfinished would interrupt the thread's later work every 250 ms and never retire.
class WatchedRun {
public:
    WatchedRun(ScriptEngine::Impl& engine, WatchHandle handle) : engine_(engine), handle_(std::move(handle)) {}
    ~WatchedRun() { engine_.finishWatch(handle_); }
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    const std::shared_ptr<RunWake>& wake() const { return handle_.wake; }

private:
    ScriptEngine::Impl& engine_;
    WatchHandle handle_;
};

// Whether the process's interpreter is initialised and kept.
bool pythonInterpreterRunning();
// The engine that the `ostrel` module calls for ostrel.custom; null when none.
std::shared_ptr<ScriptEngine::Impl> moduleScriptEngine();
void setModuleScriptEngine(std::weak_ptr<ScriptEngine::Impl> engine);
void clearModuleScriptEngine(const ScriptEngine::Impl* engine);

std::int64_t steadyNowNs();

}  // namespace ostrel::scripting
