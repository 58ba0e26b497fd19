#include "video/CameraHttp.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <system_error>

#include <curl/curl.h>

#include "outbound/OutboundTransfer.h"
#include "platform/AsciiText.h"

namespace ostrel::video {

namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

CurlHandle newCameraHandle() {
    api::initCurlOnce();
    return CurlHandle(curl_easy_init(), &curl_easy_cleanup);
}

std::string unreachable(CURLcode code) { return std::string("camera unreachable: ") + curl_easy_strerror(code); }

std::string lowerName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Splits "Name: value\r\n" into the lower-cased name and the trimmed value.
bool splitHeader(const char* data, std::size_t size, std::string& name, std::string& value) {
    const std::string_view line(data, size);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    name = lowerName(line.substr(0, colon));
    value = trimHeaderValue(line.substr(colon + 1));
    return true;
}

struct BoundedFetch {
    std::string body;
    std::uint64_t cap = 0;
    std::string contentType;
    bool overflow = false;
};

std::size_t boundedBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* f = static_cast<BoundedFetch*>(user);
    const std::size_t len = size * n;
    if (f->body.size() + len > f->cap) {
        f->overflow = true;
        return 0;
    }
    f->body.append(data, len);
    return len;
}

std::size_t boundedHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* f = static_cast<BoundedFetch*>(user);
    std::string name, value;
    if (splitHeader(data, size * n, name, value) && name == "content-type") f->contentType = value;
    return size * n;
}

struct FrameGrab {
    std::string buffer;
    JpegFrameScanner scanner;
    std::optional<std::pair<std::size_t, std::size_t>> frame;
};

std::size_t frameBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* g = static_cast<FrameGrab*>(user);
    const std::size_t len = size * n;
    g->buffer.append(data, len);
    if (g->buffer.size() > kMaxFrameBytes) return 0;
    g->frame = g->scanner.feed(g->buffer);
    return g->frame ? 0 : len;
}

struct StreamState {
    CURL* curl = nullptr;
    const StreamHandlers* handlers = nullptr;
    ProxyHead head;
    bool headDelivered = false;
    bool cancelled = false;
    int rejectedStatus = 0;
};

// A value the gateway may repeat in its own answer: printable ASCII of a sane
// length; a CR inside it would start another header line for the viewer.
std::string passableValue(std::string value) {
    constexpr std::size_t kMaxPassedValue = 256;
    const bool plain = value.size() <= kMaxPassedValue &&
                       std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7E; });
    return plain ? value : std::string();
}

std::size_t streamHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<StreamState*>(user);
    std::string name, value;
    if (!splitHeader(data, size * n, name, value)) return size * n;
    if (name == "content-type") {
        s->head.contentType = value;
    } else if (name == "content-range") {
        s->head.contentRange = passableValue(std::move(value));
    } else if (name == "accept-ranges") {
        s->head.acceptRanges = passableValue(std::move(value));
    } else if (name == "content-length") {
        std::int64_t v = 0;
        const char* first = value.data();
        if (!value.empty() && value[0] == '+') ++first;
        auto [ptr, ec] = std::from_chars(first, value.data() + value.size(), v);
        if (ec == std::errc() && ptr != first) s->head.contentLength = v;
    }
    return size * n;
}

std::size_t streamBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<StreamState*>(user);
    const std::size_t len = size * n;
    try {
        if (!s->headDelivered) {
            long code = 0;
            curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &code);
            s->head.status = static_cast<int>(code);
            if (code >= 400) {
                s->rejectedStatus = static_cast<int>(code);
                return 0;
            }
            s->headDelivered = true;
            if (s->handlers->onHead && !s->handlers->onHead(s->head)) {
                s->cancelled = true;
                return 0;
            }
        }
        if (s->handlers->onData && !s->handlers->onData(data, len)) {
            s->cancelled = true;
            return 0;
        }
    } catch (...) {
        // A consumer that throws stops the transfer like one that declines.
        s->cancelled = true;
        return 0;
    }
    return len;
}

std::atomic<bool> g_cameraTransfersStopped{false};

int stopCheck(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return g_cameraTransfersStopped.load() ? 1 : 0;
}

bool isRestartOrStuffing(unsigned char m) { return m == 0x00 || (m >= 0xD0 && m <= 0xD7); }

}  // namespace

std::string trimHeaderValue(std::string_view value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
}

void stopCameraTransfers() { g_cameraTransfersStopped.store(true); }

void abortCameraTransferOnStop(void* handle) {
    auto* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopCheck);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

void setCameraCurlOptions(void* handle, const std::string& url, const CameraCredentials& credentials) {
    auto* curl = static_cast<CURL*>(handle);
    abortCameraTransferOnStop(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 8L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!credentials.username.empty()) {
        // Over plain HTTP only a challenge that keeps the password off the wire is answered.
        const bool tls = platform::lowerAscii(url.substr(0, 8)) == "https://";
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(tls ? CURLAUTH_ANY : CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.username.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
    }
}

std::expected<FetchResult, std::string> fetchCameraHttp(const std::string& url, const CameraCredentials& credentials,
                                                        unsigned timeoutSeconds, std::uint64_t maxBytes) {
    auto curl = newCameraHandle();
    if (!curl) return std::unexpected(std::string("curl_easy_init failed"));
    setCameraCurlOptions(curl.get(), url, credentials);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    BoundedFetch f;
    f.cap = maxBytes;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &boundedBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &f);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &boundedHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &f);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (f.overflow) return std::unexpected(std::string("response larger than the allowed size"));
    if (rc != CURLE_OK) return std::unexpected(unreachable(rc));
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return FetchResult{static_cast<int>(code), std::move(f.contentType), std::move(f.body)};
}

std::expected<std::string, std::string> fetchMjpegFrame(const std::string& url, const CameraCredentials& credentials,
                                                        unsigned timeoutSeconds) {
    auto curl = newCameraHandle();
    if (!curl) return std::unexpected(std::string("curl_easy_init failed"));
    setCameraCurlOptions(curl.get(), url, credentials);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    FrameGrab g;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &frameBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &g);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (g.frame) return g.buffer.substr(g.frame->first, g.frame->second - g.frame->first);
    if (rc != CURLE_OK) return std::unexpected(unreachable(rc));
    return std::unexpected(std::string("no JPEG frame in the stream"));
}

std::string streamCameraHttp(const std::string& url, const CameraCredentials& credentials, const std::string& range,
                             const StreamHandlers& handlers) {
    auto curl = newCameraHandle();
    if (!curl) return "curl_easy_init failed";
    setCameraCurlOptions(curl.get(), url, credentials);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 20L);
    if (!range.empty()) curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
    StreamState s;
    s.curl = curl.get();
    s.handlers = &handlers;
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &streamHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &streamBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &s);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (s.cancelled) return {};
    if (s.rejectedStatus != 0) return "camera answered HTTP " + std::to_string(s.rejectedStatus);
    if (rc != CURLE_OK) return unreachable(rc);
    if (!s.headDelivered) return "camera sent no data";
    return {};
}

std::optional<std::pair<std::size_t, std::size_t>> JpegFrameScanner::feed(std::string_view b) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    const std::size_t n = b.size();
    for (;;) {
        switch (stage_) {
            case Stage::SeekStart: {
                while (pos_ + 1 < n && !(at(pos_) == 0xFF && at(pos_ + 1) == 0xD8)) ++pos_;
                if (pos_ + 1 >= n) return std::nullopt;
                start_ = pos_;
                pos_ += 2;
                stage_ = Stage::Segments;
                break;
            }
            case Stage::Segments: {
                if (pos_ + 1 >= n) return std::nullopt;
                if (at(pos_) != 0xFF) {
                    // Not a well-formed stream: fall back to the first end marker.
                    stage_ = Stage::Plain;
                    break;
                }
                const unsigned char m = at(pos_ + 1);
                if (m == 0xFF) {
                    ++pos_;
                    break;
                }
                if (m == 0xD9) return std::pair{start_, pos_ + 2};
                if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
                    pos_ += 2;
                    break;
                }
                if (m == 0x00 || m == 0xD8) {
                    stage_ = Stage::Plain;
                    break;
                }
                if (pos_ + 3 >= n) return std::nullopt;
                const std::size_t length = (static_cast<std::size_t>(at(pos_ + 2)) << 8) | at(pos_ + 3);
                if (length < 2) {
                    stage_ = Stage::Plain;
                    break;
                }
                pos_ += 2 + length;
                if (m == 0xDA) stage_ = Stage::Entropy;
                break;
            }
            case Stage::Entropy: {
                while (pos_ < n && at(pos_) != 0xFF) ++pos_;
                if (pos_ + 1 >= n) return std::nullopt;
                const unsigned char m = at(pos_ + 1);
                if (isRestartOrStuffing(m)) {
                    pos_ += 2;
                } else if (m == 0xFF) {
                    ++pos_;
                } else if (m == 0xD9) {
                    return std::pair{start_, pos_ + 2};
                } else {
                    // Another segment (progressive scans have several).
                    stage_ = Stage::Segments;
                }
                break;
            }
            case Stage::Plain: {
                while (pos_ + 1 < n && !(at(pos_) == 0xFF && at(pos_ + 1) == 0xD9)) ++pos_;
                if (pos_ + 1 >= n) return std::nullopt;
                return std::pair{start_, pos_ + 2};
            }
        }
    }
}

std::optional<std::pair<std::size_t, std::size_t>> findJpegFrame(std::string_view buffer) {
    JpegFrameScanner scanner;
    return scanner.feed(buffer);
}

}  // namespace ostrel::video
