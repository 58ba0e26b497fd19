/*
 * Chooses how tightly a script is confined and runs it that way. tierFor turns a request and the
 * engine's settings into a tier, installBuiltins fills a globals dict for it, and execSandboxed or
 * runFunctionBody compiles and runs the source under a SandboxTierScope. The Python runtime behind
 * the tiers is loaded on first use and then kept, as are the body runner and the standard and
 * legacy builtins. Builtins must be installed in the globals before code is run in them.
 */
#include "scripting/ScriptEngineImpl.h"

#include <spdlog/spdlog.h>

#include "scripting/SandboxNativeGuards.h"
#include "scripting/SandboxPolicy.h"
#include "scripting/SandboxRuntimeSource.h"
#include "scripting/ScriptApi.h"

namespace ostrel::scripting {

namespace {

// Runs a function body of one parameter `value` that returns or sets `result`.
const char* const kBodyRunner = R"PY(
import ast as _ast
import json as _json
_TAIL = _ast.parse("try:\n    return result\nexcept NameError:\n    return None\n").body
def run(src, value, g, chk=None):
    tree = _ast.parse(src, "<script>", "exec")
    if chk is not None:
        chk(tree)
    fn = _ast.FunctionDef(name="transform", args=_ast.arguments(posonlyargs=[], args=[_ast.arg(arg="value")],
        kwonlyargs=[], kw_defaults=[], defaults=[]), body=tree.body + _TAIL, decorator_list=[], type_params=[])
    mod = _ast.Module(body=[fn], type_ignores=[])
    _ast.fix_missing_locations(mod)
    exec(compile(mod, "<script>", "exec"), g)
    return g["transform"](value)
def load(s):
    return _json.loads(s)
def dump(r):
    try:
        return _json.dumps(r, default=str, allow_nan=False)
    except (ValueError, TypeError):
        return "null"
)PY";

// Collects the text items of a Python iterable and skips the others. A null or non-iterable
// argument gives an empty list, and an error during iteration ends it with the items read so far.
// No Python error is left pending in any of these cases.
std::vector<std::string> textItems(PyObject* iterable) {
    std::vector<std::string> out;
    if (!iterable) return out;
    PyRef iterator(PyObject_GetIter(iterable));
    if (!iterator) {
        PyErr_Clear();
        return out;
    }
    while (PyRef item{PyIter_Next(iterator.get())}) {
        if (PyUnicode_Check(item.get())) out.push_back(pyText(item.get()));
    }
    PyErr_Clear();
    return out;
}

}  // namespace

SandboxTier ScriptEngine::Impl::tierFor(TierRequest request) const {
    // A strict request stays strict even when the sandbox is switched off; the settings only
    // decide between the other three tiers.
    if (request == TierRequest::Strict) return SandboxTier::Strict;
    if (!sandboxEnabled.load()) return SandboxTier::None;
    return legacyImports.load() ? SandboxTier::Legacy : SandboxTier::Standard;
}

// The kept objects are read and replaced only with the GIL held, and never under
// a C++ lock while Python runs: Python code may give up the GIL mid-way.
PyObject* ScriptEngine::Impl::loadSandboxRuntime() {
    // The pointer handed out is borrowed: the member keeps the namespace alive, and callers must
    // not release it.
    if (sandboxRuntime) return sandboxRuntime.get();
    PyRef ns(PyDict_New());
    if (!ns) {
        PyErr_Clear();
        return nullptr;
    }
    // A copy of the builtins as they were before any script ran, for every namespace.
    PyRef builtins(pristineBuiltinsCopy());
    if (!builtins) {
        PyErr_Clear();
        return nullptr;
    }
    // Set by hand, because Python would otherwise put its live builtins into a namespace that has
    // none.
    PyDict_SetItemString(ns.get(), "__builtins__", builtins.get());
    PyRef name(PyUnicode_FromString("ostrel_sandbox"));
    PyDict_SetItemString(ns.get(), "__name__", name.get());
    {
        // The runtime's own imports are gateway code, not a script's.
        SandboxTierScope tier(SandboxTier::None);
        PyRef result(PyRun_String(sandboxRuntimeSource(), Py_file_input, ns.get(), ns.get()));
        if (!result) {
            spdlog::error("[ScriptEngine] Failed to build the script sandbox runtime: {}", formatPythonError());
            return nullptr;
        }
    }
    // If a helper is absent or fails, its lists stay empty and the policy is built from what was
    // found.
    std::vector<std::string> roots, top, full;
    if (PyObject* fn = PyDict_GetItemString(ns.get(), "lib_roots")) {
        PyRef list(PyObject_CallNoArgs(fn));
        roots = textItems(list.get());
        PyErr_Clear();
    }
    if (PyObject* fn = PyDict_GetItemString(ns.get(), "transitive_sets")) {
        PyRef sets(PyObject_CallNoArgs(fn));
        // The tuple holds the top-level names first and the full set second; any other shape is
        // ignored.
        if (sets && PyTuple_Check(sets.get()) && PyTuple_GET_SIZE(sets.get()) == 2) {
            top = textItems(PyTuple_GET_ITEM(sets.get(), 0));
            full = textItems(PyTuple_GET_ITEM(sets.get(), 1));
        }
        PyErr_Clear();
    }
    buildSandboxPolicy(roots, top, full);
    if (!connectSandboxNativeGuards(ns.get()))
        spdlog::warn("[ScriptEngine] The regex module is missing: regular expressions of scripts have no time bound.");
    if (PyObject* fn = PyDict_GetItemString(ns.get(), "preload_strict")) {
        SandboxTierScope tier(SandboxTier::None);
        PyRef done(PyObject_CallNoArgs(fn));
        if (!done) spdlog::warn("[ScriptEngine] Strict sandbox preload failed: {}", formatPythonError());
    }
    // The Python code run above may have let another thread finish the same work. The first
    // namespace stored is kept and this one dropped, so that pointers already handed out stay
    // valid.
    if (!sandboxRuntime) sandboxRuntime = std::move(ns);
    return sandboxRuntime.get();
}

// Gives the globals a set of builtins for the tier. Strict builds a new set on each call; standard
// and legacy build theirs once, keep it and hand out copies.
void ScriptEngine::Impl::installBuiltins(PyObject* globals, TierRequest request) {
    const SandboxTier tier = tierFor(request);
    if (tier == SandboxTier::Strict) {
        PyObject* runtime = loadSandboxRuntime();
        PyObject* fn = runtime ? PyDict_GetItemString(runtime, "build_builtins") : nullptr;
        PyRef built(fn ? PyObject_CallFunction(fn, "s", "strict") : nullptr);
        if (!built) {
            spdlog::error("[ScriptEngine] Strict sandbox builtins unavailable: {}", formatPythonError());
            // An explicit None stops Python from filling in its full builtins, so lookups of
            // built-in names fail instead.
            PyDict_SetItemString(globals, "__builtins__", Py_None);
            return;
        }
        PyDict_SetItemString(globals, "__builtins__", built.get());
        return;
    }
    if (tier == SandboxTier::None) {
        // Its own copy: what one run does to its builtins no other run sees.
        PyRef full(pristineBuiltinsCopy());
        if (!full) PyErr_Clear();
        PyDict_SetItemString(globals, "__builtins__", full ? full.get() : PyEval_GetBuiltins());
        return;
    }
    PyObject* runtime = loadSandboxRuntime();
    // Each tier has its own slot, so changing the legacy setting at run time never hands out the
    // other tier's set.
    PyRef& slot = tier == SandboxTier::Legacy ? legacyBuiltins : standardBuiltins;
    if (!slot && runtime) {
        PyObject* fn = PyDict_GetItemString(runtime, "build_builtins");
        PyRef built(fn ? PyObject_CallFunction(fn, "s", tier == SandboxTier::Legacy ? "legacy" : "standard") : nullptr);
        if (!built) {
            if (tier == SandboxTier::Standard)
                spdlog::error("[ScriptEngine] Failed to build script sandbox builtins: {}", formatPythonError());
            else PyErr_Clear();
        } else if (!slot) {
            slot = std::move(built);
        }
    }
    // A reference of its own keeps the dict alive during the copy, whatever happens to the slot.
    PyRef kept = slot;
    // The copy is shallow: a script that rebinds a name changes only its own dict, while the
    // objects behind the names are shared between runs.
    PyRef copy(kept ? PyDict_Copy(kept.get()) : nullptr);
    if (!copy) {
        PyErr_Clear();
        spdlog::error(
            "[ScriptEngine] Sandbox builtins unavailable — falling back to FULL builtins. Scripts are NOT sandboxed for "
            "this execution.");
        PyRef full(pristineBuiltinsCopy());
        if (!full) PyErr_Clear();
        PyDict_SetItemString(globals, "__builtins__", full ? full.get() : PyEval_GetBuiltins());
        return;
    }
    PyDict_SetItemString(globals, "__builtins__", copy.get());
}

// Returns a new reference, or null with a Python error pending for the caller to report. Standard
// and strict source is compiled by the runtime's compile_source and is not run at all without it;
// the other two tiers use Python's plain compiler.
PyObject* ScriptEngine::Impl::execSandboxed(const std::string& source, const char* filename, PyObject* globals,
                                            TierRequest request) {
    const SandboxTier tier = tierFor(request);
    PyRef code;
    if (tier == SandboxTier::None || tier == SandboxTier::Legacy) {
        code = PyRef(Py_CompileString(source.c_str(), filename, Py_file_input));
    } else {
        PyObject* runtime = loadSandboxRuntime();
        PyObject* fn = runtime ? PyDict_GetItemString(runtime, "compile_source") : nullptr;
        if (!fn) {
            PyErr_SetString(PyExc_RuntimeError, "script sandbox unavailable");
            return nullptr;
        }
        code = PyRef(PyObject_CallFunction(fn, "sss", source.c_str(), filename,
                                           tier == SandboxTier::Strict ? "strict" : "standard"));
    }
    if (!code) return nullptr;
    // The tier is set only after compiling and covers just the evaluation. The same dict serves as
    // globals and locals, so names defined at top level are visible inside the script's functions.
    SandboxTierScope scope(tier);
    return PyEval_EvalCode(code.get(), globals, globals);
}

PyObject* ScriptEngine::Impl::bodyRunnerNamespace() {
    // Borrowed, like the sandbox runtime. Unlike there, a failure leaves its Python error pending,
    // and runFunctionBody turns it into text.
    if (bodyRunner) return bodyRunner.get();
    PyRef ns(PyDict_New());
    PyRef builtins(pristineBuiltinsCopy());
    if (!ns || !builtins) return nullptr;
    PyDict_SetItemString(ns.get(), "__builtins__", builtins.get());
    SandboxTierScope tier(SandboxTier::None);
    PyRef result(PyRun_String(kBodyRunner, Py_file_input, ns.get(), ns.get()));
    if (!result) return nullptr;
    if (!bodyRunner) bodyRunner = std::move(ns);
    return bodyRunner.get();
}

// Runs a body as a function of value. The runner appends a tail that returns result, so "return
// value * 2" and "result = value * 2" both give 42 for 21. If result was never assigned, the tail
// catches the NameError and returns None. The caller owns the returned reference; on null, error
// holds the text.
PyObject* ScriptEngine::Impl::runFunctionBody(const std::string& body, PyObject* value, std::string& error) {
    PyRef globals(PyDict_New());
    if (!globals) {
        PyErr_Clear();
        error = "MemoryError: could not allocate script globals";
        return nullptr;
    }
    installBuiltins(globals.get(), TierRequest::Project);
    // A failed import does not stop the body; it merely finds no such name.
    if (PyRef module{PyImport_ImportModule("ostrel")}) PyDict_SetItemString(globals.get(), "ostrel", module.get());
    else PyErr_Clear();

    const SandboxTier tier = tierFor(TierRequest::Project);
    PyObject* runner = bodyRunnerNamespace();
    PyObject* run = runner ? PyDict_GetItemString(runner, "run") : nullptr;
    PyRef checker;
    // Only the standard tier checks the parsed body. The others pass None, which makes the runner
    // skip that step.
    if (run && tier == SandboxTier::Standard) {
        PyObject* runtime = loadSandboxRuntime();
        PyObject* make = runtime ? PyDict_GetItemString(runtime, "make_checker") : nullptr;
        if (make) checker = PyRef(PyObject_CallFunction(make, "s", "standard"));
        if (!checker) {
            // Replaces whatever went wrong with one plain message. Without a checker a standard
            // body is not run, and this error is reported below.
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, "script sandbox unavailable");
        }
    }
    PyRef result;
    if (!run) {
        // An error left by building the runner says more than the general message, so it is kept.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "script sandbox unavailable");
    } else if (tier != SandboxTier::Standard || checker) {
        PyRef source(PyUnicode_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
        if (source) {
            SandboxTierScope scope(tier);
            result = PyRef(PyObject_CallFunctionObjArgs(run, source.get(), value, globals.get(),
                                                       checker ? checker.get() : Py_None, nullptr));
        }
    }
    if (!result) {
        // SystemExit is reported as the time limit; other exceptions get their formatted text, or
        // a general one if that is empty.
        if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
            PyErr_Clear();
            error = "Timeout: script exceeded 5 s and was interrupted";
        } else {
            error = formatPythonError();
            if (error.empty()) error = "Script error";
        }
    }
    // The runner stores the function in these globals and the function refers back to them.
    // Clearing the dict breaks that cycle, so the objects go at once instead of waiting for the
    // garbage collector. The result has its own reference and survives.
    PyDict_Clear(globals.get());
    return result.release();
}

// Takes the queue out under the lock and logs without it, so threads that add events need not wait
// for the logging.
void ScriptEngine::Impl::flushAudits() {
    std::vector<std::pair<std::string, std::string>> events;
    {
        std::lock_guard lock(auditMutex);
        if (pendingAudits.empty()) return;
        events.swap(pendingAudits);
    }
    std::vector<std::pair<std::string, std::string>> remaining;
    for (auto& event : events)
        if (!ScriptApi::logEngineAudit(event.first, event.second)) remaining.push_back(std::move(event));
    std::lock_guard lock(auditMutex);
    // Events that failed go back in front of those that arrived meanwhile. If A, B and C are
    // taken, only B fails and D is added, the queue is then B, D.
    pendingAudits.insert(pendingAudits.begin(), remaining.begin(), remaining.end());
}

}  // namespace ostrel::scripting
