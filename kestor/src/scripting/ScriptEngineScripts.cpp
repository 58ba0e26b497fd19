/*
 * Keeps the engine's table of installed scripts in step with a set of definitions and compiles
 * single scripts to Python code. loadScripts installs definitions on top of what is there;
 * syncScripts also unloads names absent from the set and leaves equal ones untouched, and
 * requestSync hands that work to a background thread. Both change the table under an exclusive
 * scriptsLock, detaching an old script before installing its successor. Old states and startup
 * names are collected meanwhile and handled after the lock is gone, by releaseObjects and
 * submitStartupRuns. compileScript fills a state's code, and hotReloadCheck clears it when the
 * script's file is newer.
 */
#include "scripting/ScriptEngineImpl.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <spdlog/spdlog.h>

#include "core/TagPath.h"
#include "platform/LogText.h"

namespace ostrel::scripting {

namespace fs = std::filesystem;

namespace {

std::string normalizeTriggerTag(const std::string& path) { return path.empty() ? path : core::normalizeTagPath(path); }

// Both tags are normalized because an installed record holds the normalized form while an incoming
// definition may not; a plain comparison would report a change on each sync and replace the
// script, losing its state. The content of the file at scriptPath is not compared: edits on disk
// are noticed by hotReloadCheck.
bool definitionsEqual(const ScriptDefinition& a, const ScriptDefinition& b) {
    return a.name == b.name && a.scriptPath == b.scriptPath && a.trigger == b.trigger && a.enabled == b.enabled &&
           normalizeTriggerTag(a.triggerTag) == normalizeTriggerTag(b.triggerTag) && a.intervalMs == b.intervalMs &&
           a.timeoutMs == b.timeoutMs && a.source == b.source;
}

// As large as a script compiled from a node graph may grow.
constexpr std::size_t kMaxScriptFileBytes = 4u << 20;

// The path comes from the project file: only a regular file of script size is read, since
// a device (/dev/zero) or a pipe would be read without end and hold the run for ever.
std::string readScriptFile(const std::string& path) {
    std::error_code ec;
    std::ifstream in;
    if (fs::is_regular_file(path, ec) && !ec) in.open(path, std::ios::binary);
    if (!in.is_open() || !in) {
        spdlog::error("[ScriptEngine] Cannot open script: {}", platform::sanitizedForLog(path));
        return {};
    }
    std::string text, chunk(65536, '\0');
    // The size test comes before each read, so at most one chunk is read past the limit. A file of
    // exactly 4194304 bytes fills 64 chunks, the 65th read adds nothing and the text is accepted;
    // one more byte gives 4194305 and the file is refused below.
    while (in && text.size() <= kMaxScriptFileBytes) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > kMaxScriptFileBytes) {
        spdlog::error("[ScriptEngine] Script file {} is larger than {} bytes; not loaded", platform::sanitizedForLog(path),
                      kMaxScriptFileBytes);
        // Refusal and failure to open look the same as an empty file to the caller, and
        // compileScript treats each of them as having no source.
        return {};
    }
    return text;
}

}  // namespace

// Both callers hold scriptsLock exclusively and have already detached any script of this name, so
// no trigger or timer of the old definition is left. A name already in installOrder keeps its
// place. Startup scripts are only noted in startupList, for the caller to queue once the lock is
// released.
void ScriptEngine::Impl::installScript(const ScriptDefinition& definition, std::vector<std::string>& startupList,
                                       bool wasEnabled) {
    ScriptRecord& record = scripts[definition.name];
    if (std::find(installOrder.begin(), installOrder.end(), definition.name) == installOrder.end())
        installOrder.push_back(definition.name);
    record.definition = definition;
    record.definition.triggerTag = normalizeTriggerTag(definition.triggerTag);
    // A fresh state rather than a reset one: a run that still holds the previous state goes on
    // with its own objects.
    record.state = std::make_shared<ScriptState>();
    record.state->definition = record.definition;
    // A replaced script keeps its existing mutex, so code holding it for the old definition and
    // code taking it for the new one still exclude each other.
    if (!runLocks.contains(definition.name)) runLocks[definition.name] = std::make_shared<std::mutex>();
    const ScriptDefinition& def = record.definition;
    // A disabled script stays in the table, where a later sync can compare it, but gets no
    // trigger, timer or startup run.
    if (!def.enabled) {
        spdlog::info("[ScriptEngine] Loaded script '{}' (disabled)", platform::sanitizedForLog(def.name));
        return;
    }
    if (def.trigger == ScriptTrigger::TagChange && !def.triggerTag.empty()) {
        std::lock_guard lock(triggersMutex);
        auto& names = triggerIndex[def.triggerTag];
        if (std::find(names.begin(), names.end(), def.name) == names.end()) names.push_back(def.name);
    } else if (def.trigger == ScriptTrigger::Timer && def.intervalMs > 0) {
        {
            std::lock_guard lock(workMutex);
            timerSchedule.set(def.name, def.intervalMs);
            scheduleChanged = true;
        }
        schedulerCv.notify_all();
    } else if (def.trigger == ScriptTrigger::Startup && running.load() && !wasEnabled) {
        startupList.push_back(def.name);
    }
    spdlog::info("[ScriptEngine] Loaded script '{}'", platform::sanitizedForLog(def.name));
}

// Cuts a script off from its triggers and its timer but leaves the table entry, which the caller
// erases or overwrites. Needs scriptsLock held exclusively. An unknown name is harmless, as each
// step then finds nothing to remove.
void ScriptEngine::Impl::detachScript(const std::string& name, std::vector<std::shared_ptr<ScriptState>>& releaseList) {
    // A run may still hold the state; whichever lets it go last does so with the GIL.
    if (auto it = scripts.find(name); it != scripts.end() && it->second.state) {
        // Marks the state for a run that may still hold it, then moves it to releaseList, since
        // dropping the last reference here would destroy Python objects without the GIL. The empty
        // state put in its place keeps the record's pointer non-null.
        it->second.state->retired = true;
        releaseList.push_back(std::move(it->second.state));
        it->second.state = std::make_shared<ScriptState>();
    }
    {
        std::lock_guard lock(triggersMutex);
        for (auto it = triggerIndex.begin(); it != triggerIndex.end();) {
            auto& names = it->second;
            std::erase(names, name);
            if (names.empty()) {
                // With no listener left, the tag's remembered value goes too, so a script attached
                // to it later does not start from a stale one.
                lastValues.erase(it->first);
                it = triggerIndex.erase(it);
            } else {
                ++it;
            }
        }
    }
    {
        std::lock_guard lock(workMutex);
        timerSchedule.remove(name);
        scheduleChanged = true;
    }
    schedulerCv.notify_all();
}

// Call this without scriptsLock: it may wait for the GIL, and a thread that holds the GIL while
// waiting for scriptsLock would then deadlock with it.
void ScriptEngine::Impl::releaseObjects(std::vector<std::shared_ptr<ScriptState>>& states) {
    if (states.empty()) return;
    if (!pythonInterpreterRunning()) {
        // Without an interpreter the references are dropped, not released.
        for (auto& state : states) {
            // Another holder still uses this state, so its references must stay intact; clearing
            // the vector just drops our share.
            if (state.use_count() != 1) continue;
            (void)state->globals.release();
            (void)state->code.release();
        }
        states.clear();
        return;
    }
    GilScope gil;
    // Destroying the states may decrement Python reference counts, which needs the GIL taken
    // above.
    states.clear();
}

void ScriptEngine::Impl::submitStartupRuns(const std::vector<std::string>& names) {
    // A weak pointer keeps queued runs from holding the engine alive; a run that comes up after
    // the engine is gone does nothing.
    std::weak_ptr<Impl> weak = weak_from_this();
    for (const auto& name : names) {
        QueuedRun run;
        run.kind = RunKind::Lifecycle;
        run.run = [weak, name](bool) {
            if (auto self = weak.lock()) self->runScript(name, std::nullopt, false);
        };
        submitRun(name, std::move(run));
    }
}

// Scripts not named in the set stay installed. Unlike in syncScripts, each definition is
// reinstalled even if equal, and of two with the same name the last one wins. The second then sees
// the first as already installed, so an enabled startup script is not queued twice.
void ScriptEngine::Impl::loadScripts(const std::vector<ScriptDefinition>& definitions) {
    std::vector<std::string> startup;
    std::vector<std::shared_ptr<ScriptState>> release;
    {
        std::unique_lock lock(scriptsLock);
        for (const auto& def : definitions) {
            auto it = scripts.find(def.name);
            const bool wasEnabled = it != scripts.end() && it->second.definition.enabled;
            detachScript(def.name, release);
            installScript(def, startup, wasEnabled);
        }
    }
    releaseObjects(release);
    submitStartupRuns(startup);
}

void ScriptEngine::Impl::requestSync(std::vector<ScriptDefinition> definitions) {
    {
        std::lock_guard lock(syncMutex);
        // Only the newest set is kept. If B and then C arrive while A is being applied, C
        // overwrites B and B is never installed.
        pendingSync = std::move(definitions);
        ++syncRequests;
        if (!syncThread.joinable()) {
            syncStop = false;
            // The thread owns a reference to the engine, so the object outlives the loop; it is
            // not destroyed until syncLoop has returned.
            auto self = shared_from_this();
            syncThread = std::thread([self] { self->syncLoop(); });
        }
    }
    syncCv.notify_all();
}

void ScriptEngine::Impl::syncLoop() {
    std::unique_lock lock(syncMutex);
    for (;;) {
        // Tested before the pending set, so a set still waiting when the stop is requested is not
        // applied.
        if (syncStop) return;
        if (pendingSync) {
            auto set = std::move(*pendingSync);
            pendingSync.reset();
            // The mutex is free while scripts are synced, so requestSync can store a newer set
            // without blocking. Its notification would find nobody waiting, which is why the loop
            // looks at pendingSync again before it sleeps.
            lock.unlock();
            try {
                syncScripts(set);
            } catch (const std::exception& e) {
                spdlog::error("[ScriptEngine] Applying saved scripts failed: {}", platform::sanitizedForLog(e.what()));
            } catch (...) {
                spdlog::error("[ScriptEngine] Applying saved scripts failed: unknown error");
            }
            lock.lock();
            continue;
        }
        syncCv.wait(lock);
    }
}

// Runs in two passes. The first, under a shared lock, lets an unchanged set return without
// blocking readers; the second compares again under the exclusive lock, because the table may have
// changed between the two.
void ScriptEngine::Impl::syncScripts(const std::vector<ScriptDefinition>& definitions) {
    {
        std::shared_lock lock(scriptsLock);
        std::set<std::string> seen;
        bool differs = false;
        for (const auto& def : definitions) {
            if (!seen.insert(def.name).second) continue;
            auto it = scripts.find(def.name);
            if (it == scripts.end() || !definitionsEqual(it->second.definition, def)) differs = true;
        }
        // Equal sizes matter as well as equal definitions: with A and B installed and only A in
        // the set, nothing differs, but 2 is not 1, so the sync goes on and unloads B.
        if (!differs && scripts.size() == seen.size()) {
            spdlog::debug("[ScriptEngine] Scripts unchanged ({}); nothing to sync", scripts.size());
            return;
        }
    }
    std::vector<std::string> startup;
    std::vector<std::shared_ptr<ScriptState>> release;
    int added = 0, replaced = 0, removed = 0, unchanged = 0;
    {
        std::unique_lock lock(scriptsLock);
        std::vector<const ScriptDefinition*> firsts;
        std::set<std::string> names;
        for (const auto& def : definitions) {
            if (names.insert(def.name).second) firsts.push_back(&def);
            else spdlog::warn("[ScriptEngine] Script '{}' is defined more than once; the first definition wins", platform::sanitizedForLog(def.name));
        }
        // Removal comes before installation. The run lock is erased only here, for names that are
        // gone, and not for replaced scripts.
        for (auto it = installOrder.begin(); it != installOrder.end();) {
            if (names.contains(*it)) {
                ++it;
                continue;
            }
            const std::string name = *it;
            detachScript(name, release);
            scripts.erase(name);
            runLocks.erase(name);
            ++removed;
            spdlog::info("[ScriptEngine] Unloaded script '{}'", platform::sanitizedForLog(name));
            it = installOrder.erase(it);
        }
        for (const ScriptDefinition* def : firsts) {
            auto it = scripts.find(def->name);
            bool wasEnabled = false;
            if (it == scripts.end()) {
                ++added;
            } else {
                wasEnabled = it->second.definition.enabled;
                if (definitionsEqual(it->second.definition, *def)) {
                    ++unchanged;
                    continue;
                }
                detachScript(def->name, release);
                ++replaced;
            }
            installScript(*def, startup, wasEnabled);
        }
    }
    releaseObjects(release);
    submitStartupRuns(startup);
    spdlog::info("[ScriptEngine] Scripts synced: {} added, {} replaced, {} removed, {} unchanged", added, replaced,
                 removed, unchanged);
}

// Needs the GIL held by the caller. Inline source takes precedence over the file. On failure
// state.code is left as it was; a missing or empty source returns false without going through
// reportScriptError.
bool ScriptEngine::Impl::compileScript(const ScriptDefinition& def, ScriptState& state) {
    const std::string source = !def.source.empty() ? def.source : readScriptFile(def.scriptPath);
    if (source.empty()) return false;
    const std::string filename = def.scriptPath.empty() ? def.name : def.scriptPath;
    const SandboxTier tier = tierFor(TierRequest::Project);
    PyRef code;
    if (tier == SandboxTier::None || tier == SandboxTier::Legacy) {
        code = PyRef(Py_CompileString(source.c_str(), filename.c_str(), Py_file_input));
    } else {
        PyObject* runtime = loadSandboxRuntime();
        PyObject* fn = runtime ? PyDict_GetItemString(runtime, "compile_source") : nullptr;
        // Sets a Python error so that the shared failure branch below has one to format, just as
        // after a syntax error.
        if (!fn) PyErr_SetString(PyExc_RuntimeError, "script sandbox unavailable");
        else code = PyRef(PyObject_CallFunction(fn, "sss", source.c_str(), filename.c_str(), "standard"));
    }
    if (!code) {
        const std::string error = formatPythonError();
        spdlog::error("[ScriptEngine] Compilation failed for '{}': {}", platform::sanitizedForLog(def.name), platform::sanitizedForLog(error));
        reportScriptError(def.name, error);
        return false;
    }
    state.code = std::move(code);
    return true;
}

// Does not compile; it only clears the code. The first check of a state has no code yet and just
// records the time. Later, with 100 recorded and 120 on disk, the code is cleared and 120 becomes
// the new mark. A file that is missing or unreadable for the moment leaves code and mark alone.
void ScriptEngine::Impl::hotReloadCheck(const ScriptDefinition& definition, ScriptState& state) {
    const std::string& path = definition.scriptPath;
    if (path.empty()) return;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return;
    const std::int64_t stamp = time.time_since_epoch().count();
    if (state.code && stamp != state.fileTime && stamp > state.fileTime) {
        spdlog::info("[ScriptEngine] Hot-reloading script: {}", platform::sanitizedForLog(definition.name));
        GilScope gil;
        state.code.reset();
    }
    state.fileTime = stamp;
}

}  // namespace ostrel::scripting
