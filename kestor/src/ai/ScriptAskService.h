#pragma once
// Gateway scripts' questions to the model (ostrel.ai.ask): no tools, the
// script's data fenced off as data, at most two waiting at once, and never a
// longer wait than the script allows.

#include <atomic>
#include <memory>
#include <string>

#include "scripting/IScriptAi.h"

namespace ostrel::ai {

class AiService;

class ScriptAskService final : public scripting::IScriptAi {
public:
    static constexpr int kMaxInFlight = 2;
    static constexpr std::size_t kMaxDataBytes = 32768;

    explicit ScriptAskService(AiService* service);

    scripting::ScriptAiResult ask(const scripting::ScriptAiAskRequest& request) override;
    scripting::ScriptAiResult proposeTagWrite(const std::string& identity, const std::string& path,
                                              const std::string& valueJson, const std::string& rationale) override;

    // Asks whose model call has not completed yet (a timed-out ask counts until its call ends).
    int inFlight() const { return inFlight_->load(); }

private:
    void auditRefusal(const std::string& script, const std::string& code, const std::string& message) const;

    AiService* service_;
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
};

// The user message of an ask: the prompt and, when given, the data between markers.
std::string scriptAskUserMessage(const std::string& prompt, const std::string* data);

}  // namespace ostrel::ai
