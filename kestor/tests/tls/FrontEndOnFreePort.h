#pragma once
// A front end a test stands on a loopback port of its own.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tls/LoopbackSockets.h"
#include "tls/TlsFrontEnd.h"

namespace ostrel::test {

// A front end opened on a free loopback port (written to `port`), not started; null
// when it would not open. A port free when picked may be taken by another program's
// socket before the front end binds it: another is picked then.
inline std::unique_ptr<tls::TlsFrontEnd> openOnFreePort(std::uint16_t& port, const std::string& cert,
                                                        const std::string& key, std::uint16_t backendPort,
                                                        tls::TlsFrontEndLimits limits = {}) {
    const std::string taken = std::strerror(EADDRINUSE);
    std::optional<std::string> refused;
    for (int attempt = 0; attempt < 50; ++attempt) {
        port = freePort();
        auto front = std::make_unique<tls::TlsFrontEnd>("127.0.0.1", port, cert, key, backendPort, limits);
        refused = front->open();
        if (!refused) return front;
        if (*refused != taken) break;
    }
    ADD_FAILURE() << "the front end did not open: " << refused.value_or("no port");
    return nullptr;
}

}  // namespace ostrel::test
