#include "scripting/OstrelModule.h"

#include <nanobind/stl/string.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "scripting/ScriptApiState.h"
#include "scripting/ScriptEngineImpl.h"
#include "scripting/ScriptModuleSupport.h"

namespace ostrel::scripting {

namespace {

bool g_registered = false;

const char* const kAiErrorSource = R"PY(
class AiError(RuntimeError):
    """Raised by ostrel.ai calls. .code is one of DISABLED, BUDGET, RATE, TIMEOUT, PROVIDER,
INVALID, UNAVAILABLE (CONTEXT only off a script run); .message is the reason in words."""
    def __init__(self, code, message):
        super().__init__("[" + str(code) + "] " + str(message))
        self.code = code
        self.message = message
)PY";

const char* const kNetSource = R"PY(
import json as _json
class HttpError(RuntimeError):
    """Raised by ostrel.net calls. .code is one of DISABLED, INVALID, BLOCKED, SECRET, TOO_LARGE, TIMEOUT, TLS,
NETWORK, TOO_MANY_REDIRECTS, BUSY, STOPPING (or HTTP_<status> from raise_for_status); CONTEXT only off a
script run (a strict-sandbox run, or a thread the script started). .message is the reason."""
    def __init__(self, code, message):
        super().__init__("[" + str(code) + "] " + str(message))
        self.code = code
        self.message = message

class HttpResponse:
    """The answer to a ostrel.net call: .status, .ok, .is_client_error, .is_server_error, .headers (dict,
lower-case names), .content (bytes), .text (str), .json(), .redirects, .elapsed_ms."""
    __slots__ = ("status", "headers", "content", "redirects", "elapsed_ms")
    def __init__(self, status, headers, content, redirects, elapsed_ms):
        self.status = status
        self.headers = headers
        self.content = content
        self.redirects = redirects
        self.elapsed_ms = elapsed_ms
    @property
    def ok(self):
        return 200 <= self.status < 300
    @property
    def is_client_error(self):
        return 400 <= self.status < 500
    @property
    def is_server_error(self):
        return 500 <= self.status < 600
    @property
    def text(self):
        return self.content.decode("utf-8", "replace")
    def json(self):
        return _json.loads(self.content)
    def raise_for_status(self):
        if self.status >= 400:
            raise HttpError("HTTP_" + str(self.status), "the server answered HTTP " + str(self.status))
        return None
    def __repr__(self):
        return "<HttpResponse " + str(self.status) + ">"
)PY";

const char* const kMailErrorSource = R"PY(
class MailError(RuntimeError):
    """Raised by ostrel.mail.send. .code is one of DISABLED, NOT_CONFIGURED, INVALID, SEND_FAILED, BUSY (CONTEXT
only off a script run); .message is the reason."""
    def __init__(self, code, message):
        super().__init__("[" + str(code) + "] " + str(message))
        self.code = code
        self.message = message
)PY";

// Runs a class source in a fresh namespace and copies the listed names into the submodule.
void runClassSource(nb::module_& sub, const char* source, const char* name, std::initializer_list<const char*> names) {
    nb::dict ns;
    ns["__builtins__"] = nb::steal(PyDict_Copy(PyEval_GetBuiltins()));
    ns["__name__"] = nb::str(name);
    PyObject* result = PyRun_String(source, Py_file_input, ns.ptr(), ns.ptr());
    if (!result) throw nb::python_error();
    Py_DECREF(result);
    for (const char* item : names)
        if (ns.contains(item)) sub.attr(item) = ns[item];
}

// time.sleep for scripts: it wakes when the watchdog interrupts the run.
void interruptibleSleep(nb::handle seconds) {
    double value = 0;
    if (PyFloat_Check(seconds.ptr()) || PyLong_Check(seconds.ptr())) {
        value = PyFloat_AsDouble(seconds.ptr());
        if (value == -1.0 && PyErr_Occurred()) throw nb::python_error();
    } else {
        throw nb::type_error(("'" + typeName(seconds) + "' object cannot be interpreted as an integer or float").c_str());
    }
    if (std::isnan(value)) throw std::invalid_argument("Invalid value NaN (not a number)");
    if (value < 0) throw std::invalid_argument("sleep length must be non-negative");
    const auto wake = currentRunWake();
    nb::gil_scoped_release release;
    const auto duration = std::chrono::duration<double>(std::min(value, 1e9));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
    if (!wake) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    std::unique_lock lock(wake->mutex);
    wake->cv.wait_until(lock, deadline, [&] { return wake->interrupted; });
}

struct CustomNamespace {};
struct ScriptProxy {
    std::string script;
};

void defineCustom(nb::module_& m) {
    nb::class_<ScriptProxy>(m, "_ScriptProxy")
        .def("__getattr__", [](const ScriptProxy& proxy, const std::string& name) -> nb::object {
            if (!moduleScriptEngine()) throw std::runtime_error("[ostrel.custom] ScriptEngine not initialized");
            const std::string script = proxy.script;
            return nb::cpp_function([script, name](nb::args args, nb::kwargs kwargs) -> nb::object {
                auto engine = moduleScriptEngine();
                if (!engine) throw std::runtime_error("[ostrel.custom] ScriptEngine not initialized");
                PyObject* result = engine->callProjectFunction(script, name, args.ptr(),
                                                               kwargs.size() ? kwargs.ptr() : nullptr);
                if (!result) throw nb::python_error();
                return nb::steal(result);
            });
        });
    nb::class_<CustomNamespace>(m, "_CustomNamespace")
        .def(nb::init<>())
        .def("__getattr__", [](const CustomNamespace&, const std::string& name) { return ScriptProxy{name}; });
    m.attr("custom") = nb::cast(CustomNamespace{});
}

void defineOstrelModule(nb::module_& m) {
    m.doc() = "Ostrel kestor scripting API";
    defineTagFunctions(m);
    defineAlarmFunctions(m);
    m.def("log_info", [](const std::string& msg) { spdlog::info("[Script] {}", msg); }, nb::arg("msg"));
    m.def("log_warning", [](const std::string& msg) { spdlog::warn("[Script] {}", msg); }, nb::arg("msg"));
    m.def("log_error", [](const std::string& msg) { spdlog::error("[Script] {}", msg); }, nb::arg("msg"));
    defineDbFunctions(m);

    nb::module_ ai = m.def_submodule("ai", "Ostrel Ondira from a script (off until an administrator enables it)");
    runClassSource(ai, kAiErrorSource, "ostrel.ai", {"AiError"});
    defineAiFunctions(ai);

    nb::module_ net = m.def_submodule(
        "net",
        "Outbound HTTP from a script, through the gateway's guarded sender (destination rules and limits are set in "
        "Vestrin > Outbound HTTP)");
    runClassSource(net, kNetSource, "ostrel.net", {"HttpError", "HttpResponse"});
    defineNetFunctions(net);

    nb::module_ mail =
        m.def_submodule("mail", "E-mail from a script, through the gateway's mail server (Vestrin > Mail Server (SMTP))");
    runClassSource(mail, kMailErrorSource, "ostrel.mail", {"MailError"});
    defineMailFunctions(mail);

    defineCustom(m);
    m.def("_sleep", &interruptibleSleep, nb::arg("seconds"));
}

}  // namespace

}  // namespace ostrel::scripting

NB_MODULE(ostrel, m) {
    nanobind::set_leak_warnings(false);
    ostrel::scripting::defineOstrelModule(m);
}

namespace ostrel::scripting {

void registerOstrelModule(core::TagManager* tags, historian::Historian* historian) {
    ScriptApi::setTagManager(tags);
    ScriptApi::setHistorian(historian);
    if (g_registered) return;
    if (Py_IsInitialized()) {
        spdlog::critical(
            "[OstrelModule] registerModule() called after Py_Initialize() — 'ostrel' module will not be available to "
            "scripts. Call registerModule() before ScriptEngine::start().");
        return;
    }
    if (PyImport_AppendInittab("ostrel", &PyInit_ostrel) != 0) {
        spdlog::error("[OstrelModule] PyImport_AppendInittab failed.");
        return;
    }
    g_registered = true;
}

}  // namespace ostrel::scripting
