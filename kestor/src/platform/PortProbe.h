#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::platform {

// Fills `out` for an IPv4 or IPv6 address text; false for anything else.
bool toSocketAddress(const std::string& address, std::uint16_t port, sockaddr_storage& out, socklen_t& len);

// Binds a TCP socket to address:port the way a listener would (SO_REUSEADDR)
// and lets it go again. Answers the system's reason when that fails.
std::optional<std::string> probeTcpListen(const std::string& address, std::uint16_t port);

}  // namespace ostrel::platform

namespace ostrel::platform {

// A loopback TCP port that was free a moment ago; 0 when none was found.
std::uint16_t pickFreeLoopbackPort();

}  // namespace ostrel::platform
