/*
 * Refuses host actions when Python raises audit events, with rules chosen by the calling thread's
 * sandbox tier. An event first meets the tier check and the protected-path test; the legacy tier
 * then uses a short prefix list, while standard and strict go through the import, open and os
 * rules and two refusal lists. Returning 0 lets the action go on, and -1 with a Python exception
 * set stops it. The hook is registered once for the whole process, so the tier is read again on
 * each event.
 */
#include "scripting/SandboxAuditHook.h"

#include <Python.h>

#include <fcntl.h>

#include <array>
#include <string_view>

#include "scripting/SandboxPolicy.h"
#include "scripting/ScriptThreadContext.h"

namespace ostrel::scripting {

namespace {

// Matched by prefix; the closing dot ends the module name, so "glob." covers "glob.glob" but not a
// name that merely starts with "glob".
constexpr std::array<std::string_view, 26> kRefusedPrefixes = {
    "socket.",   "subprocess.", "ctypes.",   "winreg.",  "msvcrt.",          "webbrowser.", "urllib.",
    "http.client.", "smtplib.", "ftplib.",   "imaplib.", "poplib.",          "telnetlib.",  "nntplib.",
    "sqlite3.",  "shutil.",     "tempfile.", "glob.",    "mmap.",            "resource.",   "fcntl.",
    "pty.",      "gc.",         "sys.monitoring.", "tarfile.", "zipfile."};
// Compared as whole names, because a prefix such as "sys." would refuse every event of that
// module.
constexpr std::array<std::string_view, 7> kRefusedNames = {
    "sys.settrace", "sys.setprofile", "sys.addaudithook", "sys._current_frames", "sys._current_exceptions",
    "code.__new__", "pickle.find_class"};

// The legacy tier has no attribute guard, so a library module's own os or socket is one step away:
// what its import blocklist stands for (processes, sockets, native calls, threads that run outside
// the tier) is refused at the action itself.
constexpr std::array<std::string_view, 12> kLegacyRefusedPrefixes = {
    "os.system", "os.exec",      "os.posix_spawn", "os.spawn", "os.fork", "os.startfile",
    "os.kill",   "subprocess.", "socket.",        "ctypes.",  "pty.",    "_thread.start_"};

constexpr long kWriteFlags = O_WRONLY | O_RDWR | O_APPEND | O_CREAT | O_TRUNC;

int refuseHost(const char* event) {
    PyErr_Format(PyExc_PermissionError, "host action '%s' is blocked by the Ostrel script sandbox", event);
    return -1;
}

// Text of a str or bytes argument; false for anything else.
bool argText(PyObject* object, std::string_view& out) {
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        // Text with lone surrogates has no UTF-8 form. The error is cleared because the caller
        // decides what an unreadable argument means.
        if (!data) {
            PyErr_Clear();
            return false;
        }
        out = std::string_view(data, static_cast<std::size_t>(size));
        return true;
    }
    if (PyBytes_Check(object)) {
        out = std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
        return true;
    }
    return false;
}

int sandboxAuditHook(const char* event, PyObject* args, void*) {
    const SandboxTier tier = currentSandboxTier();
    if (tier == SandboxTier::None) return 0;
    const std::string_view name(event);
    // A count of zero makes the later index checks fail instead of reading a non-tuple.
    const Py_ssize_t count = PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
    // The gateway's own files stay closed to every sandboxed tier, the legacy one too.
    if (name == "open" || name == "os.listdir" || name == "os.scandir") {
        std::string_view path;
        if (count >= 1 && argText(PyTuple_GET_ITEM(args, 0), path) && sandboxProtectedPath(path)) return refuseHost(event);
    }
    if (tier == SandboxTier::Legacy) {
        for (const auto prefix : kLegacyRefusedPrefixes)
            if (name.starts_with(prefix)) return refuseHost(event);
        return 0;
    }
    if (tier != SandboxTier::Standard && tier != SandboxTier::Strict) return 0;
    const SandboxPolicy* policy = currentSandboxPolicy();

    if (name == "import") {
        std::string_view module;
        if (!policy || count < 1 || !argText(PyTuple_GET_ITEM(args, 0), module)) return 0;
        const std::string full(module);
        const std::string top = full.substr(0, full.find('.'));
        bool refused = policy->transitiveTop.contains(top);
        // Tests each dotted prefix: for "a.b.c" the loop looks up "a", "a.b" and then the whole
        // name, where find returns npos and ends it.
        for (std::size_t dot = 0; !refused;) {
            dot = full.find('.', dot + 1);
            refused = policy->transitiveFull.contains(full.substr(0, dot));
            if (dot == std::string::npos) break;
        }
        if (!refused) return 0;
        PyErr_Format(PyExc_ImportError,
                     "import of '%s' is blocked by the Ostrel script sandbox (not importable while a script runs)",
                     full.c_str());
        return -1;
    }
    if (name == "open") {
        std::string_view path;
        // A path that is neither str nor bytes, such as a file descriptor number, is refused.
        if (!policy || count < 1 || !argText(PyTuple_GET_ITEM(args, 0), path)) return refuseHost(event);
        if (count >= 2) {
            std::string_view mode;
            // "rb" passes and "r+" does not. A mode that is not text is skipped, leaving the flags
            // to decide.
            if (argText(PyTuple_GET_ITEM(args, 1), mode) &&
                mode.find_first_of("+awx") != std::string_view::npos)
                return refuseHost(event);
        }
        if (count >= 3 && PyLong_Check(PyTuple_GET_ITEM(args, 2))) {
            const long flags = PyLong_AsLong(PyTuple_GET_ITEM(args, 2));
            // -1 is also a possible value, so only a pending error marks flags that do not fit a
            // long.
            if (flags == -1 && PyErr_Occurred()) {
                PyErr_Clear();
                return refuseHost(event);
            }
            if (flags & kWriteFlags) return refuseHost(event);
        }
        return policy->containsPath(path) ? 0 : refuseHost(event);
    }
    if (name.starts_with("os.")) {
        if (name == "os.listdir" || name == "os.scandir") {
            std::string_view path;
            if (policy && count >= 1 && argText(PyTuple_GET_ITEM(args, 0), path) && policy->containsPath(path))
                return 0;
        }
        return refuseHost(event);
    }
    for (const auto prefix : kRefusedPrefixes)
        if (name.starts_with(prefix)) return refuseHost(event);
    for (const auto refused : kRefusedNames)
        if (name == refused) return refuseHost(event);
    return 0;
}

}  // namespace

bool installSandboxAuditHook() {
    static bool installed = false;
    if (installed) return true;
    if (PySys_AddAuditHook(sandboxAuditHook, nullptr) != 0) {
        PyErr_Clear();
        return false;
    }
    // Set only after success, so a failed call can be tried again.
    installed = true;
    return true;
}

}  // namespace ostrel::scripting
