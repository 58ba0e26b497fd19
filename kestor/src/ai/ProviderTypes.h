#pragma once
// What one provider turn carries between the tool loop and a provider client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};

struct ChatMessage {
    std::string role;
    std::string content;
    std::vector<ToolCall> toolCalls;
    std::string toolCallId;
    // Reasoning blocks of an assistant turn, sent back as they came; null otherwise.
    nlohmann::json providerBlocks;
};

struct ToolDeclaration {
    std::string name;
    std::string description;
    nlohmann::json inputSchema;
};

struct ChatRequest {
    std::vector<ChatMessage> messages;
    std::vector<ToolDeclaration> tools;
    std::int32_t maxTokens = 0;
    std::optional<double> temperature;
};

// The most tokens one provider call is counted for, whatever the provider reports.
inline constexpr std::uint64_t kMaxCallTokens = 10'000'000;

struct TokenUsage {
    std::uint64_t promptTokens = 0;
    std::uint64_t completionTokens = 0;
    bool estimated = false;
};

struct ChatResult {
    bool ok = false;
    std::string text;
    std::vector<ToolCall> toolCalls;
    std::string finishReason;
    nlohmann::json providerBlocks;
    TokenUsage usage;
    std::string errorCode;
    std::string message;
    std::int32_t httpStatus = 0;
    std::int32_t attempts = 0;
    std::int64_t elapsedMs = 0;
    // A request went out: the call is charged even when it failed or was cancelled.
    bool reachedProvider = false;
};

using CancelCheck = std::function<bool()>;
using DeltaSink = std::function<bool(std::string_view)>;

// Provider bodies, stream chunks, tool inputs and model-written arguments nest
// at most this deep: a deeper value is refused before anything copies or
// prints it recursively.
inline constexpr std::size_t kMaxModelJsonDepth = 64;
// The JSON value of model or provider text; discarded when it is not JSON or
// nests deeper than kMaxModelJsonDepth.
nlohmann::json parseModelJson(std::string_view text);

}  // namespace ostrel::ai
