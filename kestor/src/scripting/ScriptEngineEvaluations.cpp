/*
 * Runs Python code on demand and hands each outcome to a completion; it also checks code without
 * running it and lists the scripting API. The run methods share one path: ask admits(), post the
 * work for the caller, test the refusing flag again when the work starts, execute under the GIL,
 * memory and watchdog scopes, then call the completion once those scopes have closed. The checks
 * and the API listing take a shorter path through postEngineWork, with no caller, memory scope or
 * watchdog. Each queued lambda holds its own shared reference to the Impl, so the engine object
 * may go away first. A failure arrives as ok = false with a text.
 */
#include "scripting/ScriptEngineImpl.h"

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "scripting/ScriptMemory.h"

namespace ostrel::scripting {

namespace {

// For work that was accepted but came up after the engine began refusing; work turned away at the
// door gets refusalText() instead.
constexpr const char* kStopping = "the gateway is stopping";

// Walks the public names of the module and leaves the listing as JSON in _result. Modules are
// opened from depths 0, 1 and 2, so the deepest name listed has the form ostrel.a.b.c.d. A
// docstring starting "read(path)" yields that line as the signature and the rest as doc, because
// "read" is an identifier; one starting "Reads a tag (fast)" stays whole in doc with an empty
// signature. Values that are neither modules nor callables are left out, and project scripts
// appear as one namespace entry.
const char* const kIntrospection = R"PY(
import json as _j
def _walk(mod, qual, depth, out):
    for name in sorted(dir(mod)):
        if name.startswith("_"):
            continue
        if depth == 0 and name == "custom":
            out.append({"name": "ostrel.custom", "kind": "namespace", "signature": "",
                        "doc": "User project scripts (ostrel.custom.<name>)."})
            continue
        try:
            value = getattr(mod, name)
        except Exception:
            continue
        full = qual + "." + name
        if type(value).__name__ == "module":
            out.append({"name": full, "kind": "module", "signature": "", "doc": (value.__doc__ or "").strip()})
            if depth < 3:
                _walk(value, full, depth + 1, out)
        elif callable(value):
            doc = (getattr(value, "__doc__", None) or "").strip()
            first, _, rest = doc.partition("\n")
            head = first.split("(", 1)[0]
            if "(" in first and head.isidentifier():
                out.append({"name": full, "kind": "function", "signature": first, "doc": rest.strip()})
            else:
                out.append({"name": full, "kind": "function", "signature": "", "doc": doc})
_entries = []
_walk(ostrel, "ostrel", 0, _entries)
_result = _j.dumps({"module": "ostrel", "entries": _entries})
)PY";

// Parsed JSON text as a Python object; an empty dict when empty or unparsable.
PyObject* parseJsonOrEmpty(const std::string& text) {
    // Valid JSON that is not an object, such as [1, 2], also ends up as an empty dict, so scripts
    // can rely on getting a dict. The caller owns the returned reference.
    if (!text.empty()) {
        if (PyRef json{PyImport_ImportModule("json")}) {
            PyRef parsed(PyObject_CallMethod(json.get(), "loads", "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
            if (parsed && PyDict_Check(parsed.get())) return parsed.release();
        }
        // A failed import or parse leaves an exception pending, which must not leak into the
        // Python calls that follow.
        PyErr_Clear();
    }
    return PyDict_New();
}

// json.dumps(value) with the thread's tier set; nullopt with a Python error on failure.
std::optional<std::string> dumpsJson(PyObject* value, SandboxTier tier) {
    PyRef json(PyImport_ImportModule("json"));
    if (!json) return std::nullopt;
    // Serializing can call back into script code, for example an overridden items() on a dict
    // subclass, so the tier has to cover the dumps call as well as the script run itself.
    SandboxTierScope scope(tier);
    PyRef text(PyObject_CallMethod(json.get(), "dumps", "O", value));
    if (!text) return std::nullopt;
    return pyText(text.get());
}

// The seconds must match the limit passed to watchRun: 5 here belongs to the 5000 ms given there.
std::string timeoutText(std::int64_t seconds) {
    return "Timeout: script exceeded " + std::to_string(seconds) + " s and was interrupted";
}

void noteMemoryCeiling(const RunMemory& memory, const std::string& what) {
    // Only logs. The outcome is left alone, since a script may catch the refused allocation and
    // still finish normally.
    if (memory.refused)
        spdlog::warn("[ScriptEngine] {} reached the script memory ceiling: an allocation was refused.", what);
}

// Calls a completion that the engine keeps until its work runs.
template <typename Completion, typename... Args>
void complete(const std::shared_ptr<Completion>& completion, Args&&... args) {
    // An empty std::function throws when called, so callers may pass no completion at all.
    if (*completion) (*completion)(std::forward<Args>(args)...);
}

}  // namespace

// Executes the code as a module body with self, event and ostrel as globals. Only success or an
// error text goes back: self and event are parsed from JSON for this run, so changes the script
// makes to them end with it.
void ScriptEngine::evaluateEventScript(const std::string& code, const std::string& selfJson,
                                       const std::string& eventJson, EventCompletion completion,
                                       const ScriptCaller& caller, bool pipeline) {
    // The lambda captures this copy instead of the engine object, so the Impl outlives any work
    // still queued.
    auto self = impl_;
    if (!self->admits()) {
        if (completion) completion(false, self->refusalText());
        return;
    }
    // Shared between the lambda and this method: if the post is refused, the completion is still
    // here to be called with the busy text.
    auto done = std::make_shared<EventCompletion>(std::move(completion));
    const bool posted = self->postUserWork(
        [self, code, selfJson, eventJson, done, pipeline] {
            // The engine may have begun refusing while this work sat in the queue, so the check
            // made before posting is not enough. The completion is still called, or the requester
            // would wait forever.
            if (self->refusing.load()) {
                self->refuseDuringShutdown();
                complete(done, false, kStopping);
                return;
            }
            bool ok = false;
            std::string error;
            // The same pause object goes to the run context and to the watchdog entry, so both
            // refer to one state for this run.
            auto pause = std::make_shared<WatchdogPause>();
            const char* label = pipeline ? "alarm pipeline script" : "component event script";
            ScriptRunContextScope context(makeScriptRunContext("", label, pause));
            RunMemory memory;
            {
                // Scope order matters. Destructors run in reverse, so the Python references
                // declared below are dropped first, then the wake and watch scopes end, then the
                // memory scope, and the GIL goes last.
                GilScope gil;
                RunMemoryScope memoryScope(memory);
                // Component event scripts are watched too: one that never ends must free its worker.
                const WatchedRun watch(*self, self->watchRun("event-script", 5000, pause));
                RunWakeScope wake(watch.wake());
                PyRef globals(PyDict_New());
                if (globals) {
                    self->installBuiltins(globals.get(), TierRequest::Project);
                    // A failed import is not fatal: the script still runs, and gets a NameError
                    // only if it uses the name.
                    if (PyRef module{PyImport_ImportModule("ostrel")})
                        PyDict_SetItemString(globals.get(), "ostrel", module.get());
                    else PyErr_Clear();
                    PyRef selfObject(parseJsonOrEmpty(selfJson));
                    PyRef eventObject(parseJsonOrEmpty(eventJson));
                    PyDict_SetItemString(globals.get(), "self", selfObject.get());
                    PyDict_SetItemString(globals.get(), "event", eventObject.get());
                    PyRef result(self->execSandboxed(code, "<string>", globals.get(), TierRequest::Project));
                    if (result) {
                        ok = true;
                    } else {
                        // An interrupted run surfaces as SystemExit and is reported as a timeout.
                        // The exception is cleared by hand here because formatPythonError() is not
                        // called on this branch.
                        if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
                            PyErr_Clear();
                            error = timeoutText(5);
                        } else {
                            error = formatPythonError();
                        }
                        spdlog::error("[ScriptEngine] Component event script raised an error: {}", platform::sanitizedForLog(error));
                        self->reportScriptError("<component event script>", error);
                    }
                    // Functions defined by the script refer back to this dict as their globals,
                    // which makes a reference cycle. Emptying it frees the script's objects now
                    // instead of at some later garbage collection.
                    PyDict_Clear(globals.get());
                } else {
                    PyErr_Clear();
                }
            }
            noteMemoryCeiling(memory, std::string("A ") + label);
            // Called outside the inner block, so a slow completion neither holds the GIL nor
            // counts against the script's time limit.
            complete(done, ok, error);
        },
        caller);
    if (!posted) complete(done, false, kScriptEngineBusyText);
}

// Evaluates a body that returns a value, using the load and dump helpers of the body runner for
// the JSON on both sides. Failures go to the log and the completion, but not to the script error
// listener.
void ScriptEngine::evaluateFunctionBody(const std::string& body, const std::string& inputJson,
                                        BodyCompletion completion, const ScriptCaller& caller,
                                        const std::string& label) {
    auto self = impl_;
    if (!self->admits()) {
        // "null" keeps the result argument valid JSON on failure. A body that returns None can
        // give the same text, so callers must look at ok and not at the JSON.
        if (completion) completion("null", false, self->refusalText());
        return;
    }
    auto done = std::make_shared<BodyCompletion>(std::move(completion));
    const bool posted = self->postUserWork(
        [self, body, inputJson, done, label] {
            if (self->refusing.load()) {
                self->refuseDuringShutdown();
                complete(done, "null", false, kStopping);
                return;
            }
            std::string resultJson = "null";
            bool ok = false;
            std::string error;
            auto pause = std::make_shared<WatchdogPause>();
            ScriptRunContextScope context(makeScriptRunContext("", label, pause));
            RunMemory memory;
            {
                GilScope gil;
                RunMemoryScope memoryScope(memory);
                const WatchedRun watch(*self, self->watchRun("script-binding", 5000, pause));
                RunWakeScope wake(watch.wake());
                PyObject* runner = self->bodyRunnerNamespace();
                // PyDict_GetItemString returns a borrowed reference and sets no exception for a
                // missing key, so these are plain pointers that must not be released.
                PyObject* load = runner ? PyDict_GetItemString(runner, "load") : nullptr;
                PyObject* dump = runner ? PyDict_GetItemString(runner, "dump") : nullptr;
                PyRef value;
                if (load && dump)
                    value = PyRef(PyObject_CallFunction(load, "s#", inputJson.data(),
                                                        static_cast<Py_ssize_t>(inputJson.size())));
                // Covers both a missing helper and input that failed to load. In the first case no
                // exception may be pending, hence the generic text when formatting yields nothing.
                if (!value) {
                    error = formatPythonError();
                    if (error.empty()) error = "Script error";
                } else {
                    // There is no else for a null result: the error text is then whatever
                    // runFunctionBody() left in its last argument.
                    PyRef result(self->runFunctionBody(body, value.get(), error));
                    if (result) {
                        // The body has already returned, so the project tier is set again for the
                        // dump, which may run methods of script-defined objects.
                        SandboxTierScope tier(self->tierFor(TierRequest::Project));
                        PyRef text(PyObject_CallFunctionObjArgs(dump, result.get(), nullptr));
                        if (text && PyUnicode_Check(text.get())) {
                            resultJson = pyText(text.get());
                            ok = true;
                        } else {
                            error = formatPythonError();
                            if (error.empty()) error = "Script result could not be serialized";
                        }
                    }
                }
            }
            noteMemoryCeiling(memory, "A " + label);
            if (!ok) spdlog::warn("[ScriptEngine] Script body evaluation failed: {}", platform::sanitizedForLog(error));
            complete(done, resultJson, ok, error);
        },
        caller);
    if (!posted) complete(done, "null", false, kScriptEngineBusyText);
}

// Executes the code as a module body with params and ostrel as globals, then serializes the
// module-level variable result. For example, "result = [1, 2]" completes with "[1, 2]" and ok =
// true.
void ScriptEngine::evaluateReportDataSource(const std::string& code, const std::string& paramsJson,
                                            ResultCompletion completion, const ScriptCaller& caller) {
    auto self = impl_;
    if (!self->admits()) {
        // "[]" is also what a script with an empty result produces, so only ok tells no rows from
        // a failure.
        if (completion) completion("[]", false, self->refusalText());
        return;
    }
    auto done = std::make_shared<ResultCompletion>(std::move(completion));
    const bool posted = self->postUserWork(
        [self, code, paramsJson, done] {
            if (self->refusing.load()) {
                self->refuseDuringShutdown();
                complete(done, "[]", false, kStopping);
                return;
            }
            std::string resultJson = "[]";
            bool ok = false;
            std::string error;
            auto pause = std::make_shared<WatchdogPause>();
            ScriptRunContextScope context(makeScriptRunContext("", "report data source", pause));
            RunMemory memory;
            {
                GilScope gil;
                RunMemoryScope memoryScope(memory);
                const WatchedRun watch(*self, self->watchRun("report-data-source", 5000, pause));
                RunWakeScope wake(watch.wake());
                PyRef globals(PyDict_New());
                if (globals) {
                    self->installBuiltins(globals.get(), TierRequest::Project);
                    if (PyRef module{PyImport_ImportModule("ostrel")})
                        PyDict_SetItemString(globals.get(), "ostrel", module.get());
                    else PyErr_Clear();
                    PyRef params(parseJsonOrEmpty(paramsJson));
                    PyDict_SetItemString(globals.get(), "params", params.get());
                    PyRef result(self->execSandboxed(code, "<string>", globals.get(), TierRequest::Project));
                    if (!result) {
                        // The comma expression clears the pending SystemExit before building the
                        // timeout text; the other branch leaves the exception to
                        // formatPythonError().
                        error = PyErr_ExceptionMatches(PyExc_SystemExit) ? (PyErr_Clear(), timeoutText(5))
                                                                         : formatPythonError();
                        spdlog::error("[ScriptEngine] Report data source script raised an error: {}", platform::sanitizedForLog(error));
                        self->reportScriptError("<report data source script>", error);
                    } else if (PyObject* value = PyDict_GetItemString(globals.get(), "result")) {
                        // value is borrowed from globals, so its text is copied out before the
                        // dict is cleared below.
                        if (auto text = dumpsJson(value, self->tierFor(TierRequest::Project))) {
                            resultJson = *text;
                            ok = true;
                        } else {
                            error = formatPythonError();
                            spdlog::error("[ScriptEngine] Report data source script 'result' is not JSON-serializable: {}",
                                          platform::sanitizedForLog(error));
                            self->reportScriptError("<report data source script>", error);
                        }
                    } else {
                        // No exception is involved here, so this outcome is told to the completion
                        // alone and not to the error listener.
                        error = "script did not set module-level 'result'";
                    }
                    PyDict_Clear(globals.get());
                } else {
                    PyErr_Clear();
                }
            }
            noteMemoryCeiling(memory, "A report data source");
            complete(done, resultJson, ok, error);
        },
        caller);
    if (!posted) complete(done, "[]", false, kScriptEngineBusyText);
}

namespace {

// Shared by the run and by the capsule inside the Python function. If a script object keeps that
// function past the run, the state is still valid memory and alive says that calls must be turned
// away.
struct FacadeState {
    std::function<std::string(const std::string&, const std::string&)> native;
    std::atomic<bool> alive{true};
};

// Inserts both texts without JSON escaping, so pass only literals free of quotes, backslashes and
// control characters.
std::string facadeErrorReply(const std::string& code, const std::string& message) {
    return "{\"ok\":false,\"code\":\"" + code + "\",\"message\":\"" + message + "\"}";
}

// The capsule owns a heap-allocated shared_ptr, not the state itself. Deleting it drops one
// reference; the run may still hold another.
void destroyFacadeCapsule(PyObject* capsule) {
    delete static_cast<std::shared_ptr<FacadeState>*>(PyCapsule_GetPointer(capsule, "ostrel.facade"));
}

// Python entry point of the facade. The capsule arrives as the function's self argument because it
// was given to PyCFunction_New; the script side passes a method name and its arguments as JSON
// text, and gets the reply JSON back as a string.
PyObject* facadeCall(PyObject* capsule, PyObject* args) {
    const char* method = nullptr;
    const char* argsJson = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &method, &argsJson)) return nullptr;
    auto* holder = static_cast<std::shared_ptr<FacadeState>*>(PyCapsule_GetPointer(capsule, "ostrel.facade"));
    if (!holder) return nullptr;
    // Takes a reference of its own while the GIL is held, since the capsule could be destroyed by
    // another thread once the GIL is released.
    std::shared_ptr<FacadeState> state = *holder;
    // The parsed pointers lead into Python string objects; copies let the native call work without
    // touching Python memory.
    const std::string name(method), arguments(argsJson);
    std::string reply;
    {
        // Lets other Python threads run while the native call works or blocks. The block ends
        // before the reply becomes a Python object, because that needs the GIL again.
        GilRelease release;
        if (!state->alive.load()) reply = facadeErrorReply("UNAVAILABLE", "the facade is no longer available");
        else {
            // A C++ exception must not unwind through the interpreter's C frames, so it becomes an
            // ordinary error reply.
            try {
                reply = state->native(name, arguments);
            } catch (...) {
                reply = facadeErrorReply("FAILED", "the facade call failed");
            }
        }
    }
    // Bytes that are not valid UTF-8 become replacement characters instead of raising in the
    // script.
    return PyUnicode_DecodeUTF8(reply.data(), static_cast<Py_ssize_t>(reply.size()), "replace");
}

// CPython keeps a pointer to this definition in each function object made from it, so it needs
// static storage.
PyMethodDef kFacadeCallDef = {"facade_call", facadeCall, METH_VARARGS, nullptr};

// Needs the GIL and a pending exception, which it consumes. An interrupted run with a limit of
// 1500 gives "Timeout: script exceeded 1500 ms and was interrupted".
std::string strictErrorText(std::int64_t timeoutMs) {
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        PyErr_Clear();
        return "Timeout: script exceeded " + std::to_string(timeoutMs) + " ms and was interrupted";
    }
    std::string text = formatPythonError();
    return text.empty() ? "Script error" : text;
}

}  // namespace

// Runs code in the strict tier with the time limit from the options. The result is the
// module-level variable result or, when a handler is named, that function's return value. A native
// facade can be offered to the script for the length of the run.
void ScriptEngine::evaluateStrict(const std::string& code, const std::string& paramsJson, StrictOptions options,
                                  ResultCompletion completion, const ScriptCaller& caller) {
    auto self = impl_;
    if (!self->admits()) {
        if (completion) completion("null", false, self->refusalText());
        return;
    }
    auto done = std::make_shared<ResultCompletion>(std::move(completion));
    const bool posted = self->postUserWork(
        [self, code, paramsJson, options = std::move(options), done] {
            if (self->refusing.load()) {
                self->refuseDuringShutdown();
                complete(done, "null", false, kStopping);
                return;
            }
            std::string resultJson = "null";
            bool ok = false;
            std::string error;
            std::shared_ptr<FacadeState> facadeState;
            RunMemory memory;
            {
                GilScope gil;
                RunMemoryScope memoryScope(memory);
                // Limits below 1 are raised to 1 ms: a negative value cast to unsigned would
                // otherwise become an enormous limit. No pause object is given, so this run has
                // none to share.
                const WatchedRun watch(
                    *self, self->watchRun("strict-script",
                                          static_cast<std::uint64_t>(std::max<std::int64_t>(options.timeoutMs, 1)), nullptr));
                RunWakeScope wake(watch.wake());
                PyRef globals(PyDict_New());
                PyRef json(PyImport_ImportModule("json"));
                PyObject* runtime = self->loadSandboxRuntime();
                // Without the sandbox runtime nothing is executed; there is no fallback to a plain
                // run.
                if (!globals || !json || !runtime) {
                    PyErr_Clear();
                    error = "RuntimeError: script sandbox unavailable";
                } else {
                    self->installBuiltins(globals.get(), TierRequest::Strict);
                    // Because the name is not "__main__", blocks guarded by the usual main check
                    // do not run.
                    PyRef name(PyUnicode_FromString("__qv_strict__"));
                    PyDict_SetItemString(globals.get(), "__name__", name.get());
                    PyRef params(parseJsonOrEmpty(paramsJson));
                    PyDict_SetItemString(globals.get(), "params", params.get());
                    // Strict code gets what wrap_module returns, not the module object. If
                    // wrapping fails, the script runs without the name.
                    if (options.exposeModule) {
                        PyRef module(PyImport_ImportModule("ostrel"));
                        PyObject* wrap = PyDict_GetItemString(runtime, "wrap_module");
                        PyRef proxy(module && wrap ? PyObject_CallFunction(wrap, "Os", module.get(), "ostrel") : nullptr);
                        if (proxy) PyDict_SetItemString(globals.get(), "ostrel", proxy.get());
                        else PyErr_Clear();
                    }
                    PyRef facade;
                    if (options.facade) {
                        facadeState = std::make_shared<FacadeState>();
                        facadeState->native = options.facade;
                        // The capsule gets its own heap copy of the shared_ptr, which
                        // destroyFacadeCapsule() deletes when Python drops the capsule.
                        PyRef capsule(PyCapsule_New(new std::shared_ptr<FacadeState>(facadeState), "ostrel.facade",
                                                    destroyFacadeCapsule));
                        PyRef native(capsule ? PyCFunction_New(&kFacadeCallDef, capsule.get()) : nullptr);
                        PyRef names(PyList_New(0));
                        for (const auto& method : options.facadeMethods) {
                            PyRef item(PyUnicode_FromString(method.c_str()));
                            PyList_Append(names.get(), item.get());
                        }
                        PyObject* make = PyDict_GetItemString(runtime, "make_facade");
                        if (native && make) facade = PyRef(PyObject_CallFunctionObjArgs(make, native.get(), names.get(), nullptr));
                        // Unlike the module proxy, a facade that cannot be built ends the run: the
                        // error set here skips the execution below.
                        if (!facade) {
                            PyErr_Clear();
                            error = "RuntimeError: facade unavailable";
                        } else if (options.handler.empty()) {
                            PyDict_SetItemString(globals.get(), "ostrel", facade.get());
                        }
                    }
                    if (error.empty()) {
                        PyRef ran(self->execSandboxed(code, "<strict>", globals.get(), TierRequest::Strict));
                        if (!ran) {
                            error = strictErrorText(options.timeoutMs);
                        } else if (!options.handler.empty()) {
                            // The module body has to run first, since it is what defines the
                            // handler. With handler "run", the code must contain something like
                            // "def run(args, ostrel)".
                            PyObject* handler = PyDict_GetItemString(globals.get(), options.handler.c_str());
                            if (!handler || !PyCallable_Check(handler)) {
                                error = "RuntimeError: the handler must define " + options.handler + "(args, ostrel)";
                            } else {
                                // This call happens after execSandboxed() has returned, so the
                                // strict tier must be set again around it.
                                SandboxTierScope tier(SandboxTier::Strict);
                                // The handler gets the same dict that the module body saw as
                                // params, including changes made there. None stands in for the
                                // facade when there is none.
                                PyRef value(PyObject_CallFunctionObjArgs(handler, params.get(),
                                                                         facade ? facade.get() : Py_None, nullptr));
                                if (!value) error = strictErrorText(options.timeoutMs);
                                else PyDict_SetItemString(globals.get(), "result", value.get());
                            }
                        }
                        if (error.empty()) {
                            if (PyObject* value = PyDict_GetItemString(globals.get(), "result")) {
                                if (auto text = dumpsJson(value, SandboxTier::Strict)) {
                                    resultJson = *text;
                                    ok = true;
                                } else {
                                    // Serialization can also be interrupted by the time limit, so
                                    // it uses the same text helper as the run.
                                    error = strictErrorText(options.timeoutMs);
                                }
                            } else {
                                error = "script did not set module-level 'result'";
                            }
                        }
                    }
                    PyDict_Clear(globals.get());
                }
                // Done before the completion is called, so a facade function that outlives the run
                // answers UNAVAILABLE instead of reaching the native callback.
                if (facadeState) facadeState->alive = false;
            }
            noteMemoryCeiling(memory, "A strict script");
            if (!ok) spdlog::warn("[ScriptEngine] Strict script failed: {}", platform::sanitizedForLog(error));
            complete(done, resultJson, ok, error);
        },
        caller);
    if (!posted) complete(done, "null", false, kScriptEngineBusyText);
}

// Parses or compiles the code without executing it, and reports the position and message of the
// first error.
void ScriptEngine::checkSyntax(const std::string& code, SyntaxMode mode,
                               std::function<void(const SyntaxResult&)> completion) {
    auto self = impl_;
    if (!self->admits()) {
        // unavailable = true tells "could not be checked" apart from "has a syntax error"; ok is
        // false in both cases.
        if (completion) completion(SyntaxResult{false, true, self->refusalText(), 0, 0});
        return;
    }
    self->postEngineWork([self, code, mode, completion = std::move(completion)] {
        SyntaxResult result;
        {
            GilScope gil;
            PyRef compiled;
            // A function body may contain "return 1" at top level. ast.parse only builds the tree
            // and accepts that, while a full compile rejects it as 'return' outside function,
            // which is right for modules.
            if (mode == SyntaxMode::FunctionBody) {
                PyRef ast(PyImport_ImportModule("ast"));
                if (ast) compiled = PyRef(PyObject_CallMethod(ast.get(), "parse", "s#ss", code.data(),
                                                              static_cast<Py_ssize_t>(code.size()), "<script>", "exec"));
            } else {
                compiled = PyRef(Py_CompileString(code.c_str(), "<script>", Py_file_input));
            }
            if (compiled) {
                result.ok = true;
            } else {
                // Takes ownership of the exception and clears the error indicator, so the
                // attribute lookups below start without a pending error.
                PyRef raised(PyErr_GetRaisedException());
                auto intAttr = [&](const char* name) {
                    PyRef v(PyObject_GetAttrString(raised.get(), name));
                    if (!v || !PyLong_Check(v.get())) {
                        PyErr_Clear();
                        return 0;
                    }
                    return static_cast<std::int32_t>(PyLong_AsLong(v.get()));
                };
                result.line = intAttr("lineno");
                result.offset = intAttr("offset");
                std::string text;
                // msg is the bare message; str() of a SyntaxError would append the file name and
                // line, which the result carries separately. Other exceptions usually have no msg
                // and fall back to str().
                PyRef msg(PyObject_GetAttrString(raised.get(), "msg"));
                if (msg && PyUnicode_Check(msg.get())) text = pyText(msg.get());
                else {
                    PyErr_Clear();
                    PyRef str(PyObject_Str(raised.get()));
                    text = str ? pyText(str.get()) : std::string();
                    PyErr_Clear();
                }
                PyRef typeName(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), "__name__"));
                const std::string name = typeName ? pyText(typeName.get()) : std::string();
                PyErr_Clear();
                result.message = name.empty() ? text : name + ": " + text;
            }
        }
        if (completion) completion(result);
    });
}

// Compiles the code through the sandbox runtime's compile_source in strict mode, the tier
// evaluateStrict() uses, and does not execute it.
void ScriptEngine::checkStrict(const std::string& code, EventCompletion completion) {
    auto self = impl_;
    if (!self->admits()) {
        if (completion) completion(false, self->refusalText());
        return;
    }
    self->postEngineWork([self, code, completion = std::move(completion)] {
        bool ok = false;
        std::string error;
        {
            GilScope gil;
            PyObject* runtime = self->loadSandboxRuntime();
            PyObject* fn = runtime ? PyDict_GetItemString(runtime, "compile_source") : nullptr;
            PyRef compiled;
            // Raising a Python error here lets a missing runtime and rejected code share the
            // formatting below.
            if (!fn) PyErr_SetString(PyExc_RuntimeError, "script sandbox unavailable");
            else compiled = PyRef(PyObject_CallFunction(fn, "sss", code.c_str(), "<strict>", "strict"));
            if (compiled) ok = true;
            else {
                error = formatPythonError();
                if (error.empty()) error = "Script error";
            }
        }
        if (completion) completion(ok, error);
    });
}

// Runs the introspection script above against the live module and completes with its JSON, or with
// "{}" and an error text.
void ScriptEngine::describeApi(ResultCompletion completion) {
    auto self = impl_;
    if (!self->admits()) {
        if (completion) completion("{}", false, self->refusalText());
        return;
    }
    self->postEngineWork([self, completion = std::move(completion)] {
        std::string resultJson = "{}";
        bool ok = false;
        std::string error;
        {
            GilScope gil;
            PyRef globals(PyDict_New());
            if (globals) {
                self->installBuiltins(globals.get(), TierRequest::Project);
                PyRef module(PyImport_ImportModule("ostrel"));
                // The import is required here, unlike in the script runs, because the module is
                // the very thing being listed.
                if (!module) {
                    PyErr_Clear();
                    error = "the ostrel module could not be imported";
                } else {
                    PyDict_SetItemString(globals.get(), "ostrel", module.get());
                    // The introspection is gateway code: it runs without the script checks.
                    SandboxTierScope tier(SandboxTier::None);
                    // One dict serves as both globals and locals. With separate dicts _walk would
                    // be stored in the locals, and its recursive call, which looks in the globals,
                    // would not find it.
                    PyRef ran(PyRun_String(kIntrospection, Py_file_input, globals.get(), globals.get()));
                    if (!ran) {
                        error = formatPythonError();
                        spdlog::error("[ScriptEngine] API introspection failed: {}", platform::sanitizedForLog(error));
                    } else if (PyObject* text = PyDict_GetItemString(globals.get(), "_result")) {
                        if (PyUnicode_Check(text)) {
                            // Copies the text while globals still owns the string; the dict is
                            // cleared right after.
                            resultJson = pyText(text);
                            ok = true;
                        } else {
                            error = formatPythonError();
                        }
                    } else {
                        error = "introspection produced no result";
                    }
                }
                PyDict_Clear(globals.get());
            } else {
                PyErr_Clear();
            }
        }
        if (completion) completion(resultJson, ok, error);
    });
}

}  // namespace ostrel::scripting
