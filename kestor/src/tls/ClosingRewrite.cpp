/*
 * Both rewrites edit message heads as raw text and return nothing as soon as a head departs from
 * the one shape they know. The request side cuts a single header line out; the reply side inserts
 * one after the first header. Each needs the raw bytes together with the HttpHead parsed from
 * those same bytes, because the parsed lengths serve as offsets into the text. No state is kept
 * between calls.
 */
#include "tls/ClosingRewrite.h"

#include "platform/AsciiText.h"

namespace ostrel::tls {

namespace {

std::string lowerName(std::string_view line) {
    const auto colon = line.find(':');
    return platform::lowerAscii(std::string(line.substr(0, colon)));
}

}  // namespace

std::optional<std::string> keepAliveFormOfClosingRequest(std::string_view bytes, const HttpHead& head) {
    // Equal sizes mean that no body byte or following request has arrived behind the head.
    if (bytes.size() != head.headBytes || head.chunked || head.upgrade || head.ambiguousLength) return std::nullopt;
    if (head.contentLength && *head.contentLength != 0) return std::nullopt;
    if (!head.startLine.ends_with(" HTTP/1.1")) return std::nullopt;
    // The web server takes exactly "close" (blanks around it aside) as the
    // last request; only its plainest spelling is rewritten.
    std::size_t closeLine = std::string_view::npos, closeLineEnd = 0;
    // For "GET / HTTP/1.1" the headers start at 14 + 2 = 16. `end` leaves out the blank line's
    // CRLF, so a head without headers skips the loop and is refused below.
    std::size_t at = head.startLine.size() + 2;
    const std::size_t end = head.headBytes - 2;
    while (at < end) {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        if (lineEnd == std::string_view::npos || lineEnd > end) return std::nullopt;
        const std::string_view line = bytes.substr(at, lineEnd - at);
        const std::string name = lowerName(line);
        if (name == "connection") {
            // Lowercasing keeps the length, so the name's size also cuts the original line. A
            // second Connection line, or a value such as "Close" or "close, TE", refuses the
            // rewrite.
            if (closeLine != std::string_view::npos || line.substr(name.size()) != ": close") return std::nullopt;
            closeLine = at;
            closeLineEnd = lineEnd + 2;
        } else if (name == "expect" || name == "keep-alive" || name == "proxy-connection") {
            return std::nullopt;
        }
        at = lineEnd + 2;
    }
    if (closeLine == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes.substr(0, closeLine));
    out.append(bytes.substr(closeLineEnd));
    return out;
}

bool framedByLength(const HttpHead& head) {
    return head.status >= 200 && !head.chunked && !head.ambiguousLength && head.contentLength.has_value();
}

std::optional<std::string> closingFormOfReply(std::string_view rawHead, const HttpHead& head) {
    if (!framedByLength(head)) return std::nullopt;
    if (!rawHead.starts_with("HTTP/1.1 ") || rawHead.size() != head.headBytes) return std::nullopt;
    for (const auto& [name, value] : head.headers) {
        if (platform::lowerAscii(name) == "connection") return std::nullopt;
    }
    const std::size_t first = head.startLine.size() + 2;
    const std::size_t firstEnd = rawHead.find("\r\n", first);
    if (firstEnd == std::string_view::npos) return std::nullopt;
    const std::string_view line = rawHead.substr(first, firstEnd - first);
    // Comparing with text rebuilt from the parsed number also refuses other spellings, such as
    // "Content-Length: 5" or "content-length: 05".
    if (line != "content-length: " + std::to_string(*head.contentLength)) return std::nullopt;
    std::string out;
    out.reserve(rawHead.size() + 19);
    out.append(rawHead.substr(0, firstEnd + 2));
    out.append("connection: close\r\n");
    out.append(rawHead.substr(firstEnd + 2));
    return out;
}

}  // namespace ostrel::tls
