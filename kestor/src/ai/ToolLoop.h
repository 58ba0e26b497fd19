#pragma once
// The conversation engine of chats and agent runs: provider calls through a
// hook, tool calls through the registry, results capped and redacted.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/ChatTypes.h"
#include "ai/ToolTypes.h"

namespace ostrel::ai {

struct ToolLoopOptions {
    std::int32_t maxSteps = 6;
    std::uint64_t maxToolResultBytes = 32768;
    std::uint64_t maxCallsPerStep = 8;
    // Tool calls answered in one conversation; later ones are refused unrun.
    std::uint64_t maxCallsPerChat = 64;
    bool allowPropose = false;
    std::set<std::string> proposeAllowList;
    bool operatorChat = false;
};

struct ToolLoopHooks {
    std::function<ChatResult(const ChatRequest&)> call;
    std::function<std::string(const std::string&)> redact;
    std::function<bool(const ChatEvent&)> emit;
    std::function<bool()> cancelled;
    // Told of each proposal as it is filed, before the loop ends (or is cut off).
    std::function<void(std::int64_t)> proposed;
};

struct ToolLoopResult {
    bool ok = false;
    std::string code;
    std::string message;
    std::string content;
    std::string finishReason;
    TokenUsage usage;
    std::vector<std::string> toolsCalled;
    std::int32_t failedCalls = 0;
    std::vector<std::int64_t> proposalIds;
    std::int32_t steps = 0;
    std::vector<ChatMessage> messages;
};

// `registry` may be null: no tool is then offered.
ToolLoopResult runToolLoop(IToolRegistry* registry, const Principal& principal, ChatRequest request, bool offerTools,
                           const ToolLoopOptions& options, const ToolLoopHooks& hooks);
std::string truncateToolResult(const std::string& text, std::uint64_t maxBytes);
// The text the model gets: redacted before it is cut, so no cut leaves a piece
// of a secret the redaction could no longer recognise. A long text is redacted
// only in a head of maxBytes plus a guard band, whose last guard bytes are
// dropped (a secret split at the head's end lies there).
std::string redactedToolResult(const std::string& text, std::uint64_t maxBytes,
                               const std::function<std::string(const std::string&)>& redact);
inline constexpr std::size_t kToolResultGuardBytes = 32768;
std::string noAnswerFallback(const ToolLoopOptions& options, const std::set<std::string>& offered);
nlohmann::json toolErrorJson(const std::string& code, const std::string& message);
bool isBlank(std::string_view text);

}  // namespace ostrel::ai
