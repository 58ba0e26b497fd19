#pragma once
// The bounded reading of an HTTP/1.1 message head, as the front end needs it
// to tell requests apart on a connection and to hand streamed routes off.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::tls {

inline constexpr std::size_t kMaxHttpHeadBytes = 16 * 1024;

struct HttpHead {
    std::size_t headBytes = 0;  // through the blank line
    std::string startLine;
    // Request: method and path (without query); response: status.
    std::string method;
    std::string path;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;      // any Transfer-Encoding
    bool upgrade = false;      // an Upgrade header
    bool ambiguousLength = false;  // several or malformed Content-Length values
};

enum class HeadParse { Incomplete, Complete, Invalid };

// Reads the head at the start of `data`: Incomplete while its blank line has
// not arrived (within kMaxHttpHeadBytes), Invalid for anything malformed or
// larger.
HeadParse parseHttpHead(std::string_view data, bool response, HttpHead& head);

}  // namespace ostrel::tls
