/*
 * Runs one chat against an OpenAI-style chat completions endpoint, streamed or not, in the plain
 * or the azure style. chat() builds the body once, fills a dialect with callbacks and hands both
 * to runProviderCall. Stream payloads go through handleOpenAiEvent, which gathers text, tool call
 * fragments and usage in a state local to the call. The assemble callback then turns that state,
 * or a whole JSON reply, into the ChatResult. The callbacks share the state by reference, so it
 * has to be reset before an attempt's first event.
 */
#include "ai/OpenAiProvider.h"

#include <nlohmann/json.hpp>

#include "ai/ProviderTransport.h"
#include "platform/BoundedJson.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

std::string withoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Reads a token count without throwing: a missing, non-integer or negative member counts as 0. So
// 12 gives 12, while 12.5, "12" and -3 give 0.
std::uint64_t readCount(const json& usage, const char* member) {
    const auto it = usage.find(member);
    if (it == usage.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

}  // namespace

// Trailing slashes are dropped first, so a base ending in v1// still gives v1/chat/completions. In
// the azure style the model is part of the path, which is why buildOpenAiBody leaves it out of the
// body there.
std::string openAiChatUrl(const ProviderConfig& config) {
    const std::string base = withoutTrailingSlashes(config.baseUrl);
    if (config.apiStyle == "azure")
        return base + "/openai/deployments/" + config.model + "/chat/completions?api-version=" + config.azureApiVersion;
    return base + "/chat/completions";
}

json buildOpenAiBody(const ProviderConfig& config, const ChatRequest& request, bool stream) {
    json messages = json::array();
    for (const auto& m : request.messages) {
        json msg = {{"role", m.role}};
        if (m.role == "assistant" && !m.toolCalls.empty()) {
            // An assistant turn that only calls tools carries a null content, not an empty string.
            // Messages without tool calls keep their content as it is, even when empty.
            msg["content"] = m.content.empty() ? json(nullptr) : json(m.content);
            json calls = json::array();
            for (const auto& c : m.toolCalls)
                calls.push_back({{"id", c.id}, {"type", "function"}, {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
            msg["tool_calls"] = std::move(calls);
        } else {
            msg["content"] = m.content;
        }
        // Ties a tool's result to the id of the call it answers, sent earlier in tool_calls.
        if (m.role == "tool") msg["tool_call_id"] = m.toolCallId;
        messages.push_back(std::move(msg));
    }
    json body = {{"messages", std::move(messages)}};
    if (config.apiStyle != "azure") body["model"] = config.model;
    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& t : request.tools)
            tools.push_back({{"type", "function"},
                             {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.inputSchema}}}});
        body["tools"] = std::move(tools);
    }
    // The request's limit wins over the configured one. With 0 in the request and 1024 in the
    // config, 1024 is sent; when both are below 1, the member is left out.
    if (request.maxTokens >= 1) body["max_tokens"] = request.maxTokens;
    else if (config.maxOutputTokens >= 1) body["max_tokens"] = config.maxOutputTokens;
    // Tests whether a temperature is set, not its value, so a temperature of 0 is still sent.
    if (request.temperature) body["temperature"] = *request.temperature;
    if (stream) {
        body["stream"] = true;
        // Asks for token usage in the stream; without it chat() may have to fall back on an
        // estimate.
        body["stream_options"] = {{"include_usage", true}};
    }
    return body;
}

// Folds one stream payload into the state. True means carry on, also for chunks with nothing of
// use in them; false means stop, with the reason left in s.error or, when the consumer refused a
// piece, in s.stopped.
bool handleOpenAiEvent(OpenAiStreamState& s, std::string_view payload) {
    if (payload == "[DONE]") {
        s.done = true;
        return true;
    }
    // Depth is checked on the raw text, before a JSON tree is built from it. The badResponse flag
    // makes chat() report PROVIDER_BAD_RESPONSE instead of PROVIDER_REJECTED.
    if (platform::nestsDeeperThan(payload, kMaxModelJsonDepth)) {
        s.error = kTooDeepChunk;
        s.badResponse = true;
        return false;
    }
    const json chunk = parseModelJson(payload);
    if (!chunk.is_object()) {
        s.error = "The provider sent a malformed stream chunk.";
        return false;
    }
    if (const auto e = chunk.find("error"); e != chunk.end()) {
        s.error = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                      ? (*e)["message"].get<std::string>()
                      : "The provider reported an error mid-stream.";
        return false;
    }
    // Read before the choices, because the chunk that carries usage can have an empty choices
    // array, and the check below returns early on that. A later usage object overwrites the
    // earlier counts; they are not summed.
    if (const auto u = chunk.find("usage"); u != chunk.end() && u->is_object()) {
        s.usage.promptTokens = readCount(*u, "prompt_tokens");
        s.usage.completionTokens = readCount(*u, "completion_tokens");
        s.usage.estimated = false;
        s.usageSeen = true;
    }
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return true;
    const json& choice = (*choices)[0];
    if (const auto fr = choice.find("finish_reason"); fr != choice.end() && fr->is_string()) s.finishReason = fr->get<std::string>();
    const auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return true;
    if (const auto c = delta->find("content"); c != delta->end() && c->is_string()) {
        const std::string piece = c->get<std::string>();
        s.text += piece;
        if (!piece.empty() && s.onDelta && *s.onDelta) {
            // Set before the sink runs, so a piece counts as sent even when the sink refuses it.
            // The text was added to s.text before that too.
            s.deltaSent = true;
            if (!(*s.onDelta)(piece)) {
                s.stopped = true;
                return false;
            }
        }
    }
    if (const auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array()) {
        for (const auto& call : *calls) {
            if (!call.is_object()) continue;
            std::int64_t index = 0;
            if (const auto ix = call.find("index"); ix != call.end() && ix->is_number_integer()) {
                // Large unsigned values are cut to 65, which the range check then drops: 64 is
                // kept, 70 becomes 65 and is skipped. A call without an index goes to entry 0.
                if (ix->is_number_unsigned()) index = ix->get<std::uint64_t>() > 64 ? 65 : static_cast<std::int64_t>(ix->get<std::uint64_t>());
                else index = ix->get<std::int64_t>();
            }
            if (index < 0 || index > 64) continue;
            // Fragments with the same index build one call. The id is overwritten, while name and
            // arguments are appended: {"a and then ":1} join to {"a":1}. The arguments are not
            // parsed here, since a single fragment need not be valid JSON.
            auto& entry = s.toolCalls[static_cast<int>(index)];
            if (const auto id = call.find("id"); id != call.end() && id->is_string()) entry.id = id->get<std::string>();
            if (const auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
                if (const auto n = fn->find("name"); n != fn->end() && n->is_string()) entry.name += n->get<std::string>();
                if (const auto a = fn->find("arguments"); a != fn->end() && a->is_string())
                    entry.arguments += a->get<std::string>();
            }
        }
    }
    return true;
}

ChatResult OpenAiProvider::chat(const ProviderConfig& config, const std::string& apiKey, const ChatRequest& request,
                                const CancelCheck& cancelled, const DeltaSink& onDelta) const {
    // Having a sink is what selects streaming; the body and the Accept header both follow from it.
    const bool stream = static_cast<bool>(onDelta);
    const std::string body = buildOpenAiBody(config, request, stream).dump(-1, ' ', false, json::error_handler_t::replace);
    std::vector<std::string> headers = {"Content-Type: application/json",
                                        stream ? "Accept: text/event-stream" : "Accept: application/json"};
    if (!apiKey.empty())
        headers.push_back(config.apiStyle == "azure" ? "api-key: " + apiKey : "Authorization: Bearer " + apiKey);

    OpenAiStreamState state;
    ProviderDialect dialect;
    // Clears what an earlier attempt gathered, so its text cannot mix with the next one's. The
    // fresh state has lost its sink pointer, and this is the one place in chat() that sets it;
    // without it no piece would reach onDelta.
    dialect.resetAttempt = [&] {
        state = OpenAiStreamState{};
        state.onDelta = &onDelta;
    };
    dialect.onDataLine = [&](std::string_view payload) { return handleOpenAiEvent(state, payload); };
    dialect.stoppedByConsumer = [&] { return state.stopped; };
    dialect.deltaSent = [&] { return state.deltaSent; };
    dialect.streamError = [&]() -> std::optional<ProviderDialect::Failure> {
        if (state.error.empty()) return std::nullopt;
        return ProviderDialect::Failure{state.badResponse ? "PROVIDER_BAD_RESPONSE" : "PROVIDER_REJECTED", state.error,
                                        false};
    };
    dialect.rejectedMessage = [](int status, const std::string& detail) {
        if (status == 401 || status == 403)
            return "The provider rejected the credentials (HTTP " + std::to_string(status) + "). Check the API key.";
        return "The provider rejected the request (HTTP " + std::to_string(status) + ")." + detail;
    };
    dialect.assemble = [&](const ProviderHttpResponse& resp, ChatResult& result) {
        std::string text;
        std::vector<ToolCall> calls;
        std::string finishReason;
        TokenUsage usage;
        bool usageSeen = false;
        const auto bad = [&](const char* message) {
            result.ok = false;
            result.errorCode = "PROVIDER_BAD_RESPONSE";
            result.message = message;
        };
        // Goes by how the reply came, not by what was asked for: a plain JSON reply to a streaming
        // request is read in the other branch.
        if (resp.streamed) {
            for (auto& [index, call] : state.toolCalls) calls.push_back(call);
            // Any one sign of a reply is enough. A stream with just a usage chunk fails, while a
            // lone [DONE] passes and gives an empty text.
            if (!(state.done || !state.finishReason.empty() || !state.text.empty() || !calls.empty()))
                return bad("The provider's stream ended without any content.");
            text = state.text;
            finishReason = state.finishReason;
            usage = state.usage;
            usageSeen = state.usageSeen;
        } else {
            try {
                const json reply = parseModelJson(resp.body);
                if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() ||
                    reply["choices"].empty() || !reply["choices"][0].is_object())
                    return bad("The provider's reply was not a valid chat completion.");
                const json& choice = reply["choices"][0];
                if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
                    finishReason = choice["finish_reason"].get<std::string>();
                const json message = choice.contains("message") ? choice["message"] : json::object();
                if (!message.is_object()) return bad("The provider's reply was not a valid chat completion.");
                if (const auto c = message.find("content"); c != message.end()) {
                    // Content may be one string or an array of parts; the parts' texts are joined
                    // with nothing between them, and parts without a text are skipped.
                    if (c->is_string()) text = c->get<std::string>();
                    else if (c->is_array())
                        for (const auto& part : *c)
                            if (part.is_object() && part.contains("text") && part["text"].is_string())
                                text += part["text"].get<std::string>();
                }
                if (const auto tc = message.find("tool_calls"); tc != message.end() && tc->is_array()) {
                    for (const auto& element : *tc) {
                        if (!element.is_object() || !element.contains("function") || !element["function"].is_object())
                            continue;
                        const json& fn = element["function"];
                        ToolCall call;
                        // An id or name that is present but not a string throws, and the catch
                        // below turns the whole reply into a bad response. Missing ones stay
                        // empty.
                        if (element.contains("id")) call.id = element["id"].get<std::string>();
                        if (fn.contains("name")) call.name = fn["name"].get<std::string>();
                        // ToolCall holds arguments as text, so an object such as {"a":1} is
                        // written back out as JSON.
                        if (fn.contains("arguments"))
                            call.arguments = fn["arguments"].is_string() ? fn["arguments"].get<std::string>()
                                                                         : fn["arguments"].dump();
                        calls.push_back(std::move(call));
                    }
                }
                if (const auto u = reply.find("usage"); u != reply.end() && u->is_object()) {
                    // A count that is present but not a number rejects the reply, where readCount
                    // alone would quietly give 0.
                    for (const char* member : {"prompt_tokens", "completion_tokens"})
                        if (u->contains(member) && !(*u)[member].is_number()) throw std::runtime_error("bad usage");
                    usage.promptTokens = readCount(*u, "prompt_tokens");
                    usage.completionTokens = readCount(*u, "completion_tokens");
                    usageSeen = true;
                }
            } catch (...) {
                return bad("The provider's reply was not a valid chat completion.");
            }
            // A whole reply still reaches a streaming caller, as a single piece. If the sink
            // refuses it, the call ends as CANCELLED and the text is not put in the result.
            if (onDelta && !text.empty() && !onDelta(text)) {
                result.ok = false;
                result.errorCode = "CANCELLED";
                result.message = "The call was canceled.";
                return;
            }
        }
        result.ok = true;
        result.text = std::move(text);
        result.finishReason = std::move(finishReason);
        // The estimate needs the final text and the tool calls, so it comes after the text is
        // moved into the result and before calls is moved out below.
        result.usage = usageSeen ? usage : estimateUsage(body, result.text, calls);
        result.usage.estimated = !usageSeen;
        result.toolCalls = std::move(calls);
        result.errorCode.clear();
        result.message.clear();
    };
    // The callbacks refer to locals of this function, so the dialect must not be used after this
    // call returns.
    return runProviderCall(config, apiKey, openAiChatUrl(config), body, std::move(headers), stream, cancelled, dialect);
}

}  // namespace ostrel::ai
