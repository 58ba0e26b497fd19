/*
 * Runs SQL for scripts, either given directly or looked up by name in the project file. Python
 * parameters become JSON values before the GIL is released, the database works without it, and
 * rows become a list of dicts once it is held again. Direct statements go through the historian's
 * connection registry; a named select on the default connection opens its SQLite file itself. A
 * named query also checks the caller's rights before it touches a database. Failures while running
 * are rethrown with the name of the script function in front, except Python errors, which pass
 * unchanged.
 */
#include "scripting/ScriptDbAccess.h"

#include <filesystem>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/NamedQueryIndex.h"
#include "historian/NamedQueryParameters.h"
#include "historian/QueryExecutor.h"
#include "scripting/ScriptApiState.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::scripting {

namespace {

using nlohmann::json;

// As the named-query route: at most this many rows of a select query.
constexpr std::uint64_t kNamedQueryRows = reporting::kDefaultQueryRows;

// Converts one parameter and needs the GIL. Types other than None, bool, int, float and str are
// bound as their `str()` text, so a Decimal or a datetime arrives as a string.
json toParamValue(nb::handle value) {
    PyObject* v = value.ptr();
    if (v == Py_None) return nullptr;
    // Must come before the int test, since True is also an int in Python and would be bound as 1.
    if (PyBool_Check(v)) return v == Py_True;
    if (PyLong_Check(v)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        // 2**63 is one too large for a signed 64-bit value and is refused here instead of being
        // cut short.
        if (overflow != 0) throw std::runtime_error("an integer parameter does not fit in 64 bits");
        // -1 is both a valid value and the error signal, so the Python error flag decides which it
        // is.
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        return static_cast<std::int64_t>(n);
    }
    if (PyFloat_Check(v)) return PyFloat_AsDouble(v);
    if (PyUnicode_Check(v)) return nb::cast<std::string>(value);
    return nb::cast<std::string>(nb::str(value));
}

historian::QueryParams toParams(nb::handle params) {
    if (!PyDict_Check(params.ptr())) throw std::runtime_error("params must be a dict or None");
    historian::QueryParams out;
    // Keys are turned into text, so 1 and "1" name the same parameter and the later one in the
    // dict wins.
    for (auto [key, value] : nb::borrow<nb::dict>(params)) out[nb::cast<std::string>(nb::str(key))] = toParamValue(value);
    return out;
}

nb::object toPyValue(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return nb::none();
    case json::value_t::boolean: return nb::bool_(value.get<bool>());
    case json::value_t::number_integer: return nb::int_(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return nb::int_(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    case json::value_t::number_float: return nb::float_(value.get<double>());
    case json::value_t::string: {
        // The length is passed along so that text with an embedded zero byte is not cut.
        const auto& text = value.get_ref<const std::string&>();
        return nb::str(text.c_str(), text.size());
    }
    default: {
        // Arrays and objects reach the script as compact JSON text, not as lists or dicts; invalid
        // UTF-8 is replaced so that `dump` does not throw.
        const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
        return nb::str(text.c_str(), text.size());
    }
    }
}

// Serves both row types: columns held as `std::string` become str without conversion, and others
// go through `toPyValue`, which keeps numbers, booleans and None.
template <typename Row>
nb::list rowsToList(const std::vector<Row>& rows) {
    nb::list out;
    for (const auto& row : rows) {
        nb::dict d;
        for (const auto& [column, value] : row) {
            if constexpr (std::is_same_v<typename Row::mapped_type, std::string>) d[column.c_str()] = nb::str(value.c_str(), value.size());
            else d[column.c_str()] = toPyValue(value);
        }
        out.append(d);
    }
    return out;
}

historian::DatabaseConnectionRegistry& registryOf(historian::Historian& historian) {
    auto* registry = historian.registry();
    if (!registry) throw std::runtime_error("[ostrel.db] Registry not available");
    return *registry;
}

// Returns a copy, so the lock is not held while a query runs and a later change of context does
// not affect it.
std::optional<NamedQueryContext> namedQueryContext() {
    auto& state = scriptApiState();
    std::lock_guard lock(state.contextMutex);
    return state.namedQueries;
}

// The fallback covers a missing key only; a key that is present but not a string makes `get`
// throw.
std::string text(const json& object, const char* key, const char* fallback) {
    if (!object.contains(key)) return fallback;
    return object.at(key).get<std::string>();
}

}  // namespace

nb::list dbRunQuery(historian::Historian& historian, const std::string& sql, const std::string& connection,
                    nb::handle params) {
    auto& registry = registryOf(historian);
    try {
        // Held as a named query is: one row past the cap is enough to know the result is cut.
        const std::string capped = reporting::QueryExecutor::applyLimit(
            sql, kNamedQueryRows + 1, registry.backendTypeOf(connection) == "PostgreSQL");
        // Without params the rows come back as `TextRow`, with them as `JsonRow`, so the choice of
        // branch also decides how the values are converted.
        if (params.is_none()) {
            std::vector<historian::TextRow> rows;
            {
                nb::gil_scoped_release release;
                rows = registry.runQueryBounded(connection, capped, reporting::kDefaultQueryBytes);
            }
            // The registry may return the one extra row asked for above; it is dropped here so the
            // script gets at most `kNamedQueryRows`.
            if (rows.size() > kNamedQueryRows) rows.resize(kNamedQueryRows);
            return rowsToList(rows);
        }
        // Done before the release below, because reading the dict needs the GIL.
        const historian::QueryParams bound = toParams(params);
        std::vector<historian::JsonRow> rows;
        {
            nb::gil_scoped_release release;
            rows = registry.runQueryBounded(connection, capped, bound, reporting::kDefaultQueryBytes);
        }
        if (rows.size() > kNamedQueryRows) rows.resize(kNamedQueryRows);
        return rowsToList(rows);
    } catch (const nb::python_error&) {
        // `nb::python_error` is itself a `std::exception`, so it must be caught first or the
        // script would lose its original exception type.
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("[ostrel.db.run_query] ") + e.what());
    }
}

std::int64_t dbRunNonQuery(historian::Historian& historian, const std::string& sql, const std::string& connection,
                           nb::handle params) {
    auto& registry = registryOf(historian);
    try {
        if (params.is_none()) {
            // Leaving the scope, by return or by exception, takes the GIL back, so the handlers
            // below and the code that raises the error run with it.
            nb::gil_scoped_release release;
            return registry.runNonQuery(connection, sql);
        }
        const historian::QueryParams bound = toParams(params);
        nb::gil_scoped_release release;
        return registry.runNonQuery(connection, sql, bound);
    } catch (const nb::python_error&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("[ostrel.db.run_non_query] ") + e.what());
    }
}

// Finds the query, checks the caller, then takes one of three routes: an update through the
// registry, a select on the default SQLite file, or a select on a named connection.
nb::object dbExecuteNamedQuery(const std::string& name, nb::handle params) {
    const auto context = namedQueryContext();
    if (!context || context->projectFile.empty())
        throw std::runtime_error("[ostrel.queries.execute] named-query context not configured");
    // Stays an empty object when params is None, so the parameter parser gets an object either
    // way.
    json supplied = json::object();
    if (!params.is_none()) {
        if (!PyDict_Check(params.ptr())) throw std::runtime_error("[ostrel.queries.execute] params must be a dict or None");
        for (auto [key, value] : nb::borrow<nb::dict>(params))
            supplied[nb::cast<std::string>(nb::str(key))] = toParamValue(value);
    }
    std::error_code ec;
    // With `ec` passed in, a path that cannot be examined counts as absent instead of throwing a
    // filesystem error.
    if (!std::filesystem::exists(context->projectFile, ec))
        throw std::runtime_error("[ostrel.queries.execute] cannot open project config");
    std::optional<json> query;
    {
        nb::gil_scoped_release release;
        query = core::NamedQueryIndex::forConfigFile(context->projectFile)->findByName(name);
    }
    if (!query) throw std::runtime_error("[ostrel.queries.execute] named query not found: " + name);
    // A definition that leaves these out is a select on "default"; the SQL has no usable fallback
    // and is refused when empty.
    const std::string database = text(*query, "database", "default");
    const std::string sql = text(*query, "sql", "");
    const std::string queryType = text(*query, "queryType", "select");
    if (sql.empty()) throw std::runtime_error("[ostrel.queries.execute] named query has no SQL");

    const ScriptCaller caller = currentScriptCaller();
    // Kind 0 skips the check. The test for "update" is the same as the one that picks the route
    // below, so the right checked matches the work done.
    if (caller.kind != 0) requireNamedQueryCaller(caller, queryType == "update");
    try {
        const auto values = api::named_query_detail::parseQueryParameters(*query, supplied);
        historian::Historian* historian = scriptApiState().historian.load();
        auto* registry = historian ? historian->registry() : nullptr;
        if (queryType == "update") {
            if (!registry) throw std::runtime_error("historian registry not available");
            nb::gil_scoped_release release;
            return nb::int_(registry->runNonQuery(database, sql, historian::QueryParams(values.begin(), values.end())));
        }
        // This route needs no registry, so default selects work even when no historian is set.
        if (database == "default" || database.empty()) {
            const std::string& path = context->defaultDatabase;
            if (path.empty() || !std::filesystem::exists(path, ec))
                throw std::runtime_error("no SQLite database configured for the default connection");
            std::vector<json> rows;
            {
                nb::gil_scoped_release release;
                // Opened read-only, so a query stored as a select cannot change the file. The
                // connection lasts for this block and is closed before the rows are converted.
                SQLite::Database db(path, SQLite::OPEN_READONLY);
                reporting::NamedQueryRequest request;
                request.sql = sql;
                request.parameters = values;
                // The executor is given the cap itself, so there is no extra row to trim on this
                // route.
                request.maxRows = kNamedQueryRows;
                rows = reporting::QueryExecutor::execute(db, request);
            }
            nb::list out;
            for (const auto& row : rows) {
                nb::dict d;
                for (auto it = row.begin(); it != row.end(); ++it) d[it.key().c_str()] = toPyValue(it.value());
                out.append(d);
            }
            return out;
        }
        // Checked this late because the default route above does without a registry.
        if (!registry) throw std::runtime_error("historian registry not available");
        std::vector<historian::JsonRow> rows;
        {
            nb::gil_scoped_release release;
            // One row past the cap is enough to know the result is cut.
            rows = registry->runQueryBounded(database,
                                             reporting::QueryExecutor::applyLimit(
                                                 sql, kNamedQueryRows + 1, registry->backendTypeOf(database) == "PostgreSQL"),
                                             historian::QueryParams(values.begin(), values.end()),
                                             reporting::kDefaultQueryBytes);
        }
        if (rows.size() > kNamedQueryRows) rows.resize(kNamedQueryRows);
        return rowsToList(rows);
    } catch (const nb::python_error&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("[ostrel.queries.execute] ") + e.what());
    }
}

void requireNamedQueryCaller(const ScriptCaller& caller, bool update) {
    // The named-query route's rule: a client without a sign-in may run select
    // queries only while tags are open by default; updates need TagWrite.
    if (caller.anonymous) {
        if (update || !api::tagAccessDefaultOpen())
            throw std::runtime_error("[ostrel.queries.execute] refused: this named query needs a signed-in caller");
        // An anonymous select is finished here; the capability checks below are for signed-in
        // callers.
        return;
    }
    // A signed-in caller needs TagWrite for an update and HistoryRead for anything else; holding
    // one does not stand in for the other here.
    if (update) requireScriptCapability(api::Capability::TagWrite, "queries.execute", "TagWrite");
    else requireScriptCapability(api::Capability::HistoryRead, "queries.execute", "HistoryRead");
}

}  // namespace ostrel::scripting
