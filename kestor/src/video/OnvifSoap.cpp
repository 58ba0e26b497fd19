/*
 * Builds signed SOAP requests, posts them with libcurl and sorts failures into kinds. A header
 * comes from securityHeaderAt(), is placed in an envelope by one of the two envelope builders, and
 * the text then goes through the function that curlSoapTransport() returns. Failures travel as
 * plain text, and isAuthFailure() later searches that text, so the wording of transport errors is
 * part of the contract between these functions.
 */
#include "video/OnvifSoap.h"

#include <array>
#include <format>
#include <memory>

#include <curl/curl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "outbound/OutboundTransfer.h"
#include "video/CameraHttp.h"
#include "video/OnvifXml.h"

namespace ostrel::video {

namespace {

constexpr const char* kNsSecext = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kNsUtility =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* kBase64Encoding =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

// What the write callback fills in. The flag is needed because curl would report an oversized
// reply only as a general write error.
struct SoapReply {
    std::string body;
    bool tooLarge = false;
};

std::size_t collectSoapReply(char* data, std::size_t size, std::size_t n, void* user) {
    auto* reply = static_cast<SoapReply*>(user);
    const std::size_t len = size * n;
    // Checked before appending, so the body does not grow past the limit. With 4,194,000 bytes
    // held, a chunk of 400 would exceed 4,194,304. Returning 0 for a non-empty chunk makes curl
    // abort the transfer.
    if (reply->body.size() + len > kMaxSoapReplyBytes) {
        reply->tooLarge = true;
        return 0;
    }
    reply->body.append(data, len);
    return len;
}

// All three parts are inserted as ready XML, so callers must escape values beforehand. An empty
// header leaves out the Header element altogether.
std::string envelope(std::string_view declarations, std::string_view header, std::string_view body) {
    std::string out = R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope )";
    out += declarations;
    out += '>';
    if (!header.empty()) {
        out += "<s:Header>";
        out += header;
        out += "</s:Header>";
    }
    out += "<s:Body>";
    out += body;
    out += "</s:Body></s:Envelope>";
    return out;
}

}  // namespace

SoapTransport curlSoapTransport(long timeoutSeconds) {
    return [timeoutSeconds](const SoapRequest& request) -> std::expected<std::string, std::string> {
        api::initCurlOnce();
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) return std::unexpected(std::string("curl_easy_init failed"));
        // SOAP 1.2 carries the action as a parameter of the content type, not in a separate
        // SOAPAction header.
        const std::string contentType =
            "Content-Type: application/soap+xml; charset=utf-8; action=\"" + request.action + "\"";
        // curl keeps a pointer to this list and does not copy it, so it has to live until the
        // transfer is over.
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
            curl_slist_append(nullptr, contentType.c_str()), &curl_slist_free_all);
        SoapReply reply;
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A redirect is not followed; its 3xx status ends in the status error below.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for timeouts, which matters in a program with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
        // The explicit size keeps curl from measuring the body with strlen. The body is not copied
        // either and must outlive the transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectSoapReply);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
        abortCameraTransferOnStop(h);
        const CURLcode rc = curl_easy_perform(h);
        // Tested before rc, since the aborted write also sets rc and would hide the real reason.
        if (reply.tooLarge) return std::unexpected(std::string("camera unreachable: response too large"));
        if (rc != CURLE_OK) return std::unexpected(std::string("camera unreachable: ") + curl_easy_strerror(rc));
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // isAuthFailure() looks for "HTTP 401" and "HTTP 400" in this text, so keep the wording in
        // step with it.
        if (status < 200 || status > 299) return std::unexpected("camera answered HTTP " + std::to_string(status));
        return std::move(reply.body);
    };
}

std::string buildDeviceEnvelope(std::string_view securityHeader, std::string_view body) {
    // The prefixes declared here must cover those used in the bodies and in the security header,
    // which relies on s.
    const std::string declarations = std::format(R"(xmlns:s="{}" xmlns:tds="{}" xmlns:trt="{}" xmlns:tt="{}")",
                                                 kNsSoap, kNsDevice, kNsMedia, kNsSchema);
    return envelope(declarations, securityHeader, body);
}

std::string buildPtzEnvelope(std::string_view securityHeader, std::string_view body) {
    const std::string declarations =
        std::format(R"(xmlns:s="{}" xmlns:tptz="{}" xmlns:tt="{}")", kNsSoap, kNsPtz, kNsSchema);
    return envelope(declarations, securityHeader, body);
}

std::string buildUsernameToken(std::string_view username, std::string_view password, std::string_view nonce,
                               std::string_view created) {
    // The digest covers the raw nonce, the created text and the password, in that order. The
    // header sends the nonce in base64 and the same created text, so the camera can repeat the
    // calculation.
    std::string material(nonce);
    material += created;
    material += password;
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest.data());
    // The 20 raw digest bytes are encoded, not their hex form, which gives 28 base64 characters.
    const std::string digestText(reinterpret_cast<const char*>(digest.data()), digest.size());
    return std::format(
        R"(<Security s:mustUnderstand="1" xmlns="{}"><UsernameToken><Username>{}</Username>)"
        R"(<Password Type="{}">{}</Password><Nonce EncodingType="{}">{}</Nonce>)"
        R"(<Created xmlns="{}">{}</Created></UsernameToken></Security>)",
        kNsSecext, xmlEscape(username), kPasswordDigestType, base64Encode(digestText), kBase64Encoding,
        base64Encode(nonce), kNsUtility, xmlEscape(created));
}

std::string soapTimestamp(std::int64_t ticks) {
    std::int64_t seconds = ticks / 10'000'000;
    // Division rounds toward zero, so times before 1970 need one second less: -1 tick gives 0,
    // then -1, which prints as 1969-12-31T23:59:59Z.
    if (ticks % 10'000'000 < 0) --seconds;
    const std::chrono::sys_seconds t{std::chrono::seconds(seconds)};
    return std::format("{:%Y-%m-%dT%H:%M:%SZ}", t);
}

std::string securityHeaderAt(const CameraCredentials& credentials, std::int64_t ticks) {
    if (credentials.username.empty()) return {};
    std::array<unsigned char, 16> nonce{};
    // A new nonce is drawn for each header. If no random bytes can be had, the result is empty, as
    // it is without a user name.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return {};
    return buildUsernameToken(credentials.username, credentials.password,
                              std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()),
                              soapTimestamp(ticks));
}

// Stamps the header with this machine's clock; no camera offset is applied, unlike in
// OnvifSetupClient::call.
std::string ptzSecurityHeader(const CameraCredentials& credentials) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return securityHeaderAt(credentials, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
}

// Used on transport error texts as well as on fault replies, hence the mix of status codes and
// fault wording. The search is case-sensitive.
bool isAuthFailure(std::string_view text) {
    for (std::string_view marker : {"HTTP 401", "HTTP 400", "NotAuthorized", "not Authorized", "Not Authorized"})
        if (text.find(marker) != std::string_view::npos) return true;
    return false;
}

OnvifError classifyOnvifFailure(std::string_view text) {
    if (isAuthFailure(text))
        return {OnvifErrorKind::Unauthorized, "The camera did not accept that user name and password."};
    return {OnvifErrorKind::Unreachable, "Could not reach the camera. Check that it is powered on and on this network."};
}

}  // namespace ostrel::video
