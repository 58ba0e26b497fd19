#pragma once
// Gateway scripts' questions to the model (ostrel.ai.ask): no tools, the
// script's data fenced off as data, at most two waiting at once, and never a
// longer wait than the script allows.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "scripting/IScriptAi.h"

namespace ostrel::ai {

class AiService;

class ScriptAskService final : public scripting::IScriptAi {
public:
    static constexpr int kMaxInFlight = 2;
    static constexpr std::size_t kMaxDataBytes = 32768;
    // Larger data is redacted only up to this many bytes, whatever its size.
    static constexpr std::size_t kRedactedHeadBytes = 131072;
    // Dropped from the end of a redacted head: a credential the head's cut split is no longer
    // recognised and may sit there (its remnant, with any markers inside, stays well under this).
    static constexpr std::size_t kSplitGuardBytes = 32768;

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

// The data of an ask, redacted; `cut` tells that only a head of it was kept.
std::string scriptAskData(std::string_view data, const std::function<std::string(std::string_view)>& redact, bool& cut);

// The user message of an ask: the prompt and, when given, the data between markers
// (cut at kMaxDataBytes; `dataCut` when scriptAskData already cut it).
std::string scriptAskUserMessage(const std::string& prompt, const std::string* data, bool dataCut = false);

}  // namespace ostrel::ai
