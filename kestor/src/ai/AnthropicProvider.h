/*
 * Declares the Anthropic side of the chat client: a const chat() entry point, helpers that give
 * the URL and the request body, and a handler that takes one stream payload at a time together
 * with a state object passed by reference.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/ProviderConfig.h"
#include "ai/ProviderTypes.h"

namespace ostrel::ai {

// The client of the Messages API. Stateless and shared.
class AnthropicProvider {
public:
    ChatResult chat(const ProviderConfig& config, const std::string& apiKey, const ChatRequest& request,
                    const CancelCheck& cancelled, const DeltaSink& onDelta) const;
};

struct AnthropicBlock {
    std::string type, text, id, name, inputJson, signature;
    nlohmann::json redacted;
};

struct AnthropicStreamState {
    // Borrowed, not owned: the sink it points to must outlive this state.
    const DeltaSink* onDelta = nullptr;
    // Ordered by key, so a walk visits blocks in ascending order, however they were inserted.
    std::map<int, AnthropicBlock> blocks;
    std::string stopReason;
    bool usageSeen = false;
    bool messageStopped = false;
    bool deltaEmitted = false;
    bool stoppedByConsumer = false;
    std::string errorMessage;
    std::string errorType;
    std::uint64_t inputTokens = 0, cacheReadInputTokens = 0, cacheCreationInputTokens = 0, outputTokens = 0;
};

std::string anthropicMessagesUrl(const ProviderConfig& config);
nlohmann::json buildAnthropicBody(const ProviderConfig& config, const ChatRequest& request, bool stream);
bool handleAnthropicEvent(AnthropicStreamState& state, std::string_view payload);

}  // namespace ostrel::ai
