#pragma once

#include <atomic>

struct addrinfo;

namespace ostrel::drivers {

// Connects to the first candidate of a name lookup that answers within one overall deadline,
// sharing the time among the candidates (at least 250 ms each while that much is left) and
// checking the stop flag at least every 50 ms. Returns a blocking, close-on-exec socket, or
// -1. Logs nothing: the caller words the failure.
int connectTcpWithTimeout(const addrinfo* candidates, int timeoutMs, const std::atomic<bool>* stop);

}  // namespace ostrel::drivers
