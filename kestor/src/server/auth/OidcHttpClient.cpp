/*
 * Makes one HTTP request at a time on the calling thread with libcurl and returns an answer only
 * if it arrived whole and within its bounds. The GET and POST hooks both go through
 * sendViaDedicatedLoop, which sets up a fresh curl handle per request and lets two callbacks
 * collect the body and count header bytes in one Collected on its stack. The hooks then turn any
 * status but 200 into nothing. Calls share an atomic stop flag, read before a request starts and
 * again by curl's progress callback while it runs.
 */
#include "server/auth/OidcHttpClient.h"

#include <atomic>
#include <memory>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include "outbound/OutboundTransfer.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

// The whole exchange, connection and TLS set-up included: a provider that
// trickles its answer is cut off here, not waited for.
constexpr long kRequestTimeoutMs = 10000;
// Discovery documents, key sets and token answers are a few kilobytes; a
// provider sending more is broken or hostile, and is not read into memory.
constexpr std::size_t kMaxAnswerBytes = 1048576;
// Headers need a bound of their own: they never reach collectBody, so kMaxAnswerBytes does not
// hold them.
constexpr std::size_t kMaxHeaderBytes = 65536;

// Atomic because one thread may set it while others are inside a request.
std::atomic<bool> g_stopped{false};

// curl asks about once a second, even while the provider says nothing.
int stopCheck(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_stopped.load() ? 1 : 0; }

// Filled by both callbacks during one transfer. tooLarge is needed because curl reports a refusal
// by a callback as a plain write error, which alone would not tell the size limit from other
// causes.
struct Collected {
    std::string body;
    std::size_t headerBytes = 0;
    bool tooLarge = false;
};

// Returning fewer bytes than curl offered makes it abort, so 0 ends the transfer before the chunk
// is stored. With 1048000 bytes held, a chunk of 576 still fits and one of 577 ends the request.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* got = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    if (got->body.size() + n > kMaxAnswerBytes) {
        got->tooLarge = true;
        return 0;
    }
    got->body.append(data, n);
    return n;
}

// Header lines are counted and then dropped; the sum runs over the whole transfer, not over one
// line.
std::size_t countHeader(char*, std::size_t size, std::size_t count, void* user) {
    auto* got = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    got->headerBytes += n;
    if (got->headerBytes > kMaxHeaderBytes) {
        got->tooLarge = true;
        return 0;
    }
    return n;
}

}  // namespace

std::optional<SplitUrl> splitUrl(std::string_view url) {
    std::size_t prefix = 0;
    if (url.starts_with("https://")) prefix = 8;
    else if (url.starts_with("http://")) prefix = 7;
    else return std::nullopt;
    // The search starts behind the scheme's own two slashes, so the first "/" found ends the
    // authority. Host "idp" with port 8443 and "/a?b=1" splits before "/a", and the query stays
    // with the path.
    const auto slash = url.find('/', prefix);
    if (slash == std::string_view::npos) return SplitUrl{std::string(url), "/"};
    return SplitUrl{std::string(url.substr(0, slash)), std::string(url.substr(slash))};
}

OidcHttpAnswer sendViaDedicatedLoop(const std::string& url, OidcHttpMethod method, const std::string& body,
                                    const std::string& caFile) {
    const auto parts = splitUrl(url);
    if (!parts) {
        spdlog::error("[OidcService] makeDrogonHooks: unparseable URL '{}'", platform::sanitizedForLog(url));
        return {};
    }
    // A stop that comes after this test is caught by stopCheck during the transfer.
    if (g_stopped.load()) {
        spdlog::warn("[OidcService] request to '{}' not sent: the gateway is stopping", platform::sanitizedForLog(url));
        return {};
    }
    initCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {};
    CURL* h = curl.get();
    const std::string target = parts->server + parts->path;
    Collected got;
    curl_slist* list = nullptr;
    if (method == OidcHttpMethod::Post) {
        list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
        // A header without a value tells curl to leave it out. Otherwise curl may announce a
        // larger body with "Expect: 100-continue" and wait for the server's go-ahead before
        // sending it.
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // With the size given, curl does not look for a terminating zero. It does not copy the
        // data either, so body must stay alive until curl_easy_perform returns.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    // curl only borrows the list, so this owner has to outlive the transfer. For a GET the list is
    // null and nothing is freed.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    // The path goes out as written, as the provider published it.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as its own 3xx answer, which the hooks refuse as not being 200.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // No proxy from the environment: the provider is reached directly.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps curl from using signals for timeouts, which does not suit a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kRequestTimeoutMs);
    // Ends the request early when the server declares a larger length; an answer of undeclared
    // length is held by collectBody.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, countHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // This sets the lowest version, so TLS 1.3 can still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Ostrel-Kestor");
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // curl calls the progress function only while NOPROGRESS is 0; without this line stopCheck
    // would never run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stopCheck);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            spdlog::warn("[OidcService] request to '{}' cut short: the gateway is stopping",
                         platform::sanitizedForLog(url));
        else if (got.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
            spdlog::error("[OidcService] the answer of '{}' exceeds {} bytes", platform::sanitizedForLog(url),
                          kMaxAnswerBytes);
        else
            spdlog::error("[OidcService] request to '{}' failed: {}", platform::sanitizedForLog(url),
                          curl_easy_strerror(rc));
        return {};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    OidcHttpAnswer answer;
    // Set for whatever status arrived, a 500 included; judging the status is left to the hooks.
    answer.sent = true;
    answer.status = static_cast<int>(status);
    answer.body = std::move(got.body);
    return answer;
}

void setSsoRequestsStopped(bool stopped) { g_stopped.store(stopped); }

// A 200 with an empty body gives an empty string, which callers can tell from the nothing of a
// failure.
std::optional<std::string> httpGetHook(const std::string& url, const std::string& caFile) {
    const auto answer = sendViaDedicatedLoop(url, OidcHttpMethod::Get, {}, caFile);
    if (!answer.sent) {
        spdlog::error("[OidcService] GET failed for '{}'", platform::sanitizedForLog(url));
        return std::nullopt;
    }
    if (answer.status != 200) {
        spdlog::error("[OidcService] GET '{}' returned HTTP {}", platform::sanitizedForLog(url), answer.status);
        return std::nullopt;
    }
    return answer.body;
}

std::optional<std::string> httpPostHook(const std::string& url, const std::string& body, const std::string& caFile) {
    const auto answer = sendViaDedicatedLoop(url, OidcHttpMethod::Post, body, caFile);
    if (!answer.sent) {
        spdlog::error("[OidcService] POST failed for '{}'", platform::sanitizedForLog(url));
        return std::nullopt;
    }
    if (answer.status != 200) {
        spdlog::error("[OidcService] POST '{}' returned HTTP {}", platform::sanitizedForLog(url), answer.status);
        return std::nullopt;
    }
    return answer.body;
}

}  // namespace ostrel::api
