#include "scripting/ScriptDbAccess.h"

#include <stdexcept>

namespace ostrel::scripting {

nb::list dbRunQuery(historian::Historian&, const std::string&, const std::string&, nb::handle) {
    throw std::runtime_error("[ostrel.db] Registry not available");
}

std::int64_t dbRunNonQuery(historian::Historian&, const std::string&, const std::string&, nb::handle) {
    throw std::runtime_error("[ostrel.db] Registry not available");
}

nb::object dbExecuteNamedQuery(const std::string&, nb::handle) {
    throw std::runtime_error("[ostrel.queries.execute] named-query context not configured");
}

void requireNamedQueryCaller(const ScriptCaller& caller) {
    if (caller.anonymous)
        throw std::runtime_error("[ostrel.queries.execute] refused: named queries need a signed-in caller");
    requireScriptCapability(api::Capability::HistoryRead, "queries.execute", "HistoryRead");
}

}  // namespace ostrel::scripting
