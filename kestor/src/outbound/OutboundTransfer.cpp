/*
 * Runs one prepared request as a single libcurl exchange and splits URL text into the parts a
 * policy check needs. performTransfer fills a TransferResult and passes its address to libcurl, so
 * the socket, body and header callbacks read the policy and body limit from it and write their
 * findings back. Fields of the result tell an exceeded size limit or a refused address from a
 * network failure. Redirects are reported, not followed. The trust file path is shared between
 * threads under a mutex, and initCurlOnce has to run before the first transfer.
 */
#include "outbound/OutboundTransfer.h"
#include "platform/AsciiText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace ostrel::api {

namespace {

// Limit on the header bytes of one transfer, summed over all its header blocks, interim responses
// included.
constexpr std::uint64_t kMaxHeaderBytes = 65536;

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() {
        if (h) curl_url_cleanup(h);
    }
};

// Owns a string that libcurl allocated; it has to go back through curl_free, whichever way
// readPart returns.
struct CurlString {
    char* s = nullptr;
    ~CurlString() {
        if (s) curl_free(s);
    }
};

// Returns false for a part the URL does not have, and leaves `out` untouched then, so callers
// clear or reject it themselves.
bool readPart(CURLU* h, CURLUPart part, std::string& out, unsigned flags = 0) {
    CurlString s;
    if (curl_url_get(h, part, &s.s, flags) != CURLUE_OK || !s.s) return false;
    out = s.s;
    return true;
}

// libcurl calls this after name resolution, once for an address it is about to try, so the policy
// sees the real address and not only the host name. Returning CURL_SOCKET_BAD fails that address
// alone; libcurl may go on to the next one, which is why refusals are counted and only the last
// reason is kept.
curl_socket_t openCheckedSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    auto* result = static_cast<TransferResult*>(data);
    const auto refusal = refusedSocketAddress(*result->policy, result->allowedByHost, purpose == CURLSOCKTYPE_IPCXN,
                                              address->family, &address->addr, address->addrlen);
    if (refusal) {
        ++result->refusedConnections;
        result->lastRefusal = *refusal;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Returning fewer bytes than were offered makes libcurl end the transfer with a write error;
// bodyTooLarge tells the caller why. A body of exactly bodyLimit bytes passes. With a limit of 10
// and 8 bytes held, a chunk of 3 is dropped whole and the body stays at 8.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* result = static_cast<TransferResult*>(user);
    const std::size_t n = size * count;
    if (result->body.size() + n > result->bodyLimit) {
        result->bodyTooLarge = true;
        return 0;
    }
    result->body.append(data, n);
    return n;
}

std::string trimHeaderPart(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// Receives one header line per call, line ending included. "Content-Type: text/html\r\n" is stored
// as "content-type" and "text/html"; a repeated name gives a further entry, in order of arrival.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* result = static_cast<TransferResult*>(user);
    const std::size_t n = size * count;
    result->headerBytes += n;
    if (result->headerBytes > kMaxHeaderBytes) {
        result->headersTooLarge = true;
        return 0;
    }
    const std::string_view line(data, n);
    // A status line opens a new header block, for example after a 100 Continue, so only the last
    // block's headers remain. headerBytes is not reset, which keeps a long run of interim
    // responses within the limit.
    if (line.size() > 4 && line.starts_with("HTTP/")) {
        result->headers.clear();
        return n;
    }
    const std::size_t colon = line.find(':');
    // The blank line that ends a block has no colon and is skipped, as is a line with an empty
    // name.
    if (colon != std::string_view::npos && colon >= 1)
        result->headers.emplace_back(platform::lowerAscii(trimHeaderPart(line.substr(0, colon))),
                                     trimHeaderPart(line.substr(colon + 1)));
    return n;
}

// A nonzero return makes libcurl abort the transfer.
int stopCheck(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const StopFlags*>(data);
    return stop && stop->raised() ? 1 : 0;
}

std::mutex gTrustMutex;
std::string gTrustFile;

// Returns a copy, so a path set by another thread meanwhile cannot change the string a transfer is
// using.
std::string trustFile() {
    std::lock_guard lock(gTrustMutex);
    return gTrustFile;
}

}  // namespace

void setOutboundTrustFile(std::string path) {
    std::lock_guard lock(gTrustMutex);
    gTrustFile = std::move(path);
}

// Concurrent first callers wait until the one global initialisation has finished.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string curlResultText(int code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }

std::optional<std::string> refusedSocketAddress(const OutboundPolicy& policy, bool allowedByHost, bool connection,
                                                int family, const void* address, std::size_t length) {
    if (!connection) return "an unexpected socket kind was requested";
    IpAddress ip;
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* in = static_cast<const sockaddr_in*>(address);
        std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
    } else if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* in6 = static_cast<const sockaddr_in6*>(address);
        ip.ipv6 = true;
        std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    } else {
        return "the address family is not supported";
    }
    const DestinationVerdict verdict = checkOutboundDestination(policy, ip, allowedByHost);
    if (!verdict.allowed) return verdict.reason;
    return std::nullopt;
}

std::expected<ParsedUrl, std::string> parseOutboundUrl(const std::string& text) {
    UrlHandle u;
    if (!u.h) return std::unexpected("could not start a URL parser");
    // With no flags set, a URL without a scheme is an error and no scheme is guessed.
    if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::unexpected("the URL could not be parsed (spaces and other unsafe characters must be percent-encoded)");
    ParsedUrl parsed;
    if (!readPart(u.h, CURLUPART_SCHEME, parsed.scheme)) parsed.scheme.clear();
    parsed.scheme = platform::lowerAscii(parsed.scheme);
    if (parsed.scheme != "http" && parsed.scheme != "https")
        return std::unexpected("only http:// and https:// URLs may be called");
    std::string ignored;
    if (readPart(u.h, CURLUPART_USER, ignored) || readPart(u.h, CURLUPART_PASSWORD, ignored))
        return std::unexpected("credentials in the URL are not allowed; send an Authorization header instead");
    std::string host;
    if (!readPart(u.h, CURLUPART_HOST, host) || host.empty()) return std::unexpected("the URL has no host");
    host = platform::lowerAscii(host);
    // libcurl gives an IPv6 host in brackets; "[::1]" becomes "::1", the form parseIpAddress is
    // given below.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A trailing dot only marks the name as fully qualified. Without this step "example.com."
    // would not equal a rule for "example.com". A host of "." ends up empty and is refused next.
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty() || host.find('%') != std::string::npos) return std::unexpected("the URL's host is not usable");
    parsed.host = host;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none.
    if (!readPart(u.h, CURLUPART_PORT, parsed.port, CURLU_DEFAULT_PORT)) parsed.port.clear();
    if (!readPart(u.h, CURLUPART_URL, parsed.url)) return std::unexpected("the URL could not be parsed");
    if (auto literal = parseIpAddress(parsed.host)) {
        parsed.address = *literal;
        parsed.isAddressLiteral = true;
    }
    return parsed;
}

// Blocks until the exchange ends. The result keeps a pointer to `policy`, so the policy must
// outlive any use of that pointer. A failure is reported through curlCode, and body and headers
// may then hold what had arrived so far.
TransferResult performTransfer(const PreparedRequest& request, const OutboundPolicy& policy, bool allowedByHost,
                               long remainingMs, bool verifyTls, const StopFlags& stop) {
    TransferResult result;
    result.bodyLimit = static_cast<std::uint64_t>(policy.maxResponseBytes);
    result.policy = &policy;
    result.allowedByHost = allowedByHost;

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.curlCode = CURLE_FAILED_INIT;
        return result;
    }
    curl_slist* list = nullptr;
    bool haveContentType = false;
    for (const auto& [name, value] : request.headers) {
        // libcurl reads "Name:" as an order to remove that header; "Name;" is its form for sending
        // one with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
        if (platform::lowerAscii(name) == "content-type") haveContentType = true;
    }
    // Removes the Expect: 100-continue header, which can hold a larger body back until the server
    // answers.
    list = curl_slist_append(list, "Expect:");
    // Without a type of its own, a body sent through POSTFIELDS would be labelled as form data by
    // libcurl.
    if (request.sendsBody && !request.body.empty() && !haveContentType)
        list = curl_slist_append(list, "Content-Type: application/octet-stream");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    CURL* h = curl.get();
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !request.sendsBody) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // POSTFIELDS implies POST, so another method needs its name set here, including a GET that
        // carries a body.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.sendsBody) {
            // The explicit size lets a body contain zero bytes. POSTFIELDS does not copy the data,
            // so request.body has to stay unchanged until the transfer ends.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The caller gets the next address in redirectTarget and can put its host through the host
    // rules before sending again.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy also overrides the proxy environment variables. Through a proxy,
    // openCheckedSocket would see the proxy's address, not the destination's.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl's timeouts from using signals, which do not suit a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, remainingMs);
    // The total limit includes connecting: 30000 ms left allows 10000 for the connection, 4000
    // left allows 4000.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(remainingMs, 10000L));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &result);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &result);
    // Ends a transfer early when the announced length is too big; collectBody catches a length
    // that was not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy.maxResponseBytes));
    // stopCheck is called only while progress reporting is on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stopCheck);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
    // Offers every encoding this libcurl can decode. collectBody then counts decoded bytes, so a
    // small compressed response cannot grow past the limit.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Ostrel-Kestor");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verifyTls ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verifyTls ? 2L : 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    const std::string trust = trustFile();
    if (!trust.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, trust.c_str());

    result.curlCode = curl_easy_perform(h);
    // Stays 0 when no response arrived.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        result.redirectTarget = location;
    return result;
}

}  // namespace ostrel::api
