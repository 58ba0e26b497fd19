#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/RestServerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::tls {
class TlsFrontEnd;
}

namespace ostrel::api {

class OidcService;
class ResourceMonitor;

// The gateway's HTTP/HTTPS server. `start` runs the web framework on the
// calling thread until `stop`; requests meet the startup gate until the
// bootstrap opens it.
class RestServer {
public:
    explicit RestServer(RestServerConfig config);
    ~RestServer();
    RestServer(const RestServer&) = delete;
    RestServer& operator=(const RestServer&) = delete;

    // Runs the server until stop. Every way it ends before listening (also
    // an exception) answers waitUntilStarted with 0.
    void start();
    // 1 once the server listens; 0 when start gave up before listening
    // (then startFailure says why).
    int waitUntilStarted();
    // Seam for tests: runs where the HTTPS relay starts, once the listeners are up.
    void setRelayStartHook(std::function<void()> hook) { relayStartHook_ = std::move(hook); }
    std::string startFailure() const;

    // Refuses new clients and ends the web server; answers already written
    // still reach their clients until finishStop().
    void stop();
    // After the web server's thread has ended: closes the front ends, giving
    // answers still on their way a moment to arrive.
    void finishStop();
    void activate(const core::KestorServices& services);
    void stopStatusWorker();

    void generateGatewayName();
    const RestServerConfig& config() const { return config_; }

private:
    void signalStarted(int value);
    void listenAndRun();
    // Records why start-up failed (the first reason wins) and answers waitUntilStarted with 0.
    void abandonStart(const std::string& message);
    void failStart(const std::string& message);

    RestServerConfig config_;
    std::chrono::steady_clock::time_point constructed_;
    std::promise<int> started_;
    std::future<int> startedFuture_;
    std::atomic<bool> startedSignalled_{false};
    mutable std::mutex failureMutex_;
    std::string startFailure_;
    std::unique_ptr<ResourceMonitor> monitor_;
    std::unique_ptr<tls::TlsFrontEnd> tlsFrontEnd_;
    // The plain HTTP port is served through a front end too, so streamed routes work there alike.
    std::unique_ptr<tls::TlsFrontEnd> plainFrontEnd_;
    std::unique_ptr<OidcService> oidcService_;
    std::function<void()> relayStartHook_;
};

// Value of "historian"."flushIntervalMs" as the historian takes it: an
// integer clamped to 50..3600000 ms, nothing for any other value.
std::optional<std::int32_t> historianFlushIntervalFrom(const nlohmann::json& historianSection);

// The SQLite file of the historian's default connection, empty when none.
std::string historianDbPathFrom(const nlohmann::json& project);

}  // namespace ostrel::api
