#pragma once

#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ai/ProviderConfig.h"
#include "ai/ProviderTypes.h"

namespace ostrel::ai {

// The client of the chat-completions API, also for Azure deployments and
// every provider that is not of the Anthropic dialect. Stateless and shared.
class OpenAiProvider {
public:
    ChatResult chat(const ProviderConfig& config, const std::string& apiKey, const ChatRequest& request,
                    const CancelCheck& cancelled, const DeltaSink& onDelta) const;
};

struct OpenAiStreamState {
    const DeltaSink* onDelta = nullptr;
    std::string text;
    std::map<int, ToolCall> toolCalls;
    std::string finishReason;
    TokenUsage usage;
    bool usageSeen = false;
    bool done = false;
    bool deltaSent = false;
    bool stopped = false;
    std::string error;
    // The error is an unreadable reply rather than the provider's refusal.
    bool badResponse = false;
};

std::string openAiChatUrl(const ProviderConfig& config);
nlohmann::json buildOpenAiBody(const ProviderConfig& config, const ChatRequest& request, bool stream);
bool handleOpenAiEvent(OpenAiStreamState& state, std::string_view payload);

}  // namespace ostrel::ai
