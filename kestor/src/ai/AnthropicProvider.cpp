/*
 * Translates a chat request into Anthropic's Messages format and the reply, streamed or whole,
 * back into a ChatResult. `chat` builds the body and hands runProviderCall a set of hooks that
 * share one AnthropicStreamState. Stream events fill that state block by block, and the assemble
 * hook turns it, or a plain JSON reply, into the same content array before reading text, tool
 * calls and usage from it. The state has to be reset before the events of each attempt, since the
 * reset also connects the delta sink. Replies with thinking blocks keep their raw content, which
 * later requests replay in order.
 */
#include "ai/AnthropicProvider.h"

#include "ai/ProviderTransport.h"
#include "platform/BoundedJson.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

constexpr const char* kMalformedChunk = "The provider sent a malformed stream chunk.";

bool isThinkingBlock(const json& block) {
    if (!block.is_object() || !block.contains("type") || !block["type"].is_string()) return false;
    const auto& t = block["type"].get_ref<const std::string&>();
    return t == "thinking" || t == "redacted_thinking";
}

// Gives an empty string for anything without a string type, so callers can compare the result
// without checking the block first.
std::string blockType(const json& block) {
    return block.is_object() && block.contains("type") && block["type"].is_string() ? block["type"].get<std::string>()
                                                                                     : std::string();
}

// A tool_use input has to be a JSON object, so empty text and values such as [1,2] become {}.
json parseArgumentsObject(const std::string& text) {
    if (text.empty()) return json::object();
    json v = parseModelJson(text);
    return v.is_object() ? v : json::object();
}

json toolUseBlock(const ToolCall& call) {
    return {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", parseArgumentsObject(call.arguments)}};
}

// Without stored provider blocks the message is text followed by its tool calls. With them, their
// order is kept: thinking is copied unchanged because its signature must still match, while text
// and tool calls come from the message itself. Stored [thinking, text A, tool_use, text B] with
// content AB is sent as [thinking, text AB, tool_use].
json anthropicAssistantBlocks(const ChatMessage& m) {
    json blocks = json::array();
    if (!m.providerBlocks.is_array()) {
        if (!m.content.empty()) blocks.push_back({{"type", "text"}, {"text", m.content}});
        for (const auto& c : m.toolCalls) blocks.push_back(toolUseBlock(c));
        return blocks;
    }
    bool textMet = false;
    // Counts the thinking blocks before the first block of another kind; it is the place for text
    // that has no stored text block. Stored [thinking, tool_use] with content Hi gives 1, so the
    // result is [thinking, text Hi, tool_use].
    std::size_t leadingReasoning = 0;
    bool inLead = true;
    for (const auto& b : m.providerBlocks) {
        const std::string type = blockType(b);
        if (isThinkingBlock(b)) {
            blocks.push_back(b);
            if (inLead) leadingReasoning = blocks.size();
            continue;
        }
        inLead = false;
        if (type == "text") {
            // The content is the message's whole text, so it goes in at the first text block and
            // later ones add nothing; otherwise the text would repeat.
            if (!textMet && !m.content.empty()) blocks.push_back({{"type", "text"}, {"text", m.content}});
            textMet = true;
        } else if (type == "tool_use") {
            const std::string id = b.contains("id") && b["id"].is_string() ? b["id"].get<std::string>() : "";
            // A stored call whose id is no longer among the message's tool calls is left out.
            for (const auto& c : m.toolCalls)
                if (c.id == id) {
                    blocks.push_back(toolUseBlock(c));
                    break;
                }
        }
    }
    if (!textMet && !m.content.empty())
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(leadingReasoning), json{{"type", "text"}, {"text", m.content}});
    return blocks;
}

// Neighbours with the same role become one message. Two tool results in a row thus share a single
// user message, as the API expects for calls made in parallel. An empty block list adds nothing,
// so no message goes out without content.
void appendAnthropicMessage(json& messages, const std::string& role, json blocks) {
    if (blocks.empty()) return;
    if (!messages.empty() && messages.back()["role"] == role) {
        for (auto& b : blocks) messages.back()["content"].push_back(std::move(b));
        return;
    }
    messages.push_back({{"role", role}, {"content", std::move(blocks)}});
}

// Counts replace earlier ones instead of adding up, because the stream reports running totals:
// output_tokens 1 at the start and 57 later gives 57, not 58. A member that is absent leaves the
// earlier count in place.
void readAnthropicUsage(AnthropicStreamState& s, const json& usage) {
    if (!usage.is_object()) return;
    const auto take = [&](const char* member, std::uint64_t& target) {
        const auto it = usage.find(member);
        if (it == usage.end() || !it->is_number_integer()) return;
        // A negative count is ignored; converted to unsigned it would become a huge number.
        if (it->is_number_unsigned()) target = it->get<std::uint64_t>();
        else if (it->get<std::int64_t>() >= 0) target = static_cast<std::uint64_t>(it->get<std::int64_t>());
    };
    take("input_tokens", s.inputTokens);
    take("cache_read_input_tokens", s.cacheReadInputTokens);
    take("cache_creation_input_tokens", s.cacheCreationInputTokens);
    take("output_tokens", s.outputTokens);
    s.usageSeen = true;
}

// Returns false only when the consumer refuses the text. With no text or no sink there is nothing
// to refuse, so the stream goes on.
bool emitDelta(AnthropicStreamState& s, const std::string& text) {
    if (text.empty() || !s.onDelta || !*s.onDelta) return true;
    // Set before the call, so even a refused piece counts as sent and rules out a retry after a
    // stream error.
    s.deltaEmitted = true;
    if (!(*s.onDelta)(text)) {
        s.stoppedByConsumer = true;
        return false;
    }
    return true;
}

// A missing member and one of another type both read as empty.
std::string stringMember(const json& o, const char* member) {
    return o.is_object() && o.contains(member) && o[member].is_string() ? o[member].get<std::string>() : std::string();
}

// The reply's content array from the stream's blocks; nothing when a tool input is not an object.
std::optional<json> assembleAnthropicContent(const AnthropicStreamState& s) {
    json content = json::array();
    for (const auto& [index, b] : s.blocks) {
        if (b.type == "text") {
            content.push_back({{"type", "text"}, {"text", b.text}});
        } else if (b.type == "tool_use") {
            json input = json::object();
            // A tool called without arguments may send no input text at all, which means {} and is
            // not an error.
            if (!b.inputJson.empty()) {
                input = parseModelJson(b.inputJson);
                if (!input.is_object()) return std::nullopt;
            }
            content.push_back({{"type", "tool_use"}, {"id", b.id}, {"name", b.name}, {"input", input}});
        } else if (b.type == "thinking") {
            content.push_back({{"type", "thinking"}, {"thinking", b.text}, {"signature", b.signature}});
        } else if (b.type == "redacted_thinking" && b.redacted.is_object()) {
            content.push_back(b.redacted);
        }
    }
    return content;
}

}  // namespace

// Accepts a base with or without the version part: one ending in /v1/ loses the slash and gains
// /messages, others gain /v1/messages.
std::string anthropicMessagesUrl(const ProviderConfig& config) {
    std::string base = config.baseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.ends_with("/v1") ? base + "/messages" : base + "/v1/messages";
}

// System messages are collected from wherever they stand and joined by a blank line, since the API
// takes them in a field of their own. Tool results travel as user messages, and a role other than
// system, assistant or tool is sent as user.
json buildAnthropicBody(const ProviderConfig& config, const ChatRequest& request, bool stream) {
    std::string system;
    json messages = json::array();
    for (const auto& m : request.messages) {
        if (m.role == "system") {
            if (m.content.empty()) continue;
            if (!system.empty()) system += "\n\n";
            system += m.content;
        } else if (m.role == "assistant") {
            appendAnthropicMessage(messages, "assistant", anthropicAssistantBlocks(m));
        } else if (m.role == "tool") {
            // An empty result is still sent, with a placeholder, because each tool_use must be
            // answered by a tool_result with its id.
            appendAnthropicMessage(messages, "user",
                                   json::array({{{"type", "tool_result"},
                                                 {"tool_use_id", m.toolCallId},
                                                 {"content", m.content.empty() ? std::string("(empty)") : m.content}}}));
        } else if (!m.content.empty()) {
            appendAnthropicMessage(messages, "user", json::array({{{"type", "text"}, {"text", m.content}}}));
        }
    }
    // The API requires max_tokens. A request value above 0 wins, then the configured one, then
    // 1024: request 0 with 4096 configured sends 4096.
    json body = {{"model", config.model},
                 {"messages", std::move(messages)},
                 {"max_tokens", request.maxTokens > 0         ? request.maxTokens
                                : config.maxOutputTokens > 0 ? config.maxOutputTokens
                                                             : 1024}};
    if (!system.empty())
        body["system"] = json::array({{{"type", "text"}, {"text", system}, {"cache_control", {{"type", "ephemeral"}}}}});
    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& t : request.tools)
            tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.inputSchema}});
        // A cache mark covers the prompt up to and including its block, so one on the last tool is
        // enough for the whole list.
        tools.back()["cache_control"] = {{"type", "ephemeral"}};
        body["tools"] = std::move(tools);
    }
    if (request.temperature) body["temperature"] = *request.temperature;
    if (stream) body["stream"] = true;
    return body;
}

// False ends the stream, with either errorMessage or stoppedByConsumer telling why. Event types
// not handled here return true and are ignored, so new ones do not break a reply.
bool handleAnthropicEvent(AnthropicStreamState& s, std::string_view payload) {
    // Depth is measured on the raw text, before any parsing. The type "too_deep" is set here, not
    // by the provider, and streamError maps it to PROVIDER_BAD_RESPONSE.
    if (platform::nestsDeeperThan(payload, kMaxModelJsonDepth)) {
        s.errorMessage = kTooDeepChunk;
        s.errorType = "too_deep";
        return false;
    }
    json e = parseModelJson(payload);
    if (!e.is_object() || !e.contains("type") || !e["type"].is_string()) {
        s.errorMessage = kMalformedChunk;
        return false;
    }
    const std::string type = e["type"].get<std::string>();
    if (type == "ping") return true;
    if (type == "message_stop") {
        s.messageStopped = true;
        return true;
    }
    if (type == "error") {
        const json err = e.contains("error") ? e["error"] : json::object();
        // The provider's own error type is kept because streamError picks the code and the retry
        // from it.
        s.errorType = stringMember(err, "type");
        s.errorMessage = err.is_object() && err.contains("message") && err["message"].is_string()
                             ? err["message"].get<std::string>()
                             : "The provider reported an error mid-stream.";
        return false;
    }
    if (type == "message_start") {
        if (e.contains("message") && e["message"].is_object() && e["message"].contains("usage"))
            readAnthropicUsage(s, e["message"]["usage"]);
        return true;
    }
    if (type == "message_delta") {
        if (e.contains("delta") && e["delta"].is_object() && e["delta"].contains("stop_reason") &&
            e["delta"]["stop_reason"].is_string())
            s.stopReason = e["delta"]["stop_reason"].get<std::string>();
        if (e.contains("usage")) readAnthropicUsage(s, e["usage"]);
        return true;
    }
    // -1 stands for no usable index; block events that carry it are ignored.
    std::int64_t index = -1;
    // Clamped to 64 before the signed conversion: 18446744073709551615 would otherwise turn into
    // -1 and be ignored, whereas 64 is rejected below.
    if (e.contains("index") && e["index"].is_number_integer())
        index = e["index"].is_number_unsigned() ? (e["index"].get<std::uint64_t>() > 64 ? 64 : static_cast<std::int64_t>(e["index"].get<std::uint64_t>()))
                                                : e["index"].get<std::int64_t>();
    // Indexes 0 to 63 are accepted, which bounds the number of blocks one reply can create and
    // keeps the casts to int exact.
    if ((type == "content_block_start" || type == "content_block_delta") && index > 63) {
        s.errorMessage = kMalformedChunk;
        return false;
    }
    if (type == "content_block_start" && index >= 0 && e.contains("content_block") && e["content_block"].is_object()) {
        const json& cb = e["content_block"];
        auto& b = s.blocks[static_cast<int>(index)];
        b.type = stringMember(cb, "type");
        if (b.type == "tool_use") {
            b.id = stringMember(cb, "id");
            b.name = stringMember(cb, "name");
            // An empty input object is not stored, because the arguments then arrive as deltas: {}
            // followed by {"a":1} would join into {}{"a":1}, which is not valid JSON.
            if (cb.contains("input") && cb["input"].is_object() && !cb["input"].empty()) b.inputJson = cb["input"].dump();
        } else if (b.type == "text") {
            // Text that comes with the block's start is passed on like a delta, or the consumer
            // would miss the beginning.
            if (cb.contains("text") && cb["text"].is_string()) {
                b.text = cb["text"].get<std::string>();
                return emitDelta(s, b.text);
            }
        } else if (b.type == "thinking") {
            b.text = stringMember(cb, "thinking");
            b.signature = stringMember(cb, "signature");
        } else if (b.type == "redacted_thinking") {
            // Kept whole, so it can be sent back exactly as it came.
            b.redacted = cb;
        }
        return true;
    }
    if (type == "content_block_delta" && index >= 0 && e.contains("delta") && e["delta"].is_object()) {
        const auto it = s.blocks.find(static_cast<int>(index));
        // Without its start event the block's type is unknown, so the delta is skipped.
        if (it == s.blocks.end()) return true;
        auto& b = it->second;
        const json& d = e["delta"];
        const std::string dt = stringMember(d, "type");
        if (dt == "text_delta" && d.contains("text") && d["text"].is_string()) {
            const std::string piece = d["text"].get<std::string>();
            b.text += piece;
            return emitDelta(s, piece);
        }
        // Pieces of arguments are not valid JSON by themselves, so they are joined here and parsed
        // once the stream has ended. Thinking and signature pieces are stored too but not passed
        // to the consumer.
        if (dt == "input_json_delta" && d.contains("partial_json") && d["partial_json"].is_string())
            b.inputJson += d["partial_json"].get<std::string>();
        else if (dt == "thinking_delta" && d.contains("thinking") && d["thinking"].is_string())
            b.text += d["thinking"].get<std::string>();
        else if (dt == "signature_delta" && d.contains("signature") && d["signature"].is_string())
            b.signature += d["signature"].get<std::string>();
    }
    return true;
}

// A delta sink is what asks for streaming; without one, a single JSON reply is requested.
ChatResult AnthropicProvider::chat(const ProviderConfig& config, const std::string& apiKey, const ChatRequest& request,
                                   const CancelCheck& cancelled, const DeltaSink& onDelta) const {
    const bool stream = static_cast<bool>(onDelta);
    // Invalid UTF-8 in a message is replaced; the default handler would throw and lose the call.
    const std::string body =
        buildAnthropicBody(config, request, stream).dump(-1, ' ', false, json::error_handler_t::replace);
    std::vector<std::string> headers = {"Content-Type: application/json",
                                        stream ? "Accept: text/event-stream" : "Accept: application/json",
                                        "anthropic-version: 2023-06-01"};
    if (!apiKey.empty()) headers.push_back("x-api-key: " + apiKey);

    AnthropicStreamState state;
    ProviderDialect dialect;
    // A fresh state keeps text and counts of a failed attempt out of the next one. onDelta is held
    // by pointer, so the state must not outlive this call.
    dialect.resetAttempt = [&] {
        state = AnthropicStreamState{};
        state.onDelta = &onDelta;
    };
    dialect.onDataLine = [&](std::string_view payload) { return handleAnthropicEvent(state, payload); };
    dialect.stoppedByConsumer = [&] { return state.stoppedByConsumer; };
    dialect.deltaSent = [&] { return state.deltaEmitted; };
    dialect.streamError = [&]() -> std::optional<ProviderDialect::Failure> {
        if (state.errorMessage.empty()) return std::nullopt;
        ProviderDialect::Failure f{"PROVIDER_REJECTED", state.errorMessage, false};
        if (state.errorType == "overloaded_error" || state.errorType == "api_error") f.code = "PROVIDER_ERROR";
        else if (state.errorType == "rate_limit_error") f.code = "PROVIDER_RATE_LIMITED";
        else if (state.errorType == "too_deep") f.code = "PROVIDER_BAD_RESPONSE";
        // Once text has reached the consumer, a second attempt would send it again. An
        // overloaded_error is therefore retried before the first delta and not after it.
        f.retry = f.code != "PROVIDER_REJECTED" && f.code != "PROVIDER_BAD_RESPONSE" && !state.deltaEmitted;
        return f;
    };
    dialect.rejectedMessage = [](int status, const std::string& detail) {
        if (status == 401) return std::string("The provider rejected the API key (HTTP 401). Check the key.");
        if (status == 403) return "The API key is not permitted to make this request (HTTP 403)." + detail;
        return "The provider rejected the request (HTTP " + std::to_string(status) + ")." + detail;
    };
    dialect.assemble = [&](const ProviderHttpResponse& resp, ChatResult& result) {
        const auto fail = [&](const char* code, const std::string& message) {
            result.ok = false;
            result.errorCode = code;
            result.message = message;
        };
        json content;
        std::string finishReason;
        if (resp.streamed) {
            // Either message_stop or a stop reason proves that the reply finished; with neither,
            // the text may be cut off and is refused.
            if (!state.messageStopped && state.stopReason.empty())
                return fail("PROVIDER_BAD_RESPONSE", "The provider's stream ended before the reply was complete.");
            auto assembled = assembleAnthropicContent(state);
            if (!assembled)
                return fail("PROVIDER_BAD_RESPONSE", "The provider sent a tool call whose arguments were not valid JSON.");
            content = std::move(*assembled);
            finishReason = state.stopReason;
        } else {
            json reply = parseModelJson(resp.body);
            if (!reply.is_object() || stringMember(reply, "type") != "message" || !reply.contains("content") ||
                !reply["content"].is_array())
                return fail("PROVIDER_BAD_RESPONSE", "The provider's reply was not a valid message.");
            content = reply["content"];
            finishReason = stringMember(reply, "stop_reason");
            // Goes through the shared state, so the sums below work the same for both kinds of
            // reply.
            if (reply.contains("usage")) readAnthropicUsage(state, reply["usage"]);
        }
        // input_tokens leaves out tokens read from or written to the cache, so the three are
        // added: 20 new, 1000 read and 300 written make 1320.
        TokenUsage usage{state.inputTokens + state.cacheReadInputTokens + state.cacheCreationInputTokens,
                         state.outputTokens, false};
        // A refusal arrives as a well-formed reply but counts as a failure. Its reported usage is
        // kept, since those tokens were spent; without a report the usage stays at its default and
        // is not estimated.
        if (finishReason == "refusal") {
            fail("PROVIDER_REJECTED", "The model declined this request.");
            result.finishReason = finishReason;
            result.usage = state.usageSeen ? usage : TokenUsage{};
            return;
        }
        std::string text;
        std::vector<ToolCall> calls;
        bool reasoning = false;
        // Text blocks are joined without a separator, and thinking does not enter the visible
        // text.
        for (const auto& b : content) {
            const std::string type = blockType(b);
            if (type == "text" && b.contains("text") && b["text"].is_string()) {
                text += b["text"].get<std::string>();
            } else if (type == "tool_use") {
                calls.push_back({stringMember(b, "id"), stringMember(b, "name"),
                                 b.contains("input") && b["input"].is_object() ? b["input"].dump() : std::string("{}")});
            } else if (isThinkingBlock(b)) {
                reasoning = true;
            }
        }
        // A consumer that asked for a stream but got a plain reply receives the whole text as one
        // delta, and can still cancel by returning false.
        if (onDelta && !resp.streamed && !text.empty() && !onDelta(text))
            return fail("CANCELLED", "The call was canceled.");
        result.ok = true;
        result.finishReason = finishReason;
        // Raw blocks are needed only to replay thinking. Otherwise this is null, and
        // anthropicAssistantBlocks rebuilds the message from its text and tool calls.
        result.providerBlocks = reasoning ? content : json();
        result.usage = state.usageSeen ? usage : estimateUsage(body, text, calls);
        result.text = std::move(text);
        result.toolCalls = std::move(calls);
        result.errorCode.clear();
        result.message.clear();
    };
    return runProviderCall(config, apiKey, anthropicMessagesUrl(config), body, std::move(headers), stream, cancelled,
                           dialect);
}

}  // namespace ostrel::ai
