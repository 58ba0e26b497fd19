// Request and response heads as the front end reads them off a client's or
// the web server's connection, the streamed-route matching of a request
// line's start, and the closing request and reply forms of a kept backend
// connection.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tls/ClosingRewrite.h"
#include "tls/HttpHead.h"
#include "tls/StreamHandoff.h"

using namespace ostrel;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The gateway's streamed routes, registered on first use (not before the route table exists).
void registerRoutes() {
    static const bool done = [] {
        tls::registerStreamedRoute("POST", "/api/ai/chat");
        tls::registerStreamedRoute("GET", "/api/cameras/{}/media/{}");
        tls::registerStreamedRoute("GET", "/api/cameras/{}/media/{}/{*}");
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2 * tls::kMaxHttpHeadBytes) return -1;
    registerRoutes();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const bool response : {false, true}) {
        tls::HttpHead head;
        const auto parsed = tls::parseHttpHead(input, response, head);
        if (parsed != tls::HeadParse::Complete) continue;
        check(head.headBytes <= size && head.headBytes <= tls::kMaxHttpHeadBytes, "head longer than its input");
        check(input.substr(0, head.headBytes).ends_with("\r\n\r\n"), "head does not end at a blank line");
        check(head.startLine.find("\r\n") == std::string_view::npos, "start line spans lines");
        if (!response) {
            check(!head.method.empty() && head.path.find_first_of("?# ") == std::string_view::npos,
                  "request target not cut");
            // A request the front end would hand off was also held for it.
            if (tls::isStreamedRoute(head.method, head.path))
                check(tls::mayBeStreamedRoute(input.substr(0, 256)), "a streamed route was not held");
            // The keep-alive form is the same head less one line, and is itself a request.
            if (const auto kept = tls::keepAliveFormOfClosingRequest(input, head)) {
                check(size == head.headBytes && kept->size() + 19 == size, "not exactly one line taken out");
                tls::HttpHead again;
                check(tls::parseHttpHead(*kept, false, again) == tls::HeadParse::Complete &&
                          again.headBytes == kept->size(),
                      "the keep-alive form is not a whole request head");
            }
        } else {
            check(head.status >= 100 && head.status <= 999, "status out of range");
            // The closing form is the same head with one line more, framed the same way.
            if (const auto closing = tls::closingFormOfReply(input.substr(0, head.headBytes), head)) {
                check(closing->size() == head.headBytes + 19, "not exactly one line added");
                tls::HttpHead again;
                check(tls::parseHttpHead(*closing, true, again) == tls::HeadParse::Complete &&
                          again.contentLength == head.contentLength && again.status == head.status,
                      "the closing form is framed otherwise");
            }
        }
    }
    tls::mayBeStreamedRoute(input.substr(0, 256));
    return 0;
}
