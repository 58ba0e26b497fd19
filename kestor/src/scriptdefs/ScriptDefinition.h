#pragma once

#include <cstdint>
#include <string>

namespace ostrel::scripting {

enum class ScriptTrigger : int32_t { Startup = 0, Shutdown = 1, TagChange = 2, Timer = 3 };

// One gateway event script as the configuration declares it.
struct ScriptDefinition {
    std::string name;
    std::string scriptPath;
    ScriptTrigger trigger = ScriptTrigger::Startup;
    bool enabled = true;
    std::string triggerTag;  // "[PROVIDER]path" for TagChange
    int64_t intervalMs = 0;  // Timer only
    std::string source;
    int64_t timeoutMs = 5000;
};

}  // namespace ostrel::scripting
