#pragma once
// A loopback TCP port held for a listener that binds it later.

#include <cstdint>
#include <initializer_list>

namespace ostrel::platform {

// Picks a free port on 127.0.0.1 and keeps it bound (SO_REUSEADDR, not listening)
// until released: meanwhile no other program's bind and no outgoing connection can
// take it, while a listener that sets SO_REUSEADDR too (as the web framework's do)
// still binds it. Release it once that listener is up. port() is 0 when no port
// could be had. A port in `avoid` (one another listener of ours binds later) is
// never the one held.
class LoopbackPortReservation {
public:
    explicit LoopbackPortReservation(std::initializer_list<std::uint16_t> avoid = {});
    ~LoopbackPortReservation();
    LoopbackPortReservation(const LoopbackPortReservation&) = delete;
    LoopbackPortReservation& operator=(const LoopbackPortReservation&) = delete;

    std::uint16_t port() const { return port_; }
    void release();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace ostrel::platform
