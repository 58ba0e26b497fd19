#pragma once

#include "scripting/ScriptModuleSupport.h"

namespace ostrel::historian {
class Historian;
}

namespace ostrel::scripting {

void defineHistoryFunctions(nb::module_& m);

// The historian reads (ScriptHistoryReads.cpp), GIL held on entry.
nb::list historyRange(historian::Historian& historian, const std::string& connection, const std::string& path,
                      std::int64_t from, std::int64_t to);
nb::list historyAggregate(historian::Historian& historian, const std::string& connection, const std::string& path,
                          std::int64_t from, std::int64_t to, std::int32_t buckets, int mode, std::int64_t maxHoldSeconds);

// Unix seconds as 100-ns ticks; ValueError (std::invalid_argument) outside the tick range.
std::int64_t unixSecondsToTicks(std::int64_t seconds, const char* functionName);

}  // namespace ostrel::scripting
