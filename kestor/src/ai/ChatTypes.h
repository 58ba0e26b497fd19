#pragma once
// What a chat takes and gives: the caller's input, the final outcome, the
// streamed progress events and the caller's cancel token.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ProviderTypes.h"

namespace ostrel::ai {

class CancelToken {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

struct ChatInput {
    std::string feature;
    std::vector<ChatMessage> messages;
    std::shared_ptr<CancelToken> cancel;
    nlohmann::json context;
    bool readOnly = false;
    std::string systemExtra;
    std::uint64_t maxMessageBytes = 0;
    bool toolsOff = false;
    std::string sessionId;
    // The caller's signed-in session (its token id); an operator chat's allowance is kept per signed-in session.
    std::string signedInSession;
    std::int32_t maxTokens = 0;
    std::string providerId;
    std::string note;
    std::int32_t deadlineSec = 0;
};

struct ChatOutcome {
    bool ok = false;
    std::string code;
    std::string message;
    int httpStatus = 200;
    std::string content;
    std::string finishReason;
    std::string provider;
    std::string model;
    TokenUsage usage;
    std::vector<std::string> toolsCalled;
    int steps = 0;
    std::int64_t transcriptId = 0;
    std::vector<std::int64_t> proposalIds;
};

// One piece of streamed progress: "delta", "tool_call" or "tool_result".
struct ChatEvent {
    std::string type;
    nlohmann::json data;
};

using ChatEventSink = std::function<bool(const ChatEvent&)>;
using ChatDone = std::function<void(ChatOutcome)>;

struct ContextProblem {
    std::string code;
    std::string message;
};

std::optional<ContextProblem> checkChatContext(const nlohmann::json& context, bool operatorChat);
std::string chatContextBlock(const nlohmann::json& context, const std::vector<std::string>& knownSecrets,
                             bool operatorChat);
nlohmann::json chatMessageToJson(const ChatMessage& message);
std::string joinOrDash(const std::vector<std::string>& texts);

// Known secret values replaced literally, then the pattern redaction.
std::string redactKnownSecrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace ostrel::ai
