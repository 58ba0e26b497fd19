#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace ostrel::api {

// Serves HTTPS by terminating TLS itself and relaying each connection to a
// loopback-only plain listener of the web server (the framework build has no
// TLS of its own). The relay remembers which client stands behind each of its
// loopback connections.
class TlsFrontEnd {
public:
    TlsFrontEnd(std::string bindAddress, std::uint16_t port, std::string certPath, std::string keyPath,
                std::uint16_t backendPort);
    ~TlsFrontEnd();
    TlsFrontEnd(const TlsFrontEnd&) = delete;
    TlsFrontEnd& operator=(const TlsFrontEnd&) = delete;

    // Loads the certificate and binds the port; the reason when either fails.
    std::optional<std::string> open();
    void start();
    void stop();

private:
    void acceptLoop();
    void serve(int clientFd, std::string clientIp);

    std::string bindAddress_;
    std::uint16_t port_;
    std::string certPath_;
    std::string keyPath_;
    std::uint16_t backendPort_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex connMutex_;
    std::set<int> openFds_;
    std::size_t activeWorkers_ = 0;
    std::condition_variable workersDone_;
};

// The client address behind a relayed connection, by the relay's local port
// towards the backend; nothing for a connection the relay did not make.
std::optional<std::string> relayedClientAddress(std::uint16_t relayLocalPort);
// The loopback port on which relayed (TLS) requests arrive; 0 when none.
std::uint16_t tlsBackendPort();
void setTlsBackendPort(std::uint16_t port);

}  // namespace ostrel::api
