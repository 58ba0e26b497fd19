// The framework (drogon 1.9) checks the length of each frame but not the
// total of a message's fragments, and after a protocol error it leaves the
// bad bytes at the head of the connection's input buffer, where everything
// the client sends next is appended and kept. Its frame parser is an
// exported function that the framework calls through the dynamic linker, so
// the definition below, exported from the gateway program, runs in its place
// and hands every frame it accepts to the framework's own.
#include "server/ws/WsFrameGuard.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <drogon/HttpTypes.h>
#include <spdlog/spdlog.h>
#include <trantor/utils/MsgBuffer.h>

namespace drogon {

// The framework's per-connection parser, as its library lays it out.
class WebSocketMessageParser {
public:
    bool parse(trantor::MsgBuffer* buffer);

private:
    std::string message_;
    WebSocketMessageType type_;
    bool gotAll_;
};

}  // namespace drogon

namespace ostrel::api {

namespace {

constexpr const char* kParseSymbol = "_ZN6drogon22WebSocketMessageParser5parseEPN7trantor9MsgBufferE";
// Marks a parser whose connection broke the protocol.
constexpr auto kRefused = static_cast<drogon::WebSocketMessageType>(0x5A5A);

std::atomic<std::size_t> g_limit{128 * 1024};
std::atomic<std::size_t> g_refused{0};

using ParseFn = bool (*)(drogon::WebSocketMessageParser*, trantor::MsgBuffer*);

ParseFn frameworkParse() {
    static const ParseFn fn = reinterpret_cast<ParseFn>(::dlsym(RTLD_NEXT, kParseSymbol));
    return fn;
}

// Why the frame at the head of the buffer may not be taken; null when it may
// (or when too little of it has arrived to tell).
const char* refusalOf(const unsigned char* p, std::size_t n, std::size_t held, std::size_t limit) {
    if (n < 2) return nullptr;
    const unsigned op = p[0] & 0x0F;
    const bool fin = (p[0] & 0x80) != 0;
    const std::size_t len7 = p[1] & 0x7F;
    if (p[0] & 0x70) return "reserved bits set";
    if ((op >= 3 && op <= 7) || op >= 11) return "unknown opcode";
    if (op >= 8) return (!fin || len7 > 125) ? "malformed control frame" : nullptr;
    std::uint64_t length = len7;
    if (len7 == 126) {
        if (n < 4) return nullptr;
        length = (std::uint64_t{p[2]} << 8) | p[3];
    } else if (len7 == 127) {
        if (n < 10) return nullptr;
        if (p[2] & 0x80) return "invalid frame length";
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | p[i];
    }
    if (length > limit || held + length > limit) return "message too large";
    return nullptr;
}

}  // namespace

void setInboundWebSocketMessageLimit(std::size_t bytes) { g_limit.store(bytes); }
std::size_t inboundWebSocketMessageLimit() { return g_limit.load(); }
std::size_t refusedWebSocketFrames() { return g_refused.load(); }

}  // namespace ostrel::api

bool drogon::WebSocketMessageParser::parse(trantor::MsgBuffer* buffer) {
    using namespace ostrel::api;
    static_assert(sizeof(WebSocketMessageParser) == 40, "the framework's parser layout");
    if (type_ == kRefused) {
        buffer->retrieveAll();
        return false;
    }
    const auto* head = reinterpret_cast<const unsigned char*>(buffer->peek());
    if (const char* reason = refusalOf(head, buffer->readableBytes(), message_.size(), g_limit.load())) {
        g_refused.fetch_add(1);
        spdlog::warn("[WebSocketServer] Closing a WebSocket connection: {} (limit {} bytes per message).", reason,
                     g_limit.load());
        type_ = kRefused;
        std::string().swap(message_);
        buffer->retrieveAll();
        return false;
    }
    const ParseFn original = frameworkParse();
    if (!original) {
        buffer->retrieveAll();
        return false;
    }
    return original(this, buffer);
}
