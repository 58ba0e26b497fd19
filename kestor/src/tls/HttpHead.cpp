/*
 * Parsing first looks for the blank line, so nothing is stored until the whole head is there; then
 * it checks the start line and each header line in turn. Along the way it notes the headers that
 * decide how the body is framed. An unreadable or conflicting Content-Length does not fail the
 * parse but sets a flag, which callers must check before relying on the number. Names and values
 * are copied, so the result does not depend on the input buffer afterwards.
 */
#include "tls/HttpHead.h"

#include <charconv>

#include "platform/AsciiText.h"

namespace ostrel::tls {

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isTokenByte(char c) {
    return platform::isAsciiLetter(c) || platform::isAsciiDigit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

HeadParse parseHttpHead(std::string_view data, bool response, HttpHead& head) {
    const std::size_t end = data.substr(0, kMaxHttpHeadBytes).find("\r\n\r\n");
    if (end == std::string_view::npos) return data.size() >= kMaxHttpHeadBytes ? HeadParse::Invalid : HeadParse::Incomplete;
    head = HttpHead{};
    head.headBytes = end + 4;
    // Keeps the last header line's CRLF but not the blank line's, so each line in the loop below
    // has a terminator and `nl` is always found.
    std::string_view rest = data.substr(0, end + 2);
    const auto lineEnd = rest.find("\r\n");
    const std::string_view start = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 2);
    head.startLine = std::string(start);
    if (response) {
        // HTTP/1.x SP 3DIGIT [SP reason]
        if (start.size() < 12 || !start.starts_with("HTTP/1.") || start[8] != ' ') return HeadParse::Invalid;
        int status = 0;
        const auto [p, ec] = std::from_chars(start.data() + 9, start.data() + 12, status);
        // from_chars accepts a minus sign and stops early at a non-digit: "-12" fails the range
        // check, "20x" the end check.
        if (ec != std::errc() || p != start.data() + 12 || status < 100 || status > 999) return HeadParse::Invalid;
        head.status = status;
    } else {
        const auto sp1 = start.find(' ');
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
        if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0) return HeadParse::Invalid;
        const std::string_view method = start.substr(0, sp1);
        for (char c : method)
            if (!isTokenByte(c)) return HeadParse::Invalid;
        const std::string_view target = start.substr(sp1 + 1, sp2 - sp1 - 1);
        if (target.empty() || !start.substr(sp2 + 1).starts_with("HTTP/1.")) return HeadParse::Invalid;
        head.method = std::string(method);
        head.path = std::string(target.substr(0, target.find_first_of("?#")));
    }
    while (!rest.empty()) {
        const auto nl = rest.find("\r\n");
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return HeadParse::Invalid;
        const std::string_view name = line.substr(0, colon);
        // A blank is no token byte, so "Host : a" and a folded continuation line are both refused
        // here.
        for (char c : name)
            if (!isTokenByte(c)) return HeadParse::Invalid;
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return HeadParse::Invalid;
        const std::string lower = platform::lowerAscii(std::string(name));
        if (lower == "content-length") {
            std::uint64_t n = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // Flags an empty value, "5, 5", "-1", a number beyond 64 bits, and a second header
            // that differs from the first. Two headers that both say 5 leave the flag clear.
            if (ec != std::errc() || p != value.data() + value.size() || value.empty() ||
                (head.contentLength && *head.contentLength != n))
                head.ambiguousLength = true;
            head.contentLength = n;
        } else if (lower == "transfer-encoding") {
            head.chunked = true;
        } else if (lower == "upgrade") {
            head.upgrade = true;
        }
        head.headers.emplace_back(std::string(name), std::string(value));
    }
    return HeadParse::Complete;
}

}  // namespace ostrel::tls
