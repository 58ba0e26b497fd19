#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::scripting {

struct ScriptAiAskRequest {
    std::string script;
    std::string prompt;
    std::optional<std::string> data;
    std::string system;
    std::int32_t maxTokens = 512;
    std::int32_t timeoutSec = 20;
};

struct ScriptAiResult {
    bool ok = false;
    std::string text;
    std::int64_t proposalId = 0;
    std::string code;
    std::string message;
};

// The assistant's answerer of script requests. Calls block the calling thread,
// which holds no interpreter state while it waits.
class IScriptAi {
public:
    virtual ~IScriptAi() = default;
    virtual ScriptAiResult ask(const ScriptAiAskRequest& request) = 0;
    virtual ScriptAiResult proposeTagWrite(const std::string& identity, const std::string& path,
                                           const std::string& valueJson, const std::string& rationale) = 0;
};

}  // namespace ostrel::scripting
