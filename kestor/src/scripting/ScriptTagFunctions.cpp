/*
 * Gives Python scripts their tag reads and writes. Both functions start with the GIL held, convert
 * between Python and C++ values under it, and release it around the calls into the tag store and
 * the write pipeline. The services come from scriptApiState() at each call, and the identity a run
 * acts for comes from the thread's caller context. A read answers None for a missing or Bad tag,
 * while a write raises unless the pipeline answers 200, so a script that carries on after
 * write_tag knows its write was accepted.
 */
#include <nanobind/stl/string.h>

#include <limits>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "core/StoredCopyWait.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "platform/LogText.h"
#include "scripting/ScriptApiState.h"
#include "scripting/ScriptConversions.h"
#include "scripting/ScriptHistoryFunctions.h"
#include "scripting/ScriptModuleSupport.h"
#include "security/AuditLogger.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagWritePipeline.h"

namespace ostrel::scripting {

namespace {

// Kind 0 is handled as the gateway's own run throughout this code, so its anonymous flag does not
// count.
bool anonymousClient(const ScriptCaller& caller) { return caller.kind != 0 && caller.anonymous; }

nb::object readTag(const std::string& path) {
    core::TagManager* tags = scriptApiState().tagManager.load();
    if (!tags) {
        spdlog::error("[Script] ostrel.read_tag: TagManager not initialized.");
        return nb::none();
    }
    // Refused before the store is asked, and with an exception rather than None, so a script can
    // tell a refusal from a missing tag.
    if (anonymousClient(currentScriptCaller()) && !api::isTagPublicRead(path)) {
        spdlog::warn("[ScriptEngine] ostrel.read_tag('{}') refused: not readable without signing in",
                     api::sanitizedForLog(path));
        throw std::runtime_error("[ostrel.read_tag] refused for '" + path + "': this tag is not readable without signing in");
    }
    std::optional<core::TagSample> sample;
    {
        // Other Python threads can run while the store is read. No Python object may be touched in
        // this block; the conversion below waits until the GIL is held again.
        nb::gil_scoped_release release;
        sample = tags->readTag(path);
    }
    if (!sample) {
        spdlog::warn("[ScriptEngine] read_tag('{}') — tag not found", api::sanitizedForLog(path));
        return nb::none();
    }
    if (sample->quality == core::TagQuality::Bad) return nb::none();
    PyObject* value = tagValueToPython(sample->value);
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

// Every script thread's writes share one wait: once a copy is late, the next ones are not
// waited for until the store answers it.
core::StoredCopyWait& storedCopies() {
    // Never destroyed: a wedged script thread may still be in it at exit.
    static auto* waits = new core::StoredCopyWait;
    return *waits;
}


void writeTag(const std::string& path, nb::handle value) {
    core::TagManager* tags = scriptApiState().tagManager.load();
    if (!tags) throw std::runtime_error("[ostrel.write_tag] TagManager not initialized");
    if (core::isSystemTagPath(path)) {
        spdlog::warn("[Script] ostrel.write_tag refused: '{}' is a read-only SYSTEM tag.", api::sanitizedForLog(path));
        throw std::runtime_error("[ostrel.write_tag] '" + path + "' is a read-only SYSTEM tag and cannot be written");
    }
    core::TagValue tagValue;
    PyObject* v = value.ptr();
    // bool is tested before int because Python's bool is a subclass of int: in the other order
    // True would be written as the integer 1.
    if (PyBool_Check(v)) {
        tagValue = v == Py_True;
    } else if (PyLong_Check(v)) {
        int overflow = 0;
        // Two limits apply: 2**70 does not fit long long and sets overflow, while 2147483648 fits
        // it but is one above the 32-bit maximum. A plain -1 passes, because no Python error is
        // set with it.
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow != 0 || n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            throw std::invalid_argument("[ostrel.write_tag] the integer for '" + path +
                                        "' does not fit in 32 bits; nothing was written");
        tagValue = static_cast<std::int32_t>(n);
    } else if (PyFloat_Check(v)) {
        tagValue = PyFloat_AsDouble(v);
    } else if (PyUnicode_Check(v)) {
        Py_ssize_t size = 0;
        // The buffer belongs to the str object, so it is copied while the GIL is held. Copying by
        // size keeps embedded NUL characters; a string with a lone surrogate has no UTF-8 form and
        // ends in the Python error.
        const char* data = PyUnicode_AsUTF8AndSize(v, &size);
        if (!data) throw nb::python_error();
        tagValue = std::string(data, static_cast<std::size_t>(size));
    } else {
        spdlog::error("[Script] ostrel.write_tag failed for '{}': unsupported type. Expected bool, int, float, or str.",
                      api::sanitizedForLog(path));
        throw std::runtime_error("[ostrel.write_tag] unsupported value type for '" + path +
                                 "'. Expected bool, int, float, or str.");
    }

    const ScriptCaller caller = currentScriptCaller();
    const bool client = caller.kind != 0;
    api::TagWriteRequest request;
    request.path = core::normalizeTagPath(path);
    request.value = std::move(tagValue);
    request.claims.username = caller.user;
    request.claims.role = caller.role;
    // Policy, capability check and audit go together: all on for a client's run, all off for the
    // gateway's own.
    request.enforcePolicy = client;
    request.anonymous = client && caller.anonymous;
    request.checkCapability = client;
    // A write made for a client is recorded under that client; the gateway's own are not.
    request.audit = client;
    // currentRunWake() reads a thread-local, so it is called here, on the run's own thread, and
    // its result is kept in the lambda.
    request.waitStored = [shown = "[ScriptEngine] ostrel.write_tag('" + api::sanitizedForLog(path) + "')",
                          wake = currentRunWake()](const api::TagWriteRequest::StoredCopyWatch& watch,
                                                   const api::TagWriteRequest::FailureRow& failureRow) {
        return security::storedCopyWithin(storedCopies(), watch, failureRow, scriptApiState().lateAudits.load(), shown,
                                          wake);
    };
    security::AuditLogger* audit = scriptApiState().auditLogger.load();
    const api::TagWriteServices services{tags, scriptApiState().verifier.load(), audit, scriptApiState().tagGroups.load()};
    api::WriteOutcome outcome;
    {
        // The pipeline may wait for the store, and holding the GIL meanwhile would stop the other
        // script threads. The request holds only C++ values by now.
        nb::gil_scoped_release release;
        outcome = api::executeTagWrite(services, request);
    }
    if (outcome.status == 200) return;
    // The pipeline records a client's throttled write itself.
    if (outcome.status == 429 && audit && !client) {
        nb::gil_scoped_release release;
        audit->log(caller.user, caller.role, "TAG_WRITE_THROTTLED", path, "failure", "");
    }
    if (outcome.code == "SIGNATURE_REQUIRED") {
        spdlog::warn("[ScriptEngine] ostrel.write_tag('{}') refused: tag requires an electronic signature",
                     api::sanitizedForLog(path));
        throw std::runtime_error("[ostrel.write_tag] refused for '" + path +
                                 "': this tag requires an electronic signature, which a script cannot give. Use the "
                                 "e-signature flow (POST /api/audit/sign-and-execute).");
    }
    spdlog::warn("[ScriptEngine] ostrel.write_tag('{}') refused: {}", api::sanitizedForLog(path), outcome.message);
    throw std::runtime_error("[ostrel.write_tag] refused for '" + path + "': " + outcome.message);
}

}  // namespace

void defineTagFunctions(nb::module_& m) {
    m.def("read_tag", &readTag, nb::arg("path"),
          "Read the current value of a tag. Returns None if missing or Bad quality.");
    m.def("write_tag", &writeTag, nb::arg("path"), nb::arg("value"),
          "Write a value to a tag. value must be bool, int, float, or str. Subject to the per-tag write-rate cap "
          "(raises on breach).");
    defineHistoryFunctions(m);
}

}  // namespace ostrel::scripting
