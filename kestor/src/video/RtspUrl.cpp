#include "video/RtspUrl.h"

#include "platform/AsciiText.h"

namespace ostrel::video {

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::string urlWithCredentials(const std::string& url, const CameraCredentials& credentials) {
    const auto scheme = url.find("://");
    if (credentials.username.empty() || scheme == std::string::npos) return url;
    std::string out = url.substr(0, scheme + 3) + percentEncode(credentials.username);
    if (!credentials.password.empty()) out += ":" + percentEncode(credentials.password);
    return out + "@" + url.substr(scheme + 3);
}

std::string urlHostPart(std::string_view url) {
    std::size_t start = 0;
    if (url.size() >= 3)
        if (auto scheme = url.find("://"); scheme != std::string_view::npos) start = scheme + 3;
    // The authority ends at the first '/', '?' or '#', as URL clients read it; an '@' past
    // that (in a query or fragment) must not move the host.
    std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(authority);
}

std::string urlHostName(std::string_view url) {
    std::string part = urlHostPart(url);
    if (part.starts_with('[')) {
        const auto close = part.find(']');
        part = close == std::string::npos ? part : part.substr(1, close - 1);
    } else if (const auto colon = part.rfind(':'); colon != std::string::npos) {
        part.resize(colon);
    }
    return platform::lowerAscii(part);
}

bool sameUrlHost(std::string_view a, std::string_view b) {
    const std::string host = urlHostName(a);
    return !host.empty() && host == urlHostName(b);
}

std::string withoutUserInfo(std::string_view text) {
    std::string out(text);
    // The authority ends at the first byte that can't be inside a URL in a log
    // line; the user information ends at its last "@". Cutting too much (a path
    // holding "@") is safe, cutting too little is not, so "/" does not end it.
    auto endsUrl = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
    };
    for (std::size_t scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
        const std::size_t start = scheme + 3;
        std::size_t end = start;
        while (end < out.size() && !endsUrl(out[end])) ++end;
        const auto at = out.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
    }
    return out;
}

}  // namespace ostrel::video
