#include "scripting/ScriptHistoryFunctions.h"

namespace ostrel::scripting {

nb::list historyRange(historian::Historian&, const std::string&, const std::string&, std::int64_t, std::int64_t) {
    return nb::list();
}

nb::list historyAggregate(historian::Historian&, const std::string&, const std::string&, std::int64_t, std::int64_t,
                          std::int32_t, int, std::int64_t) {
    return nb::list();
}

}  // namespace ostrel::scripting
