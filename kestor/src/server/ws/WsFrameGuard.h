#pragma once

#include <cstddef>

namespace ostrel::api {

// Inbound WebSocket frames are checked before the framework's own parser sees
// them: a message may not grow past the limit across its fragments, and a
// frame that breaks the protocol (reserved bits, unknown opcode, a fragmented
// or oversized control frame, a 64-bit length with its top bit set) ends the
// connection: everything the client sends after it is dropped unread, so
// nothing piles up while the connection closes.
void setInboundWebSocketMessageLimit(std::size_t bytes);
std::size_t inboundWebSocketMessageLimit();

// Connections the guard has refused since start.
std::size_t refusedWebSocketFrames();

}  // namespace ostrel::api
