/*
 * Sends text messages and voice calls as form-encoded HTTPS POST requests to the provider. A
 * sender takes a snapshot of its settings under the lock, fits the text to the provider's limit,
 * escapes it into a form and hands that to one shared request routine. The request blocks the
 * calling thread until it ends, times out or is aborted, and every failure reaches the caller as
 * the exception type of that sender.
 */
#include "notify/SmsSender.h"

#include <memory>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include "notify/CurlAbort.h"
#include "notify/ProviderTexts.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

constexpr std::size_t kMaxResponseBytes = 64 * 1024;

// Keeps at most 64 KiB of the response but reports the whole chunk as taken, because libcurl fails
// the transfer when fewer bytes are returned. With 65,000 bytes stored and 16,384 arriving, 536
// are appended and 16,384 returned. The inner min keeps the subtraction from wrapping below zero.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    out->append(data, std::min(n, kMaxResponseBytes - std::min(out->size(), kMaxResponseBytes)));
    return n;
}

// What differs between the two requests: the log prefix, the end of the URL path, and the full
// error text for empty settings.
struct Kind {
    const char* tag;
    const char* resource;
    const char* missing;
};

template <typename Error>
void post(const SmsSettings& s, const Kind& kind, const std::string& form, const std::atomic<bool>* abort) {
    if (s.accountSid.empty() || s.authToken.empty() || s.fromNumber.empty()) throw Error(kind.missing);
    if (!isValidAccountSid(s.accountSid))
        throw Error(std::string(kind.tag) + " accountSid must be letters and digits");
    // The owner frees the handle on every way out, including the throws below.
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw Error(std::string(kind.tag) + " curl_easy_init() failed");
    CURL* h = handle.get();
    const std::string url = "https://" + s.apiHost + "/2010-04-01/Accounts/" + s.accountSid + kind.resource;
    std::string response;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is not followed, so a 3xx answer ends in the status check below as a failure.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // No proxy from the process environment: the settings alone say where this goes.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_USERNAME, s.accountSid.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, s.authToken.c_str());
    if (!s.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
    // libcurl does not copy this buffer, so `form` has to outlive the transfer; the callers hold
    // it in a local.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The limit for the whole transfer; the 15 seconds for connecting count towards it.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    cutShortOnAbort(h, abort);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        const std::string text = transferFailureText(rc, abort);
        spdlog::error("{} {}", kind.tag, text);
        throw Error(std::string(kind.tag) + " " + text);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports success for a completed exchange whatever the HTTP status, so a refusal such
    // as 401 is caught here.
    if (status < 200 || status > 299) {
        const std::string text = std::string(kind.tag) + " Twilio returned HTTP " + std::to_string(status) + ": " + response;
        spdlog::error("{}", sanitizedForLog(text, 600));
        throw Error(text);
    }
}

}  // namespace

bool isValidAccountSid(std::string_view sid) {
    if (sid.empty()) return false;
    for (char c : sid)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. The "+" of a phone
// number becomes %2B; left as it is, form decoding would turn it into a blank.
std::string formEscape(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up give a valid index into `hex` after the shift.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out += c;
        else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Replaces the credentials and the sending number only; apiHost and caFile keep their values from
// construction.
void ProviderSender::reconfigure(SmsSettings settings) {
    std::lock_guard lock(mutex_);
    settings_.accountSid = std::move(settings.accountSid);
    settings_.authToken = std::move(settings.authToken);
    settings_.fromNumber = std::move(settings.fromNumber);
}

bool ProviderSender::isConfigured() const {
    std::lock_guard lock(mutex_);
    return !settings_.accountSid.empty() && !settings_.authToken.empty() && !settings_.fromNumber.empty();
}

// Returning a copy means the mutex is not held during a request: a reconfigure meanwhile does not
// wait for it and takes effect with the next message.
SmsSettings ProviderSender::copy() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void SmsSender::send(const std::string& to, const std::string& body, const std::atomic<bool>* abort) {
    const SmsSettings s = copy();
    // Cut before escaping, since the limit counts the characters of the message and not those of
    // the form.
    const std::string sent = smsBodyWithinLimit(body);
    const std::string form = "From=" + formEscape(s.fromNumber) + "&To=" + formEscape(to) + "&Body=" + formEscape(sent);
    post<SmsSendError>(s,
                       {"[SmsSender]", "/Messages.json",
                        "[SmsSender] No Twilio configuration — the SMS channel is registered but not configured."},
                       form, abort);
    spdlog::info("[SmsSender] SMS sent to {} ({} bytes body).", sanitizedForLog(to), sent.size());
}

void VoiceSender::call(const std::string& to, const std::string& message, const std::atomic<bool>* abort) {
    const SmsSettings s = copy();
    const std::string twiml = callTwiml(message);
    const std::string form = "From=" + formEscape(s.fromNumber) + "&To=" + formEscape(to) + "&Twiml=" + formEscape(twiml);
    post<VoiceSendError>(s,
                         {"[VoiceSender]", "/Calls.json",
                          "[VoiceSender] No Twilio configuration — the voice channel is registered but not configured."},
                         form, abort);
    spdlog::info("[VoiceSender] Voice call placed to {} ({} bytes spoken).", sanitizedForLog(to), message.size());
}

}  // namespace ostrel::api
