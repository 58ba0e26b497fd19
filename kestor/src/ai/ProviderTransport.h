#pragma once
// The HTTP transport both provider clients share: one POST per attempt over
// libcurl, read whole or as a server-sent event stream, and the common call
// procedure with its retries, cancellation and redacted finish.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/ProviderConfig.h"
#include "ai/ProviderTypes.h"

namespace ostrel::api {
struct OutboundPolicy;
}

namespace ostrel::ai {

inline constexpr std::size_t kProviderReplyCap = 4 * 1024 * 1024;
inline constexpr std::size_t kProviderErrorBodyCap = 64 * 1024;
inline constexpr const char* kTooDeepChunk = "The provider sent a stream chunk nested more than 64 levels deep.";

struct ProviderHttpRequest {
    const ProviderConfig& config;
    std::string url;
    const std::string& body;
    std::vector<std::string> headers;
    bool stream = false;
    const CancelCheck& cancelled;
    // The outbound destination rules every socket is checked against; none without a sender.
    const api::OutboundPolicy* policy = nullptr;
    bool allowedByHost = false;
};

struct ProviderHttpResponse {
    bool cancelled = false;
    // A socket the destination rules refused; `error` then holds their reason.
    bool blocked = false;
    bool tooLarge = false;
    bool timedOut = false;
    int curlCode = 0;
    std::string error;
    bool retryable = false;
    int status = 0;
    std::string contentType;
    int retryAfterSec = -1;
    bool streamed = false;
    std::string body;
    // The request went out (so the provider may count it).
    bool sent = false;
};

using DataLineHandler = std::function<bool(std::string_view)>;

ProviderHttpResponse performProviderRequest(const ProviderHttpRequest& request, const DataLineHandler& onDataLine);
bool waitBeforeRetry(const ProviderConfig& config, int attemptIndex, int retryAfterSec, const CancelCheck& cancelled,
                     const std::string& errorCode);
// Times, redacts and sizes the result: reported counts are capped, and a failed
// call that reached the provider is given the estimate of its request.
ChatResult finishProviderCall(std::chrono::steady_clock::time_point start, const std::string& apiKey, ChatResult result,
                              std::string_view requestBody = {});
std::string providerErrorDetail(std::string_view body);
std::string truncateWithEllipsis(std::string_view text, std::size_t maxBytes);
TokenUsage estimateUsage(std::string_view requestJson, std::string_view replyText, const std::vector<ToolCall>& toolCalls);

// Splits event-stream bytes into "data:" payloads, one call per payload.
class SseLineSplitter {
public:
    explicit SseLineSplitter(DataLineHandler onDataLine) : onDataLine_(std::move(onDataLine)) {}
    // False when the handler asked to stop (the buffer is then emptied).
    bool feed(std::string_view chunk);

private:
    DataLineHandler onDataLine_;
    std::string buffer_;
};

// What a provider client supplies to the common call procedure.
struct ProviderDialect {
    // A fresh stream state for the next attempt.
    std::function<void()> resetAttempt;
    DataLineHandler onDataLine;
    std::function<bool()> stoppedByConsumer;
    std::function<bool()> deltaSent;
    // The attempt's stream error as {code, message, retry}; nothing while healthy.
    struct Failure {
        std::string code;
        std::string message;
        bool retry = false;
    };
    std::function<std::optional<Failure>()> streamError;
    // A non-2xx status other than 429 and 5xx; `detail` is " " + the provider's text, or empty.
    std::function<std::string(int status, const std::string& detail)> rejectedMessage;
    // A 2xx reply into the result (ok, text, calls, usage...) or a final failure.
    std::function<void(const ProviderHttpResponse&, ChatResult&)> assemble;
};

ChatResult runProviderCall(const ProviderConfig& config, const std::string& apiKey, const std::string& url,
                           const std::string& body, std::vector<std::string> headers, bool stream,
                           const CancelCheck& cancelled, ProviderDialect& dialect);

}  // namespace ostrel::ai
