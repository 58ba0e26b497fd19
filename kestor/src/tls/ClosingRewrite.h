#pragma once
// A client's last request ("Connection: close") sent to the web server as a
// keep-alive request, so the loopback connection may serve a later client of
// the same address, and the web server's keep-alive reply turned back into
// the exact text it gives a closing request: its "connection: close" line
// right after its "content-length" line.

#include <optional>
#include <string>
#include <string_view>

#include "tls/HttpHead.h"

namespace ostrel::tls {

// The request's head without its one "Connection: close" line, when the
// whole request is this head and nothing else (`bytes` is all that the
// client has sent), an HTTP/1.1 request without a body, a Transfer-Encoding,
// an Upgrade or an Expect; nothing for any other request.
std::optional<std::string> keepAliveFormOfClosingRequest(std::string_view bytes, const HttpHead& head);

// A final reply whose end its Content-Length alone tells.
bool framedByLength(const HttpHead& head);

// The reply head as the web server writes it for a closing request, when it
// is an HTTP/1.1 reply framed by length whose first header line is its
// "content-length", without any Connection header; nothing otherwise.
std::optional<std::string> closingFormOfReply(std::string_view rawHead, const HttpHead& head);

}  // namespace ostrel::tls
