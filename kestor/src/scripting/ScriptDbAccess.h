#pragma once
// The historian's databases as the `ostrel.db` and `ostrel.queries` functions reach them.

#include "scripting/ScriptModuleSupport.h"

namespace ostrel::historian {
class Historian;
}

namespace ostrel::scripting {

nb::list dbRunQuery(historian::Historian& historian, const std::string& sql, const std::string& connection,
                    nb::handle params);
std::int64_t dbRunNonQuery(historian::Historian& historian, const std::string& sql, const std::string& connection,
                           nb::handle params);
nb::object dbExecuteNamedQuery(const std::string& name, nb::handle params);
// The named-query route's rule for a client caller; throws when refused.
void requireNamedQueryCaller(const ScriptCaller& caller, bool update);

}  // namespace ostrel::scripting
