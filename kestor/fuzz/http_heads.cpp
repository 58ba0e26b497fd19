// Request and response heads as the front end reads them off a client's or
// the web server's connection, and the streamed-route matching of a request
// line's start.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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
        } else {
            check(head.status >= 100 && head.status <= 999, "status out of range");
        }
    }
    tls::mayBeStreamedRoute(input.substr(0, 256));
    return 0;
}
