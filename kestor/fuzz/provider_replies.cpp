// What a language-model provider answers, through each provider client over a real HTTP
// connection: the status, head and body of a non-streamed reply, and a server-sent event
// stream with its framing, text deltas, tool calls, usage and errors; and the same events
// fed to the stream readers in pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/AnthropicProvider.h"
#include "ai/OpenAiProvider.h"
#include "ai/ProviderTransport.h"
#include "FuzzSupport.h"
#include "HttpPeer.h"

using namespace ostrel::ai;
using nlohmann::json;
using ostrel::fuzz::require;

namespace {

ChatRequest chatRequest() {
    ChatRequest request;
    request.messages.push_back({"user", "What is the level of tank 1?", {}, {}, nullptr});
    request.tools.push_back({"read_tags", "Reads tag values.",
                             json::parse(R"({"type":"object","properties":{"paths":{"type":"array"}}})")});
    request.maxTokens = 256;
    return request;
}

void checkResult(const ChatResult& result) {
    require(result.ok == result.errorCode.empty(), "result state and code disagree");
    require(result.attempts <= 1, "a reply retried without retries");
    require(result.usage.promptTokens <= kMaxCallTokens && result.usage.completionTokens <= kMaxCallTokens,
            "usage above the cap");
    // What the chat keeps of the reply goes out as JSON.
    json kept = {{"text", result.text}, {"finishReason", result.finishReason}, {"blocks", result.providerBlocks}};
    for (const auto& call : result.toolCalls) kept["calls"].push_back({call.id, call.name, call.arguments});
    kept.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Input: a byte that picks the client (bit 0: the Anthropic dialect), whether it streams
// (bit 1) and the size of the pieces the stream readers get (the rest), then the whole HTTP
// answer: status line, head and body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 256 * 1024) return -1;
    static ostrel::fuzz::HttpPeer provider;
    static const ChatRequest request = chatRequest();
    const bool anthropic = (data[0] & 1) != 0;
    const bool stream = (data[0] & 2) != 0;
    const std::size_t piece = 1 + (data[0] >> 2) * 16;
    const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);

    ProviderConfig config;
    config.id = "fuzz";
    config.baseUrl = provider.url(anthropic ? "" : "/v1");
    config.model = "model";
    config.apiStyle = anthropic ? "anthropic" : "openai";
    config.maxRetries = 0;
    config.timeoutMs = 20000;
    provider.serve(answer);
    std::string deltas;
    const DeltaSink onDelta = [&deltas](std::string_view text) {
        deltas.append(text);
        return true;
    };
    const DeltaSink none;
    const CancelCheck never = [] { return false; };
    const ChatResult result = anthropic ? AnthropicProvider{}.chat(config, "sk-key", request, never, stream ? onDelta : none)
                                        : OpenAiProvider{}.chat(config, "sk-key", request, never, stream ? onDelta : none);
    checkResult(result);

    // The body alone as an event stream, cut in pieces, through both readers.
    const auto headEnd = answer.find("\r\n\r\n");
    const std::string_view body = headEnd == std::string_view::npos ? answer : answer.substr(headEnd + 4);
    AnthropicStreamState anthropicState;
    anthropicState.onDelta = &onDelta;
    OpenAiStreamState openAiState;
    openAiState.onDelta = &onDelta;
    SseLineSplitter splitter([&](std::string_view payload) {
        const bool a = handleAnthropicEvent(anthropicState, payload);
        const bool b = handleOpenAiEvent(openAiState, payload);
        return a || b;
    });
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!splitter.feed(body.substr(at, piece))) break;
    providerErrorDetail(body);
    return 0;
}
