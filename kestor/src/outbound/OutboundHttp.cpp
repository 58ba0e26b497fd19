/*
 * Sends HTTP requests for callers under a configurable policy and gives each an answer, a log line
 * and, when an audit logger is set, an audit row. send takes a snapshot of the policy, counts the
 * call against the concurrency limit and hands it to sendWith, which validates the request, puts
 * secrets in and follows redirects itself, one transfer at a time. Each redirect target goes
 * through the host and address checks again before it is contacted. Failures come back as an error
 * code and message rather than as exceptions. stop raises a flag that refuses new calls and ends
 * those in flight.
 */
#include "outbound/OutboundHttp.h"
#include "platform/AsciiText.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <spdlog/spdlog.h>

#include "outbound/OutboundHttpSettings.h"
#include "outbound/OutboundTransfer.h"
#include "outbound/SecretPlaceholder.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/ISecretStore.h"

namespace ostrel::api {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxUrlBytes = 16384;
constexpr std::size_t kMaxHeaders = 100;
constexpr std::int32_t kMaxTimeoutMs = 60000;

std::string upperAscii(std::string s) {
    // Changes only ASCII letters, whatever the process locale is.
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string cleanHost(std::string_view host) {
    std::string out;
    // Drops control bytes and limits the length, because the result goes into log lines and audit
    // rows, where a line break would split an entry.
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127) out += c;
        if (out.size() == 253) break;
    }
    return out;
}

bool isTokenChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // These are the characters HTTP allows in a header name besides letters and digits. Space,
    // colon and line breaks are not among them, so a name cannot run into its value or start
    // another header.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Expects a lower-case name. These headers govern routing, framing and the connection, and a
// caller's copy could contradict what is actually sent.
bool isReservedHeader(const std::string& lower) {
    static const char* const kReserved[] = {"host",    "content-length", "transfer-encoding",   "connection",
                                            "upgrade", "te",             "trailer",             "keep-alive",
                                            "proxy-authorization", "proxy-connection", "expect"};
    return std::any_of(std::begin(kReserved), std::end(kReserved), [&](const char* r) { return lower == r; });
}

std::string base64(std::string_view bytes) {
    // Four characters for every three bytes, rounded up: 5 bytes need 8. EVP_EncodeBlock also
    // writes a terminating zero, which lands on the string's own terminator and is not part of n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

void redact(std::string& text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // Very short values would match too much ordinary text, so they are skipped.
        if (secret.size() < 4) continue;
        std::size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            text.replace(pos, secret.size(), "***");
            // Continues after the inserted stars, so the replacement is not searched again and the
            // loop always moves on.
            pos += 3;
        }
    }
}

bool isTlsFailure(int code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

// The curl results that a connection turned down by policy may surface as. sendWith uses them only
// together with a count of refused connections.
bool isConnectFailure(int code) {
    return code == CURLE_FAILED_INIT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
}

// Keeps what the answer already knows, such as the host and the redirect count, but drops status,
// headers and body so that no partial response leaves with an error.
OutboundResponse failure(OutboundResponse answer, std::string code, std::string message) {
    answer.ok = false;
    answer.errorCode = std::move(code);
    answer.errorMessage = std::move(message);
    answer.status = 0;
    answer.headers.clear();
    answer.body.clear();
    return answer;
}

}  // namespace

OutboundHttp::OutboundHttp(const OutboundPolicy& policy) : policy_(std::make_shared<const OutboundPolicy>(policy)) {
    initCurlOnce();
}

void OutboundHttp::setPolicy(const OutboundPolicy& policy) {
    // The new policy is built before the lock is taken. Calls already running keep the snapshot
    // they started with, since policies are replaced and not edited.
    auto next = std::make_shared<const OutboundPolicy>(policy);
    std::lock_guard lock(mutex_);
    policy_ = std::move(next);
}

OutboundPolicy OutboundHttp::currentPolicy() const {
    std::lock_guard lock(mutex_);
    return *policy_;
}

bool OutboundHttp::reloadIfChanged(const nlohmann::json& section) { return reloadOutboundHttpIfChanged(section); }

void OutboundHttp::setTrustFile(std::string path) { setOutboundTrustFile(std::move(path)); }

void OutboundHttp::stop() {
    // exchange makes repeated calls log once. The flag is not cleared again here, so stopping is
    // final for this object.
    if (!stopped_.exchange(true))
        spdlog::info("[OutboundHttp] Stopping: new calls are refused and calls in flight are ended.");
}

OutboundResponse OutboundHttp::send(const OutboundRequest& request, const std::atomic<bool>* cancel) {
    std::shared_ptr<const OutboundPolicy> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = policy_;
    }
    const auto start = Clock::now();
    // n includes this call: with a limit of 4, the fifth concurrent call gets 5 and is answered
    // BUSY. Refused calls are counted too until they finish.
    const std::int32_t n = inFlight_.fetch_add(1) + 1;
    OutboundResponse answer;
    try {
        if (stopped_.load() || (cancel && cancel->load())) {
            answer = failure({}, "STOPPING", "the gateway is stopping");
        } else if (n > static_cast<std::int64_t>(snapshot->maxConcurrent)) {
            answer = failure({}, "BUSY",
                             std::to_string(snapshot->maxConcurrent) +
                                 " outbound calls are already in flight (the Outbound HTTP limit); try again later");
        } else {
            answer = sendWith(*snapshot, request, cancel);
        }
    } catch (const std::exception& e) {
        // If sendWith throws, nothing has been assigned to answer, so the failure carries no host
        // and is logged as "(no host)".
        answer = failure(std::move(answer), "NETWORK", std::string("the call failed: ") + e.what());
    } catch (...) {
        answer = failure(std::move(answer), "NETWORK", "the call failed");
    }
    // Both handlers above turn an exception into an answer, so the slot is given back after failed
    // calls too. An early return before this line would use it up for good.
    inFlight_.fetch_sub(1);
    answer.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    answer.host = cleanHost(answer.host);

    // The caller's text: a refused method is logged and audited as it was given.
    const std::string method = platform::sanitizedForLog(upperAscii(request.method), 32);
    const std::string caller = request.caller.empty() ? "(unnamed caller)" : request.caller;
    const std::string host = answer.host.empty() ? "(no host)" : answer.host;
    if (answer.ok) {
        spdlog::info("[OutboundHttp] {} {} {} -> {} ({} ms{})", platform::sanitizedForLog(caller), method, host,
                     answer.status, answer.elapsedMs,
                     answer.redirects != 0 ? ", " + std::to_string(answer.redirects) + " redirect(s)" : "");
    } else {
        spdlog::warn("[OutboundHttp] {} {} {} -> {}: {} ({} ms)", platform::sanitizedForLog(caller), method, host,
                     answer.errorCode, platform::sanitizedForLog(answer.errorMessage), answer.elapsedMs);
    }
    if (audit_) {
        try {
            // ok only means that a response arrived. A 404 is therefore logged as a normal answer
            // but audited as a failure.
            audit_->log(request.auditUser, request.auditRole, "OUTBOUND_HTTP",
                        caller + " " + method + " " + host + " -> " +
                            (answer.ok ? std::to_string(answer.status) : answer.errorCode),
                        answer.ok && answer.status < 400 ? "success" : "failure", "");
        } catch (...) {
            // The audit trail records its own gaps; the caller still gets its answer.
        }
    }
    return answer;
}

OutboundResponse OutboundHttp::sendWith(const OutboundPolicy& policy, const OutboundRequest& request,
                                        const std::atomic<bool>* cancel) const {
    OutboundResponse answer;
    // Moves answer away, so its result must be returned at once and answer not used afterwards.
    auto fail = [&](std::string code, std::string message) {
        return failure(std::move(answer), std::move(code), std::move(message));
    };

    // Settings that could not be accepted block every call instead of falling back to defaults.
    if (!policy.invalidReason.empty())
        return fail("DISABLED", "outbound HTTP is refused until its settings are fixed: " + policy.invalidReason);
    std::string method = upperAscii(request.method);
    static const char* const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
    if (std::none_of(std::begin(kMethods), std::end(kMethods), [&](const char* m) { return method == m; }))
        return fail("INVALID", "method must be one of GET, POST, PUT, PATCH, DELETE, HEAD");
    if (request.url.size() > kMaxUrlBytes) return fail("INVALID", "the URL is longer than 16 KB");
    if (request.headers.size() > kMaxHeaders) return fail("INVALID", "more than 100 headers");
    const std::size_t schemeEnd = request.url.find("://");
    if (schemeEnd == std::string::npos) return fail("INVALID", "the URL must start with http:// or https://");
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = request.url.find_first_of("/?#", authorityStart);
    const std::string authority = request.url.substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    // Checked on the text as given, before any substitution, so a secret's value can never choose
    // where the request goes.
    if (containsPlaceholderOpening(authority))
        return fail("INVALID", "a secret may not be used in the host part of a URL");
    if (authority.find('@') != std::string::npos)
        return fail("INVALID", "credentials in the URL are not allowed; send an Authorization header instead");
    {
        // A provisional host, so that refusals before the full parse can still be logged with one.
        // "Example.com:80" gives "example.com", and "[::1]:8443" gives "::1".
        std::string early;
        if (authority.starts_with("[")) {
            const std::size_t close = authority.find(']');
            early = close == std::string::npos ? authority : authority.substr(1, close - 1);
        } else {
            const std::size_t colon = authority.rfind(':');
            early = colon == std::string::npos ? authority : authority.substr(0, colon);
        }
        answer.host = cleanHost(platform::lowerAscii(early));
    }

    // Secrets: collect, resolve, remember what must never come back.
    std::vector<std::string> names;
    // Keeps each name once, in the order first seen, so a secret used in several places is fetched
    // a single time.
    auto collect = [&](std::string_view text) {
        for (auto& name : collectPlaceholderNames(text))
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    collect(request.url);
    collect(request.body);
    if (request.basicAuth) {
        collect(request.basicAuth->first);
        collect(request.basicAuth->second);
    }
    for (const auto& [name, value] : request.headers) {
        // Only header values go through substitution, so a placeholder in a name is refused rather
        // than sent literally.
        if (containsPlaceholderOpening(name)) return fail("INVALID", "a secret may not be used as a header name");
        collect(value);
    }
    std::map<std::string, std::string> values;
    std::vector<const OutboundSecret*> used;
    for (const auto& name : names) {
        // The pointer refers into policy, which the snapshot held by send keeps alive for the
        // whole call.
        const OutboundSecret* secret = policy.findSecret(name);
        if (!secret) return fail("SECRET", "secret '" + name + "' is not defined in the Outbound HTTP settings");
        const auto value = secretStore_ ? secretStore_->get(secret->storeName) : std::nullopt;
        // No store, no entry and an empty value all end here, so a request never goes out with a
        // blank where a secret belongs.
        if (!value || value->empty())
            return fail("SECRET", "secret '" + name + "' has no value stored on this gateway");
        values[name] = *value;
        used.push_back(secret);
    }
    const SecretLookup lookup = [&values](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // A secret travels only where nobody on the path can read or redirect it.
    if (!used.empty() && (!request.verifyTls || !platform::lowerAscii(request.url.substr(0, schemeEnd)).starts_with("https")))
        return fail("SECRET", "secret '" + used.front()->name + "' may not be sent without TLS verification");

    // Parsed after substitution, so the checks below judge the URL that will really be sent.
    auto parsed = parseOutboundUrl(substituteSecrets(request.url, SecretEncoding::Percent, lookup));
    if (!parsed) return fail("INVALID", parsed.error());
    answer.host = parsed->host;
    // Every secret in the request must allow this host; one that does not is enough to refuse the
    // call.
    for (const auto* secret : used) {
        if (!secretAllowsHost(*secret, parsed->host, parsed->isAddressLiteral ? &parsed->address : nullptr))
            return fail("SECRET", "secret '" + secret->name + "' may not be sent to " + parsed->host +
                                      " (its allowed hosts are set in the Outbound HTTP settings)");
    }
    const HostVerdict hostVerdict = checkOutboundHost(policy, parsed->host);
    if (hostVerdict.denied) return fail("BLOCKED", hostVerdict.reason);
    bool allowedByHost = hostVerdict.allowedByHost;
    // A literal address can be judged now. For a host name, allowedByHost is passed on to the
    // transfer, which reports the connections it refused.
    if (parsed->isAddressLiteral) {
        const auto v = checkOutboundDestination(policy, parsed->address, allowedByHost);
        if (!v.allowed) return fail("BLOCKED", v.reason);
    }

    PreparedRequest prepared;
    prepared.url = parsed->url;
    prepared.method = method;
    std::size_t requestBytes = prepared.url.size();
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return fail("INVALID", "'" + name + "' is not a valid header name");
        if (isReservedHeader(platform::lowerAscii(name)))
            return fail("INVALID", "the " + name + " header is set by the gateway and may not be sent by a caller");
        const std::string substituted = substituteSecrets(value, SecretEncoding::Raw, lookup);
        // The explicit length 3 keeps the zero byte in the search set. A line break here would let
        // a value add headers of its own.
        if (substituted.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            // The message names the secret and leaves its value out.
            const auto inValue = collectPlaceholderNames(value);
            if (!inValue.empty())
                return fail("SECRET", "the value of secret '" + inValue.front() +
                                          "' contains a line break, so it cannot go in a header");
            return fail("INVALID", "the value of header " + name + " contains a line break");
        }
        prepared.headers.emplace_back(name, substituted);
        // The 4 stands for the colon, the space and the line ending of each header.
        requestBytes += name.size() + substituted.size() + 4;
    }
    std::vector<std::string> redactions;
    for (const auto& [name, value] : values) redactions.push_back(value);
    if (request.basicAuth) {
        for (const auto& [name, value] : prepared.headers)
            if (platform::lowerAscii(name) == "authorization")
                return fail("INVALID", "pass auth= or an Authorization header, not both");
        const std::string user = substituteSecrets(request.basicAuth->first, SecretEncoding::Raw, lookup);
        const std::string password = substituteSecrets(request.basicAuth->second, SecretEncoding::Raw, lookup);
        // Basic auth joins user and password with a colon, and the receiver splits at the first
        // one. A user name "a:b" would lose "b" to the password.
        if (user.find(':') != std::string::npos) return fail("INVALID", "a Basic auth user name may not contain ':'");
        const std::string encoded = base64(user + ":" + password);
        prepared.headers.emplace_back("Authorization", "Basic " + encoded);
        requestBytes += encoded.size() + 21;
        // The encoded pair does not contain the password in readable form, so redacting the plain
        // value would miss an echoed Authorization header.
        if (!used.empty()) redactions.push_back(encoded);
    }
    prepared.body = substituteSecrets(
        request.body, request.bodyKind == 1 ? SecretEncoding::JsonString : SecretEncoding::Raw, lookup);
    // POST, PUT and PATCH send a body even when it is empty; the other methods do so only when
    // there is one.
    prepared.sendsBody = !prepared.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    requestBytes += prepared.body.size();
    // Measured after substitution, so the length of secret values counts towards the limit.
    if (static_cast<std::int64_t>(requestBytes) > policy.maxRequestBytes)
        return fail("TOO_LARGE", "the request is " + std::to_string(requestBytes) + " bytes; the limit is " +
                                     std::to_string(policy.maxRequestBytes));

    // A caller's timeout is capped, so 90000 becomes 60000. Zero or a negative value selects the
    // policy's timeout.
    const std::int64_t budget = request.timeoutMs >= 1 ? std::min(request.timeoutMs, kMaxTimeoutMs)
                                                       : static_cast<std::int64_t>(policy.timeoutMs);
    // One budget covers the whole chain of redirects: with 5000 ms and a first hop of 3200 ms, the
    // next transfer gets at most 1800 ms.
    const auto budgetStart = Clock::now();
    const std::string budgetText = std::to_string(budget);

    const StopFlags stop{&stopped_, cancel};
    // Each pass makes one transfer and then either returns or adds one to answer.redirects, so the
    // policy's redirect limit also bounds the loop.
    for (;;) {
        if (stop.raised()) return fail("STOPPING", "the gateway is stopping; the call to " + answer.host + " was ended");
        const std::int64_t remaining =
            budget - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - budgetStart).count();
        // Refers into answer. The messages below are built from it before fail moves answer away,
        // and that order has to stay.
        const std::string& host = answer.host;
        if (remaining < 1) return fail("TIMEOUT", "no complete answer from " + host + " within " + budgetText + " ms");
        TransferResult hop = performTransfer(prepared, policy, allowedByHost, static_cast<long>(remaining),
                                             request.verifyTls, stop);
        // The more specific causes are tested first. A connection refused by policy or a response
        // over the limit would otherwise be reported as a plain timeout or network error.
        if (hop.curlCode != 0) {
            const int code = hop.curlCode;
            // An aborted transfer counts as stopping only if a stop flag is raised; otherwise the
            // tests below look for another cause.
            if (code == CURLE_ABORTED_BY_CALLBACK && stop.raised())
                return fail("STOPPING", "the gateway is stopping; the call to " + host + " was ended");
            if (hop.refusedConnections > 0 && isConnectFailure(code))
                return fail("BLOCKED", host + ": " + hop.lastRefusal);
            if (hop.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED)
                return fail("TOO_LARGE", "the response from " + host + " is larger than " +
                                             std::to_string(policy.maxResponseBytes) + " bytes");
            if (hop.headersTooLarge)
                return fail("TOO_LARGE", "the response headers from " + host + " are larger than 64 KB");
            if (code == CURLE_OPERATION_TIMEDOUT)
                return fail("TIMEOUT", "no complete answer from " + host + " within " + budgetText + " ms");
            if (isTlsFailure(code)) return fail("TLS", host + ": " + curlResultText(code));
            if (code == CURLE_COULDNT_RESOLVE_HOST) return fail("NETWORK", "could not resolve " + host);
            return fail("NETWORK", host + ": " + curlResultText(code));
        }
        // Other 3xx codes, such as 304, go back to the caller as ordinary answers.
        const bool redirect = hop.status == 301 || hop.status == 302 || hop.status == 303 || hop.status == 307 ||
                              hop.status == 308;
        auto finalAnswer = [&]() {
            answer.ok = true;
            answer.status = hop.status;
            answer.headers = std::move(hop.headers);
            answer.body = std::move(hop.body);
            // A server may echo what it was sent, so the secrets are taken out of the body and the
            // header values before the caller sees them.
            if (!redactions.empty()) {
                redact(answer.body, redactions);
                for (auto& [name, value] : answer.headers) redact(value, redactions);
            }
            return answer;
        };
        // With redirects turned off, or without a target, the 3xx response itself is the
        // successful answer.
        if (!redirect || policy.maxRedirects < 1 || hop.redirectTarget.empty()) return finalAnswer();
        // With a limit of 3, three redirects are followed and the fourth one fails.
        if (answer.redirects >= static_cast<std::int32_t>(policy.maxRedirects))
            return fail("TOO_MANY_REDIRECTS", "more than " + std::to_string(policy.maxRedirects) + " redirects");
        auto target = parseOutboundUrl(hop.redirectTarget);
        if (!target) return fail("BLOCKED", "a redirect from " + host + " was refused: " + target.error());
        // A change of scheme or port counts as well, so going from http to https on the same host
        // is cross-origin.
        const bool crossOrigin =
            target->host != parsed->host || target->port != parsed->port || target->scheme != parsed->scheme;
        // The secret's host rules were checked for the first host only. The redirect response is
        // returned, and the caller can decide what to do with it.
        if (crossOrigin && !used.empty()) {
            spdlog::info("[OutboundHttp] {}: redirect from {} to {} not followed; the request carries a secret.",
                         platform::sanitizedForLog(request.caller), host, cleanHost(target->host));
            return finalAnswer();
        }
        // The verdict for the earlier host does not carry over: a host allowed by name may
        // redirect to one that is not.
        const HostVerdict targetVerdict = checkOutboundHost(policy, target->host);
        if (targetVerdict.denied) return fail("BLOCKED", "a redirect was refused: " + targetVerdict.reason);
        if (target->isAddressLiteral) {
            const auto v = checkOutboundDestination(policy, target->address, targetVerdict.allowedByHost);
            if (!v.allowed) return fail("BLOCKED", "a redirect was refused: " + v.reason);
        }
        auto dropHeaders = [&](std::initializer_list<const char*> lowerNames) {
            std::erase_if(prepared.headers, [&](const auto& h) {
                const std::string lower = platform::lowerAscii(h.first);
                return std::any_of(lowerNames.begin(), lowerNames.end(), [&](const char* n) { return lower == n; });
            });
        };
        // Credentials meant for one origin are not passed to another, including the header made
        // from basicAuth. They are removed from prepared itself, so a later redirect back to the
        // first host does not restore them.
        if (crossOrigin) dropHeaders({"authorization", "cookie", "proxy-authorization"});
        // A 303 turns any method but HEAD into GET, while 301 and 302 do so only for POST. A PUT
        // answered with 302, or any request answered with 307 or 308, is repeated with its method
        // and body.
        if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && prepared.method == "POST")) {
            if (prepared.method != "HEAD") prepared.method = "GET";
            prepared.body.clear();
            prepared.sendsBody = false;
            dropHeaders({"content-type"});
        }
        prepared.url = target->url;
        // From here on this target is the current origin, so the next redirect is compared with it
        // and not with the first URL. The url has to be copied before this move.
        parsed = std::move(target);
        allowedByHost = targetVerdict.allowedByHost;
        answer.host = parsed->host;
        ++answer.redirects;
    }
}

}  // namespace ostrel::api
