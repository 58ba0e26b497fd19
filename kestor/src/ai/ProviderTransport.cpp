/*
 * Carries one chat call to a provider over libcurl and turns whatever happens into a ChatResult.
 * runProviderCall first asks destinationGate whether the URL and any proxy may be called, then
 * loops: reset the dialect, run performProviderRequest, classify the outcome, and either finish or
 * sleep in waitBeforeRetry. During a transfer the curl callbacks share one TransferState, through
 * which they fill the response and pass event-stream bytes by way of SseLineSplitter to the
 * dialect's line handler. The call's results leave through finishProviderCall, so the usage cap,
 * the elapsed time and the redaction of the message apply to failures and successes alike.
 */
#include "ai/ProviderTransport.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "ai/SecretRedaction.h"
#include "outbound/OutboundHttp.h"
#include "outbound/OutboundHttpSettings.h"
#include "outbound/OutboundPolicy.h"
#include "outbound/OutboundTransfer.h"
#include "platform/AsciiText.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"

namespace ostrel::ai {

namespace {

// Shared by the curl callbacks of one transfer. It lives on the stack of performProviderRequest,
// and curl holds its address until the easy handle is cleaned up.
struct TransferState {
    const ProviderHttpRequest* request = nullptr;
    int refusedSockets = 0;
    std::string lastRefusal;
    ProviderHttpResponse* response = nullptr;
    CURL* easy = nullptr;
    std::size_t received = 0;
    // Optional because the splitter cannot be built without a handler; it must be set before the
    // transfer starts, since onBody dereferences it unchecked.
    std::optional<SseLineSplitter> splitter;
    bool eventStream = false;
    // Says whether eventStream has been decided for the current header block.
    bool eventStreamKnown = false;
};

std::string trimmed(std::string_view s) {
    while (!s.empty() && platform::isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && platform::isAsciiSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Reads the seconds form of the header. "120" gives 120 and "+5" gives 5, while a date, an empty
// value or a number outside 32 bits gives -1, which means no hint.
int parseRetryAfter(std::string_view value) {
    while (!value.empty() && platform::isAsciiSpace(value.front())) value.remove_prefix(1);
    // from_chars accepts neither leading spaces nor a plus sign, so both are removed first.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    long long n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr == value.data() || n < INT32_MIN || n > INT32_MAX) return -1;
    return static_cast<int>(n);
}

// curl calls this once for each header line; returning anything but the full size would abort the
// transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // A new status line starts a new header block, for example after "100 Continue" or a
        // proxy's CONNECT reply. Values from the earlier block are dropped so they cannot be taken
        // for those of the final reply, and status 0 makes onBody ask curl again.
        if (line.starts_with("HTTP/")) {
            st.response->contentType.clear();
            st.response->retryAfterSec = -1;
            st.response->status = 0;
            st.eventStreamKnown = false;
        }
        return n;
    }
    // Header names are case-insensitive, so they are compared in lower case.
    const std::string name = platform::lowerAscii(std::string(line.substr(0, colon)));
    const std::string value = trimmed(line.substr(colon + 1));
    if (name == "content-type") st.response->contentType = value;
    else if (name == "retry-after") st.response->retryAfterSec = parseRetryAfter(value);
    return n;
}

// Receives body bytes and sends them to one of three places: a capped error body, the event-stream
// splitter, or the plain body. Returning 0 for a non-empty chunk makes curl end the transfer with
// a write error, so the flags set before it tell the caller the real reason.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    const std::size_t n = size * count;
    auto& resp = *st.response;
    if (st.request->cancelled && st.request->cancelled()) {
        resp.cancelled = true;
        return 0;
    }
    st.received += n;
    // The cap counts the bytes of the whole transfer, streamed and error replies included. It is
    // tested before anything is stored, so the chunk that crosses it is not kept.
    if (st.received > kProviderReplyCap) {
        resp.tooLarge = true;
        return 0;
    }
    // 0 means not asked yet; the code is fetched once per header block.
    if (resp.status == 0) {
        long code = 0;
        curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &code);
        resp.status = static_cast<int>(code);
    }
    if (resp.status < 200 || resp.status > 299) {
        // The size is tested before the append, so the error body can pass its cap by part of one
        // chunk. Later bytes are dropped but still reported as taken, which lets the transfer end
        // normally and keep its HTTP status.
        if (resp.body.size() < kProviderErrorBodyCap) resp.body.append(data, n);
        return n;
    }
    // The headers are complete when the first body byte arrives, so the kind of reply is decided
    // once. A reply to a streaming request that is not an event stream is collected whole in body.
    if (!st.eventStreamKnown) {
        st.eventStream = st.request->stream &&
                         platform::lowerAscii(resp.contentType).find("text/event-stream") != std::string::npos;
        st.eventStreamKnown = true;
    }
    if (st.eventStream) {
        if (!st.splitter->feed(std::string_view(data, n))) return 0;
        return n;
    }
    resp.body.append(data, n);
    return n;
}

// curl calls this after name resolution, for each address it tries, so the rules are applied to
// the real address and not just to the host name. A refused address makes curl fail that attempt
// or go on to the next address.
curl_socket_t openProviderSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    auto& st = *static_cast<TransferState*>(data);
    const auto refusal = api::refusedSocketAddress(*st.request->policy, st.request->allowedByHost,
                                                   purpose == CURLSOCKTYPE_IPCXN, address->family, &address->addr,
                                                   address->addrlen);
    if (refusal) {
        // The count matters only if the whole transfer fails: one refused address followed by one
        // that connects is not a block.
        ++st.refusedSockets;
        st.lastRefusal = *refusal;
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec keeps the socket from being inherited by a program this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The destination rules of outbound HTTP for one provider call, decided before
// any connection: a refusal, or the policy and host verdict its sockets use.
struct DestinationGate {
    // Stays empty when no sender is registered; the call then runs without a socket check.
    std::optional<api::OutboundPolicy> policy;
    bool allowedByHost = false;
    std::string refusal;
};

DestinationGate destinationGate(const ProviderConfig& config, const std::string& url) {
    DestinationGate gate;
    auto* sender = api::registeredOutboundHttp();
    if (!sender) return gate;  // outside the gateway: no rules installed
    // Held for the whole call, so each attempt is judged by the same policy even if the settings
    // change between retries.
    gate.policy = sender->currentPolicy();
    const api::OutboundPolicy& policy = *gate.policy;
    if (!policy.invalidReason.empty()) {
        gate.refusal = "outbound HTTP is refused until its settings are fixed: " + policy.invalidReason;
        return gate;
    }
    const auto parsed = api::parseOutboundUrl(url);
    if (!parsed) {
        gate.refusal = parsed.error();
        return gate;
    }
    // Judges one host and records the refusal or the verdict in gate. A literal IP address is
    // checked at once; a name that we connect to directly is left to openProviderSocket, which
    // sees what it resolves to.
    const auto judge = [&](const std::string& host, bool viaProxy) {
        const api::HostVerdict verdict = api::checkOutboundHost(policy, host);
        if (verdict.denied) {
            gate.refusal = verdict.reason;
            return false;
        }
        if (const auto literal = api::parseIpAddress(host)) {
            const auto allowed = api::checkOutboundDestination(policy, *literal, verdict.allowedByHost);
            if (!allowed.allowed) {
                gate.refusal = allowed.reason;
                return false;
            }
        } else if (viaProxy && policy.allowListOnly && !verdict.allowedByHost) {
            // No socket of ours reaches this host, so the allow list is applied to its name here.
            gate.refusal = host + " is not on the allow list, and only allow-list destinations may be called";
            return false;
        }
        // The last successful judgement wins, so with a proxy the sockets get the proxy's verdict
        // and not the target's.
        gate.allowedByHost = verdict.allowedByHost;
        return true;
    };
    // With a proxy both hosts must pass: the target because the request is meant for it, the proxy
    // because our sockets connect to it.
    const bool viaProxy = !config.proxyUrl.empty();
    if (!judge(parsed->host, viaProxy)) return gate;
    // Through a proxy the sockets go to the proxy, so its host is the one they are judged by.
    if (viaProxy) judge(urlHost(config.proxyUrl), false);
    return gate;
}

// Lists the connection failures that another attempt may get past. Timeouts, write errors and
// certificate verification failures are not in it, so they end the call.
bool isRetryableCurl(int code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return true;
    default:
        return false;
    }
}

// One generator per thread, because std::mt19937 must not be used from several threads without a
// lock.
std::mt19937& jitterGenerator() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen;
}

std::string replaceAll(std::string text, std::string_view needle, std::string_view with) {
    // An empty needle matches at every position, so the loop below would keep inserting text
    // without end.
    if (needle.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), with);
        // Skips the inserted text, so a replacement that contains the needle is not replaced
        // again.
        pos += with.size();
    }
    return text;
}

}  // namespace

// Chunks may break anywhere, so an unfinished line waits in buffer_. For example "data: a\nda"
// delivers "a" and keeps "da"; a following "ta: b\n" then delivers "b".
bool SseLineSplitter::feed(std::string_view chunk) {
    buffer_.append(chunk);
    std::size_t start = 0;
    for (;;) {
        const auto nl = buffer_.find('\n', start);
        if (nl == std::string::npos) break;
        std::string_view line(buffer_.data() + start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Other event-stream lines, such as "event:", "id:", comments and blanks, are skipped.
        // Each data line is a payload of its own; several in one event are not joined.
        if (line.size() >= 5 && line.starts_with("data:")) {
            std::string_view payload = line.substr(5);
            // Just one space belongs to the syntax: "data:  x" delivers " x".
            if (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
            // The payload points into buffer_, so a handler that needs it after returning must
            // copy it.
            if (!onDataLine_(payload)) {
                buffer_.clear();
                return false;
            }
        }
    }
    // Erasing once after the loop keeps the views above valid and avoids moving the rest of the
    // buffer for each line.
    buffer_.erase(0, start);
    return true;
}

// Runs a single attempt and reports every outcome in the response. Retrying is the caller's
// choice.
ProviderHttpResponse performProviderRequest(const ProviderHttpRequest& request, const DataLineHandler& onDataLine) {
    api::initCurlOnce();
    ProviderHttpResponse resp;
    CURL* easy = curl_easy_init();
    if (!easy) {
        resp.curlCode = CURLE_FAILED_INIT;
        resp.error = "Could not start an HTTP client.";
        return resp;
    }
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) {
        // A failed append returns null and leaves the old list as it was, so the old pointer is
        // kept and can still be freed.
        if (curl_slist* next = curl_slist_append(headers, h.c_str())) headers = next;
    }
    TransferState st;
    st.request = &request;
    st.response = &resp;
    st.easy = easy;
    // An empty handler is replaced by one that accepts everything, since calling an empty
    // std::function would throw through curl's C code.
    st.splitter.emplace(onDataLine ? onDataLine : DataLineHandler([](std::string_view) { return true; }));
    const auto& cfg = request.config;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl does not copy these bytes, so the caller's body must live until the transfer ends. The
    // explicit size below keeps curl from measuring it as a C string.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Keeps curl from using signals for its timeouts, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect would lead to a host that destinationGate never judged. A 3xx therefore comes
    // back as it is, and runProviderCall treats it as a rejection.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg.timeoutMs));
    // Connecting gets at most 15 s of the total: a 60000 ms timeout allows 15000 ms for it, a 5000
    // ms timeout allows 5000 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(cfg.timeoutMs, 15000)));
    // An empty string is set on purpose: it turns proxies off, including those named in the
    // environment, so the route matches the one destinationGate judged.
    curl_easy_setopt(easy, CURLOPT_PROXY, cfg.proxyUrl.c_str());
    if (!cfg.caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, cfg.caBundle.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
    if (request.policy) {
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openProviderSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &st);
    }

    int result = CURLE_OK;
    // The multi interface lets this loop look at the cancel check about every 20 ms even while the
    // provider sends nothing; onBody sees it only when bytes arrive.
    CURLM* multi = curl_multi_init();
    if (!multi) {
        result = CURLE_FAILED_INIT;
    } else {
        curl_multi_add_handle(multi, easy);
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
            if (running == 0) {
                result = CURLE_OK;
                int left = 0;
                // A running count of 0 says only that the transfer ended; whether it succeeded is
                // in its DONE message.
                while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
                }
                break;
            }
            if (request.cancelled && request.cancelled()) {
                resp.cancelled = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, 20, nullptr);
        }
        // The easy handle leaves the multi handle before either is cleaned up. It is still needed
        // after this for the status, timing and size queries.
        curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<int>(code);
    resp.curlCode = result;
    // The same test as in onBody, repeated here so that a reply without a body is classified too.
    // When true, the content went to the line handler and body is empty.
    resp.streamed = resp.status >= 200 && resp.status <= 299 && request.stream &&
                    platform::lowerAscii(resp.contentType).find("text/event-stream") != std::string::npos;
    curl_off_t connectTime = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
    long requestBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    // Request bytes written or a status received both show that the provider may have seen the
    // call.
    resp.sent = requestBytes > 0 || resp.status != 0;
    // A timeout before the connection was made is not counted here; it ends up as an unreachable
    // provider.
    resp.timedOut = result == CURLE_OPERATION_TIMEDOUT && connectTime > 0;
    // A policy refusal looks like a connect failure to curl, so it is tested first. It leaves
    // retryable false, because the same policy would refuse again.
    if (result != CURLE_OK && st.refusedSockets > 0) {
        resp.blocked = true;
        resp.error = st.lastRefusal;
    } else if (result != CURLE_OK) {
        resp.error = curl_easy_strerror(static_cast<CURLcode>(result));
        resp.retryable = isRetryableCurl(result);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return resp;
}

bool waitBeforeRetry(const ProviderConfig& config, int attemptIndex, int retryAfterSec, const CancelCheck& cancelled,
                     const std::string& errorCode) {
    // A provider may ask for a wait of up to an hour, but retryMaxMs limits it again below. The
    // shift is held to 20 so that many attempts cannot overflow 64 bits.
    const std::int64_t retryAfterMs = retryAfterSec < 0 ? 0 : std::min(retryAfterSec, 3600) * 1000LL;
    std::int64_t h = std::min<std::int64_t>(config.retryMaxMs,
                                            static_cast<std::int64_t>(config.retryBaseMs) << std::min(attemptIndex, 20));
    // The delay is drawn from the upper half of the backoff. With retryBaseMs 500 and retryMaxMs
    // 8000, attemptIndex 2 gives 500 << 2 = 2000, so 1000 to 2000 ms. A Retry-After of 5 raises
    // that to 5000 ms, and one of 60 to the 8000 ms limit.
    const std::int64_t l = h / 2;
    // Halving a negative value rounds towards zero and would put l above h, a range the
    // distribution does not allow.
    if (h < l) h = l;
    std::int64_t delay = std::uniform_int_distribution<std::int64_t>(l, h)(jitterGenerator());
    delay = std::max(delay, std::min<std::int64_t>(config.retryMaxMs, retryAfterMs));
    spdlog::info("[AiProvider] '{}' attempt {} failed ({}); retrying in {} ms.", config.id, attemptIndex + 1, errorCode,
                 delay);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    for (;;) {
        // Tested before the clock, so a cancel wins even when the wait is already over.
        if (cancelled && cancelled()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        // The cast rounds down; the extra millisecond keeps a remainder under 1 ms from turning
        // into a loop of zero-length sleeps.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(20, left)));
    }
}

ChatResult finishProviderCall(std::chrono::steady_clock::time_point start, const std::string& apiKey, ChatResult result,
                              std::string_view requestBody) {
    result.usage.promptTokens = std::min(result.usage.promptTokens, kMaxCallTokens);
    result.usage.completionTokens = std::min(result.usage.completionTokens, kMaxCallTokens);
    // The estimate stands in only when the provider reported no tokens at all; reported counts of
    // a failed call are kept.
    if (!result.ok && result.reachedProvider && result.usage.promptTokens == 0 && result.usage.completionTokens == 0 &&
        !requestBody.empty())
        result.usage = estimateUsage(requestBody, {}, {});
    result.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!result.message.empty()) {
        // The exact key is replaced first, whatever its format, and the general patterns follow. A
        // key of three characters or fewer is left out, as it could match ordinary words.
        if (apiKey.size() > 3) result.message = replaceAll(std::move(result.message), apiKey, "[REDACTED]");
        result.message = redactSecrets(result.message);
    }
    return result;
}

std::string truncateWithEllipsis(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The ellipsis comes on top of maxBytes, so a limit of 300 can give 303 bytes in UTF-8.
    return std::string(text.substr(0, maxBytes)) + "\u2026";
}

nlohmann::json parseModelJson(std::string_view text) { return platform::parseBoundedJson(text, kMaxModelJsonDepth); }

// Looks for the text in error.message, then in error as a string, then in a top-level message. A
// body that is not JSON, or was cut at the error cap and no longer parses, gives an empty string.
std::string providerErrorDetail(std::string_view body) {
    const nlohmann::json j = parseModelJson(body);
    if (j.is_discarded()) return {};
    std::string text;
    if (j.is_object()) {
        const auto e = j.find("error");
        if (e != j.end() && e->is_object() && e->contains("message") && (*e)["message"].is_string())
            text = (*e)["message"].get<std::string>();
        else if (e != j.end() && e->is_string())
            text = e->get<std::string>();
        else if (j.contains("message") && j["message"].is_string())
            text = j["message"].get<std::string>();
    }
    return truncateWithEllipsis(text, 300);
}

// Counts four bytes as one token. A 400-byte request gives 101 prompt tokens, 10 bytes of reply
// give 3 completion tokens, and an empty reply without tool calls gives 0.
TokenUsage estimateUsage(std::string_view requestJson, std::string_view replyText, const std::vector<ToolCall>& toolCalls) {
    TokenUsage u;
    u.promptTokens = requestJson.size() / 4 + 1;
    std::size_t n = replyText.size();
    for (const auto& c : toolCalls) n += c.name.size() + c.arguments.size();
    u.completionTokens = n / 4 + (n > 0 ? 1 : 0);
    u.estimated = true;
    return u;
}

ChatResult runProviderCall(const ProviderConfig& config, const std::string& apiKey, const std::string& url,
                           const std::string& body, std::vector<std::string> headers, bool stream,
                           const CancelCheck& cancelled, ProviderDialect& dialect) {
    const auto start = std::chrono::steady_clock::now();
    ChatResult result;
    // Moves result out, so the caller must return at once. The status, attempt count and
    // reachedProvider gathered so far go with it.
    const auto finish = [&](std::string code, std::string message) {
        result.ok = false;
        result.errorCode = std::move(code);
        result.message = std::move(message);
        return finishProviderCall(start, apiKey, std::move(result), body);
    };
    const DestinationGate gate = destinationGate(config, url);
    const auto refusedByPolicy = [&](const std::string& reason) {
        return finish("PROVIDER_UNREACHABLE",
                      "Could not reach the provider: the outbound HTTP settings refuse it (" + reason + ").");
    };
    if (!gate.refusal.empty()) return refusedByPolicy(gate.refusal);
    // The request keeps references to config, body and cancelled and a pointer into gate, so all
    // of them must outlive the loop.
    ProviderHttpRequest request{config, url, body, std::move(headers), stream, cancelled};
    request.policy = gate.policy ? &*gate.policy : nullptr;
    request.allowedByHost = gate.allowedByHost;
    for (int attempt = 0;; ++attempt) {
        if (cancelled && cancelled()) return finish("CANCELLED", "The call was canceled.");
        result.attempts = attempt + 1;
        // Without this, the partial stream of a failed attempt would run into the next one.
        dialect.resetAttempt();
        const ProviderHttpResponse resp = performProviderRequest(request, dialect.onDataLine);
        result.httpStatus = resp.status;
        // Once true it stays true: a later attempt that cannot connect does not undo one that was
        // sent.
        result.reachedProvider = result.reachedProvider || resp.sent;
        // Cancellation, refusal and the size cap also show up as curl errors, so they are sorted
        // out before curlCode is looked at.
        if (resp.cancelled || dialect.stoppedByConsumer()) return finish("CANCELLED", "The call was canceled.");
        if (resp.blocked) return refusedByPolicy(resp.error);
        if (resp.tooLarge)
            return finish("PROVIDER_RESPONSE_TOO_LARGE", "The provider's response exceeded " +
                                                             std::to_string(kProviderReplyCap / 1024) +
                                                             " KB and was discarded.");
        int retryAfter = -1;
        bool retry = false;
        // A line handler that returns false makes curl report a write error, so the dialect's own
        // account of the failure comes first.
        if (auto failure = dialect.streamError()) {
            result.errorCode = failure->code;
            result.message = failure->message;
            retry = failure->retry;
        } else if (resp.timedOut) {
            return finish("PROVIDER_TIMEOUT",
                          "The provider did not answer within " + std::to_string(config.timeoutMs / 1000) + " s.");
        } else if (resp.curlCode != 0) {
            result.errorCode = "PROVIDER_UNREACHABLE";
            result.message = "Could not reach the provider: " + resp.error;
            // Once a delta was passed on, a new attempt would repeat text the consumer already
            // has.
            retry = resp.retryable && !dialect.deltaSent();
        } else if (resp.status < 200 || resp.status > 299) {
            const std::string text = providerErrorDetail(resp.body);
            const std::string detail = text.empty() ? std::string() : " " + text;
            if (resp.status == 429) {
                result.errorCode = "PROVIDER_RATE_LIMITED";
                result.message = "The provider is rate limiting this gateway (HTTP 429)." + detail;
                // No delta check is needed here or for 5xx, because onBody does not pass the body
                // of a non-2xx reply to the line handler.
                retry = true;
                retryAfter = resp.retryAfterSec;
            } else if (resp.status >= 500) {
                result.errorCode = "PROVIDER_ERROR";
                result.message = "The provider reported an error (HTTP " + std::to_string(resp.status) + ")." + detail;
                retry = true;
                retryAfter = resp.retryAfterSec;
            } else {
                return finish("PROVIDER_REJECTED", dialect.rejectedMessage(resp.status, detail));
            }
        } else {
            // Removes the error that an earlier, retried attempt left behind.
            result.errorCode.clear();
            result.message.clear();
            dialect.assemble(resp, result);
            return finishProviderCall(start, apiKey, std::move(result), body);
        }
        // With maxRetries 2, attempts 0 and 1 may wait and go round again; attempt 2 returns its
        // own error.
        if (!retry || attempt >= config.maxRetries) return finishProviderCall(start, apiKey, std::move(result), body);
        if (!waitBeforeRetry(config, attempt, retryAfter, cancelled, result.errorCode))
            return finish("CANCELLED", "The call was canceled.");
    }
}

}  // namespace ostrel::ai
