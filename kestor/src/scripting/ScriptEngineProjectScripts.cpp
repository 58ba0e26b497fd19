/*
 * Keeps the project's Python modules: a set of sources is queued, compiled and executed once, and
 * the resulting globals stay in a table from which other scripts call functions by module and
 * name. A new set empties the table first, then is loaded at once if the engine runs, or waits as
 * pending until materialization. The table and the pending list share projectScriptsLock, which is
 * not held while module code or a called function runs.
 */
#include "scripting/ScriptEngineImpl.h"

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "scripting/ScriptMemory.h"

namespace ostrel::scripting {

namespace {

// Takes a lock that a thread without the GIL may hold: waiting for it with the
// GIL held would stop the interpreter.
template <typename Lock>
void lockReleasingGil(Lock& lock) {
    // An uncontended lock costs no GIL hand-over. On the slow path the GIL is taken back when
    // `release` goes out of scope, with the lock already held, so a thread blocking on this lock
    // while holding the GIL would deadlock with it.
    if (lock.try_lock()) return;
    GilRelease release;
    lock.lock();
}

}  // namespace

void ScriptEngine::Impl::queueProjectScripts(std::vector<ProjectScriptSource> sources) {
    // Old code and globals are moved here so that they are destroyed after the lock is released:
    // dropping them needs the GIL and may run Python finalizers.
    std::vector<PyRef> release;
    const std::size_t count = sources.size();
    {
        std::unique_lock lock(projectScriptsLock);
        for (auto& [name, script] : projectScripts) {
            release.push_back(std::move(script.code));
            release.push_back(std::move(script.globals));
        }
        projectScripts.clear();
        // Replaces the pending list rather than adding to it: sources queued earlier and not yet
        // compiled are dropped.
        pendingProjectScripts = std::move(sources);
    }
    if (pythonInterpreterRunning() && running.load()) {
        {
            GilScope gil;
            release.clear();
        }
        materializeProjectScripts();
    } else {
        // Gives up the pointers without a decref, since the vector's destructor would otherwise
        // touch Python objects without the GIL.
        for (auto& object : release) (void)object.release();
        spdlog::info("[ScriptEngine] Queued {} project script(s); will compile in start().", count);
    }
}

void ScriptEngine::Impl::materializeProjectScripts() {
    GilScope gil;
    std::vector<ProjectScriptSource> pending;
    {
        std::unique_lock lock(projectScriptsLock, std::defer_lock);
        lockReleasingGil(lock);
        // The swap leaves the shared list empty, so a second call does not load the same sources
        // again.
        pending.swap(pendingProjectScripts);
    }
    // Project scripts are project code like any other script: they are compiled,
    // loaded and called in the tier of the project's scripts, each module with
    // builtins of its own.
    const SandboxTier tier = tierFor(TierRequest::Project);
    for (const auto& source : pending) {
        if (source.name.empty() || source.body.empty()) {
            spdlog::warn("[ScriptEngine] Skipping project script '{}': empty name or body",
                         platform::sanitizedForLog(source.name));
            continue;
        }
        PyRef code;
        if (tier == SandboxTier::None || tier == SandboxTier::Legacy) {
            code = PyRef(Py_CompileString(source.body.c_str(), source.name.c_str(), Py_file_input));
        } else {
            PyObject* runtime = loadSandboxRuntime();
            PyObject* compile = runtime ? PyDict_GetItemString(runtime, "compile_source") : nullptr;
            // An exception must be set here, because the shared failure path below calls
            // PyErr_Print, which requires one.
            if (!compile) PyErr_SetString(PyExc_RuntimeError, "script sandbox unavailable");
            else code = PyRef(PyObject_CallFunction(compile, "sss", source.body.c_str(), source.name.c_str(), "standard"));
        }
        if (!code) {
            spdlog::error("[ScriptEngine] Project script '{}' compilation failed",
                          platform::sanitizedForLog(source.name));
            PyErr_Print();
            continue;
        }
        PyRef globals(PyDict_New());
        if (!globals) {
            PyErr_Clear();
            continue;
        }
        installBuiltins(globals.get(), TierRequest::Project);
        PyRef name(PyUnicode_FromString(source.name.c_str()));
        PyDict_SetItemString(globals.get(), "__name__", name.get());
        if (PyRef module{PyImport_ImportModule("ostrel")}) PyDict_SetItemString(globals.get(), "ostrel", module.get());
        else PyErr_Clear();
        PyRef result;
        RunMemory memory;
        {
            // A module whose code never ends must not hold the loader forever.
            RunMemoryScope memoryScope(memory);
            SandboxTierScope tierScope(tier);
            const WatchedRun watch(*this, watchRun("project-script:" + source.name, 5000, nullptr));
            RunWakeScope wake(watch.wake());
            // One dictionary serves as globals and locals, so top-level functions land where
            // callProjectFunction looks them up.
            result = PyRef(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
            // SystemExit is how the watchdog's stop arrives. It is replaced before printing
            // because PyErr_Print would end the whole process on SystemExit.
            if (!result && PyErr_ExceptionMatches(PyExc_SystemExit)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TimeoutError, "Timeout: script exceeded 5 s and was interrupted");
            }
        }
        if (!result) {
            spdlog::error("[ScriptEngine] Project script '{}' failed to exec at load",
                          platform::sanitizedForLog(source.name));
            PyErr_Print();
            // Functions already defined refer back to this dictionary; clearing it breaks the
            // cycle.
            PyDict_Clear(globals.get());
            continue;
        }
        std::unique_lock lock(projectScriptsLock, std::defer_lock);
        lockReleasingGil(lock);
        // Published only after the module ran without error, so modules later in the list can
        // already call it while loading. With two sources of the same name that both load, the
        // later one stays.
        projectScripts[source.name] = ProjectScript{source.name, source.body, std::move(code), std::move(globals)};
        spdlog::info("[ScriptEngine] Project script '{}' loaded", platform::sanitizedForLog(source.name));
    }
    std::size_t loaded = 0;
    {
        std::shared_lock lock(projectScriptsLock, std::defer_lock);
        lockReleasingGil(lock);
        // Counts the whole table, not the sources of this pass.
        loaded = projectScripts.size();
    }
    spdlog::info("[ScriptEngine] {} project script(s) materialized", loaded);
}

// Needs the GIL. Returns a new reference, or null with a Python exception set.
PyObject* ScriptEngine::Impl::callProjectFunction(const std::string& module, const std::string& function,
                                                  PyObject* args, PyObject* kwargs) {
    PyRef callable;
    {
        std::shared_lock lock(projectScriptsLock, std::defer_lock);
        lockReleasingGil(lock);
        auto it = projectScripts.find(module);
        if (it == projectScripts.end()) {
            PyErr_Format(PyExc_AttributeError, "Project script '%s' not found", module.c_str());
            return nullptr;
        }
        PyObject* found = PyDict_GetItemString(it->second.globals.get(), function.c_str());
        if (!found) {
            if (PyErr_Occurred()) return nullptr;
            PyErr_Format(PyExc_AttributeError, "Function '%s' not found in project script '%s'", function.c_str(),
                         module.c_str());
            return nullptr;
        }
        // An own reference keeps the function alive once the lock is gone, even if a new set of
        // scripts clears the table during the call.
        callable = PyRef::borrowed(found);
    }
    if (!PyCallable_Check(callable.get())) {
        PyErr_Format(PyExc_TypeError, "'%s' in project script '%s' is not callable", function.c_str(), module.c_str());
        return nullptr;
    }
    const SandboxTier caller = currentSandboxTier();
    // Checked after the look-up, so a strict caller naming a missing function gets AttributeError,
    // not PermissionError.
    if (caller == SandboxTier::Strict) {
        PyErr_SetString(PyExc_PermissionError,
                        "project scripts (ostrel.custom) are blocked by the Ostrel script sandbox in strict mode");
        return nullptr;
    }
    // The caller's tier, never a weaker one than the project's own.
    SandboxTierScope tier(caller == SandboxTier::None ? tierFor(TierRequest::Project) : caller);
    return PyObject_Call(callable.get(), args, kwargs);
}

// True only for loaded modules; pending or failed ones do not count.
bool ScriptEngine::Impl::hasProjectScript(const std::string& name) const {
    std::shared_lock lock(projectScriptsLock);
    return projectScripts.contains(name);
}

}  // namespace ostrel::scripting
