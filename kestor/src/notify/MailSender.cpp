/*
 * Builds a mail message and sends it over SMTP with libcurl. The three public wrappers deal with
 * an empty recipient list, choose the content type and pass on to send(), which copies the
 * settings, checks the addresses, sets up a curl handle of its own and blocks until the transfer
 * ends. The mutex guards only the settings, so several threads can send at once and reconfigure()
 * does not wait for a transfer. Failures in send() are thrown as MailSendError. The free functions
 * prepare the header values and the transport choice and touch no shared state.
 */
#include "notify/MailSender.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include "notify/CurlAbort.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"

namespace ostrel::api {

namespace {

// Three bytes become four characters of six bits each, and a shorter tail is padded with '=':
// "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// The result must fit 64 bytes with its terminator; a longer one makes strftime return 0 and the
// text comes out empty. The Date header takes 31 characters.
std::string utcNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // strftime in the "C" locale: English day and month names.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char buf[64];
    const std::size_t n = cLocale ? strftime_l(buf, sizeof buf, format, &utc, cLocale) : std::strftime(buf, sizeof buf, format, &utc);
    return std::string(buf, n);
}

// One deleter for the three libcurl types; the pointer type picks the matching free function.
struct CurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Returns the reason for refusal, or nullopt for an acceptable address. The address is placed
// between angle brackets in the SMTP commands and joined with commas in the To header, so
// characters that could end or split it there are refused. This checks form only, not whether the
// mailbox exists.
std::optional<std::string> validateEmailAddress(std::string_view address) {
    if (address.empty()) return "address is empty";
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return "address contains a control character";
        if (b >= 0x80) return "address contains a non-ASCII character";
        if (c == ' ') return "address contains whitespace";
        if (std::string_view("<>,;\"()").find(c) != std::string_view::npos)
            return std::string("address contains '") + c + "'";
    }
    // Needs at least one character on each side of the last '@': "ops@" and "@example" are both
    // refused.
    const auto at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size())
        return "address is not of the form local@domain";
    return std::nullopt;
}

std::string encodeMailSubject(std::string_view subject) {
    std::string copy(subject);
    bool ascii = true;
    for (auto& c : copy) {
        const auto b = static_cast<unsigned char>(c);
        // A line break in the subject would end the header and start another, so each control
        // character becomes a space and the length stays the same.
        if (b < 0x20 || b == 0x7F) c = ' ';
        if (b >= 0x80) ascii = false;
    }
    // A header line is at most 998 bytes (RFC 5322): a longer plain one goes as encoded words,
    // one per folded line, as a non-ASCII subject does.
    constexpr std::size_t kMaxLine = 998;
    // "Subject: " takes 9 bytes, so a plain subject of up to 989 bytes goes out as it is.
    if (ascii && copy.size() + std::string_view("Subject: ").size() <= kMaxLine) return copy;
    std::string out;
    std::size_t pos = 0;
    while (pos < copy.size()) {
        // 39 bytes are 13 full base64 groups, so 52 characters, or 64 with the 12 of the wrapper,
        // within the 75 that an encoded word may have. The loop below moves the cut back to the
        // start of a character, since each word must decode by itself: a two-byte letter across
        // the cut leaves 38 bytes here. Stopping at 1 makes sure that pos always advances.
        std::size_t len = std::min<std::size_t>(39, copy.size() - pos);
        while (pos + len < copy.size() && len > 1 && (static_cast<unsigned char>(copy[pos + len]) & 0xC0) == 0x80) --len;
        // A line break followed by a space continues the same header; readers drop the gap between
        // adjacent encoded words.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(std::string_view(copy).substr(pos, len)) + "?=";
        pos += len;
    }
    return out;
}

std::string attachmentDisposition(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Short enough for one header line once encoded; the extension stays.
    constexpr std::size_t kMaxNameBytes = 150;
    std::string fileName(name);
    if (fileName.size() > kMaxNameBytes) {
        const auto dot = fileName.rfind('.');
        // The extension counts with its dot and is kept only up to 10 bytes. With ".xlsx" the stem
        // is cut to at most 145 bytes; a longer tail after the last dot is treated as part of the
        // name.
        const std::string ext = dot != std::string::npos && fileName.size() - dot <= 10 ? fileName.substr(dot) : "";
        fileName = platform::truncatedUtf8(fileName, kMaxNameBytes - ext.size()) + ext;
    }
    // Builds both forms in one pass: "é.csv" gives "__.csv" in plain, one underscore per byte, and
    // "%C3%A9.csv" in encoded.
    std::string plain, encoded;
    for (char c : fileName) {
        const auto b = static_cast<unsigned char>(c);
        const bool printable = b >= 0x20 && b < 0x7F;
        // A quote or backslash would end or escape the quoted string, so both become '_' as well.
        plain += printable && c != '"' && c != '\\' ? c : '_';
        // RFC 2231 attribute characters stand; every other byte is %XX.
        const bool attrChar = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                              std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (attrChar) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 0x0F];
        }
    }
    return "Content-Disposition: attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

SmtpTransport smtpTransportFor(const SmtpSettings& s) {
    SmtpTransport t;
    const std::string hostPort = s.host + ":" + std::to_string(s.port);
    // Port 465 expects TLS from the first byte. On other ports, such as 587, the connection starts
    // plain and is upgraded with STARTTLS.
    t.implicitTls = s.useTls && s.port == 465;
    t.url = (t.implicitTls ? "smtps://" : "smtp://") + hostPort;
    // A password never crosses the network in clear: without TLS asked for,
    // a login still requires STARTTLS.
    t.requireTls = s.useTls || !s.password.empty();
    // Zero or a negative value means the default of 60 seconds. The connect limit is never longer
    // than the whole: a timeout of 5000 ms gives 5000 for both, and one of 60000 gives 15000 for
    // connecting.
    t.timeoutMs = s.timeoutMs > 0 ? s.timeoutMs : 60000;
    t.connectTimeoutMs = std::min<std::int64_t>(t.timeoutMs, 15000);
    return t;
}

// Takes effect with the next send; one already running goes on with its own copy.
void MailSender::reconfigure(SmtpSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

// Looks at the host alone; the sender address is checked only when a message is sent.
bool MailSender::isConfigured() const {
    std::lock_guard lock(mutex_);
    return !settings_.host.empty();
}

void MailSender::sendText(const std::vector<std::string>& recipients, const std::string& subject,
                          const std::string& body, const std::atomic<bool>* abort) {
    // An empty list is a logged no-op here, while sendHtml() throws for it.
    if (recipients.empty()) {
        spdlog::warn("[MailSender] sendText() called with empty recipient list — skipping.");
        return;
    }
    send(recipients, subject, body, std::nullopt, "text/plain; charset=UTF-8", abort);
    // Reached only on success, since send() throws on failure.
    spdlog::info("[MailSender] '{}' sent to {} recipient(s).", sanitizedForLog(subject), recipients.size());
}

// Takes no abort flag, so only the timeouts bound this transfer.
void MailSender::sendHtml(const std::vector<std::string>& recipients, const std::string& subject,
                          const std::string& body, bool html) {
    if (recipients.empty()) throw MailSendError("[MailSender] No recipients.");
    send(recipients, subject, body, std::nullopt, html ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8");
    spdlog::info("[MailSender] '{}' sent to {} recipient(s){}.", sanitizedForLog(subject), recipients.size(),
                 html ? " (HTML)" : "");
}

void MailSender::sendWithAttachments(const std::vector<std::string>& recipients, const std::string& reportName,
                                     const std::vector<std::uint8_t>& bytes, const std::string& fileName,
                                     const std::atomic<bool>* abort) {
    if (recipients.empty()) {
        spdlog::warn("[MailSender] send() called with empty recipient list — skipping.");
        return;
    }
    // The type comes from the text after the last dot, in any case: "Report.CSV" goes as text/csv.
    // A name with no dot or an unknown extension is labelled as PDF.
    std::string ext;
    if (const auto dot = fileName.rfind('.'); dot != std::string::npos) ext = fileName.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string type = "application/pdf", label = "PDF";
    if (ext == "csv") type = "text/csv", label = "CSV";
    else if (ext == "xlsx") type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", label = "spreadsheet";
    else if (ext == "html" || ext == "htm") type = "text/html", label = "HTML report";
    const std::string body = "Scheduled report '" + reportName + "' generated at " + utcNow("%Y-%m-%d %H:%M:%S UTC") +
                             ".\n\nSee attached " + label + ".";
    send(recipients, "[Ostrel Report] " + reportName, body, MailAttachment{bytes, fileName, type},
         "text/plain; charset=UTF-8", abort);
    spdlog::info("[MailSender] Report '{}' sent to {} recipient(s) ({} bytes {}).", sanitizedForLog(reportName),
                 recipients.size(), bytes.size(), label);
}

void MailSender::send(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                      const std::optional<MailAttachment>& attachment, const std::string& contentType,
                      const std::atomic<bool>* abort) {
    SmtpSettings s;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is not held during the transfer and the settings cannot change
        // halfway through it.
        s = settings_;
    }
    if (s.host.empty())
        throw MailSendError("[MailSender] No SMTP configuration — the email channel is registered but not configured.");
    if (auto reason = validateEmailAddress(s.fromAddress)) throw MailSendError("[MailSender] From address refused: " + *reason);
    // All addresses are checked before the server is contacted, so one bad recipient refuses the
    // whole message and nobody gets a partial send.
    for (const auto& r : recipients)
        if (auto reason = validateEmailAddress(r)) throw MailSendError("[MailSender] Recipient refused: " + *reason);

    // Declared before the lists and the MIME tree, so it is destroyed after them.
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) throw MailSendError("[MailSender] curl_easy_init() failed");
    CURL* h = handle.get();
    const SmtpTransport transport = smtpTransportFor(s);
    if (!s.useTls && !s.password.empty())
        spdlog::warn("[MailSender] {} has TLS off but a password is set; requiring STARTTLS so the login never goes "
                     "in clear.",
                     sanitizedForLog(s.host + ":" + std::to_string(s.port)));
    curl_easy_setopt(h, CURLOPT_URL, transport.url.c_str());
    // Holds libcurl to SMTP, whatever the URL made from the configured host looks like.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // No proxy from the process environment: the settings alone say where this goes.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (!s.username.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, s.username.c_str());
    if (!s.password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, s.password.c_str());
    // With this level the transfer fails if TLS cannot be set up, instead of carrying on in clear.
    if (transport.requireTls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!s.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
    const std::string from = "<" + s.fromAddress + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, CurlFree> rcpt;
    // Appending returns the head of the list, so the old pointer is released first; otherwise
    // reset() would free the list that was just extended. libcurl does not copy the list, so rcpt
    // has to live until the transfer is over.
    for (const auto& r : recipients) rcpt.reset(curl_slist_append(rcpt.release(), ("<" + r + ">").c_str()));
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());

    std::unique_ptr<curl_mime, CurlFree> mime(curl_mime_init(h));
    if (!mime) throw MailSendError("[MailSender] curl_mime_init() failed");
    std::string to;
    // Every recipient can see the others in this header. The checks above rule out commas and line
    // breaks inside an address.
    for (const auto& r : recipients) to += (to.empty() ? "" : ", ") + r;
    std::unique_ptr<curl_slist, CurlFree> headers;
    // These are the message's own headers, separate from the sender and recipients given to the
    // server above.
    for (const std::string& line : {"Date: " + utcNow("%a, %d %b %Y %H:%M:%S +0000"), "From: " + s.fromAddress,
                                    "To: " + to, "Subject: " + encodeMailSubject(subject)})
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    curl_mimepart* part = curl_mime_addpart(mime.get());
    // The body ends at the first NUL byte; without one, find() returns npos and the whole text is
    // kept.
    const std::string text = body.substr(0, body.find('\0'));
    curl_mime_data(part, text.data(), text.size());
    curl_mime_type(part, contentType.c_str());
    // Quoted-printable keeps the lines short and the bytes ASCII, so long lines and UTF-8 text
    // pass through any mail server.
    curl_mime_encoder(part, "quoted-printable");
    if (attachment) {
        curl_mimepart* file = curl_mime_addpart(mime.get());
        // libcurl copies the bytes, so a large attachment is in memory twice during the send.
        curl_mime_data(file, reinterpret_cast<const char*>(attachment->bytes.data()), attachment->bytes.size());
        curl_mime_type(file, attachment->contentType.c_str());
        curl_mime_encoder(file, "base64");
        // The name goes into the header encoded: a line break in it cannot start a header of its own.
        curl_slist* disposition = curl_slist_append(nullptr, attachmentDisposition(attachment->fileName).c_str());
        // The last argument hands the list to the part, which frees it along with the MIME tree;
        // freeing it here too would be a double free.
        curl_mime_headers(file, disposition, 1);
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    // Keeps libcurl from using signals for its timeouts, which is needed when several threads run
    // transfers.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(transport.timeoutMs));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transport.connectTimeoutMs));
    cutShortOnAbort(h, abort);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        long code = 0;
        // Stays 0 when the server never answered, for example when the connection failed, and the
        // response code is then left out of the text.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        std::string text2 = transferFailureText(rc, abort);
        if (code > 0) text2 += " (last SMTP response " + std::to_string(code) + ")";
        spdlog::error("[MailSender] {}", text2);
        throw MailSendError("[MailSender] " + text2);
    }
}

}  // namespace ostrel::api
