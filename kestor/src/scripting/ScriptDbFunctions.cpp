/*
 * Gives Python scripts their database calls: raw SQL through `ostrel.db` and stored queries
 * through `ostrel.queries`. The raw calls first check who the script runs for, then fetch the
 * historian from the shared script API state and hand over to the `dbRun...` functions. Writes
 * must also pass a configuration switch, and are logged before they run. A refusal is thrown as
 * std::runtime_error, which nanobind raises in the script as RuntimeError.
 */
#include <nanobind/stl/string.h>

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "scripting/ScriptApiState.h"
#include "scripting/ScriptDbAccess.h"
#include "scripting/ScriptModuleSupport.h"
#include "security/AuditLogger.h"

namespace ostrel::scripting {

namespace {

// Database access follows the caller: nothing for a client that has not signed
// in, the role's capability for a signed-in one.
void requireDbCaller(const char* functionName, api::Capability capability, const char* capabilityName) {
    const ScriptCaller caller = currentScriptCaller();
    // Kind 0 is the engine's own work, such as timer runs; it has no client role to test, so it
    // passes here.
    if (caller.kind == 0) return;
    if (caller.anonymous)
        throw std::runtime_error(std::string("[ostrel.") + functionName +
                                 "] refused: database access needs a signed-in caller");
    requireScriptCapability(capability, functionName, capabilityName);
}

nb::list runQuery(const std::string& sql, const std::string& connection, nb::handle params) {
    requireDbCaller("db.run_query", api::Capability::HistoryRead, "HistoryRead");
    // Loaded once, so the null test and the call below see the same pointer even if the historian
    // is replaced meanwhile.
    historian::Historian* historian = scriptApiState().historian.load();
    if (!historian) throw std::runtime_error("[ostrel.db] Historian not initialized");
    return dbRunQuery(*historian, sql, connection, params);
}

std::int64_t runNonQuery(const std::string& sql, const std::string& connection, nb::handle params) {
    // Tested before the caller, so with the switch off even the engine's own scripts are refused.
    // It is read on each call, so a change applies from the next one.
    if (!scriptApiState().allowRawNonQuery.load())
        throw std::runtime_error(
            "[ostrel.db.run_non_query] disabled — set scripting.allowRawNonQuery=true on Kestor to permit database "
            "writes from scripts");
    requireDbCaller("db.run_non_query", api::Capability::TagWrite, "TagWrite");
    historian::Historian* historian = scriptApiState().historian.load();
    if (!historian) throw std::runtime_error("[ostrel.db] Historian not initialized");
    if (security::AuditLogger* audit = scriptApiState().auditLogger.load()) {
        // Recorded under the client a run was made for, not under "script".
        const ScriptCaller caller = currentScriptCaller();
        const std::string user = caller.kind != 0 ? caller.user : "script";
        const std::string role = caller.kind != 0 ? caller.role : "script";
        // Other Python threads may run while the entry is written. Only C++ strings are used in
        // this scope; the GIL is back before `params`, a Python object, is passed on.
        nb::gil_scoped_release release;
        // Logged as an attempt ahead of the statement, so one that then fails still leaves its
        // entry; a call refused above leaves none.
        audit->log(user, role, "SCRIPT_DB_NONQUERY", connection + ": " + sql, "attempt", "");
    }
    spdlog::warn("[Script] db.run_non_query on '{}': {}", api::sanitizedForLog(connection), api::sanitizedForLog(sql));
    return dbRunNonQuery(*historian, sql, connection, params);
}

nb::object executeNamedQuery(const std::string& name, nb::handle params) { return dbExecuteNamedQuery(name, params); }

}  // namespace

void defineDbFunctions(nb::module_& m) {
    using namespace nb::literals;
    nb::module_ db = m.def_submodule("db", "Named database connection queries (ADR-040)");
    // The `_a` names are the keywords scripts can pass, so renaming one breaks their calls.
    db.def("run_query", &runQuery, "sql"_a, "connection_name"_a, "params"_a = nb::none(),
           "Execute a SELECT on a named connection. Pass params={...} for typed, parameterized binding (recommended "
           "over string-built SQL). Returns list of dicts. Raises RuntimeError if the connection is unavailable.");
    db.def("run_non_query", &runNonQuery, "sql"_a, "connection_name"_a, "params"_a = nb::none(),
           "Execute INSERT/UPDATE/DELETE on a named connection. Disabled unless the kestor sets "
           "scripting.allowRawNonQuery=true. Pass params={...} for typed binding. Every invocation is audited. Returns "
           "affected row count.");
    nb::module_ queries = m.def_submodule("queries", "Project named queries (stored SELECTs with typed parameters)");
    queries.def("execute", &executeNamedQuery, "name"_a, "params"_a = nb::none(),
                "Execute a stored named query by name with a dict of parameters (or None). SELECT queries return a "
                "list of row dicts; update-type queries return the affected row count. Runs against the query's "
                "configured connection.");
}

}  // namespace ostrel::scripting
