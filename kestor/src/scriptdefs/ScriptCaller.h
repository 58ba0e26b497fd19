#pragma once

#include <cstdint>
#include <string>

namespace ostrel::scripting {

// The identity under which a script runs. A new value is the anonymous caller.
struct ScriptCaller {
    std::int32_t kind = 1;  // 0: the gateway's own scripts; 1: a client connection or a person
    bool anonymous = true;
    std::string user = "anonymous";
    std::string role = "anonymous";
};

}  // namespace ostrel::scripting
