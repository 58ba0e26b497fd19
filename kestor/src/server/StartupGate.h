#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::api {

// Keeps clients away from the half-built gateway: closed from process start
// until the bootstrap's last phase opens it, never closed again.
void setStartupPhase(std::string phase);
std::string startupPhase();
std::int64_t startupElapsedSeconds();
bool isStartupGateOpen();
void openStartupGateFlag();

enum class GatePathClass { StartupStatus = 0, Health = 1, Api = 2, Page = 3 };
GatePathClass classifyRequestPath(std::string_view path);

// Bodies of the answers given while the gate is closed.
std::string startupGateResponse();
const std::string& renderStartupPage();
const std::string& startupPageCsp();
std::string startupStatusJson();

// Reports, for a short time after the gate opened, how many device
// connections have not finished their first scan.
class FirstScanTracker {
public:
    using PendingProvider = std::function<std::vector<std::string>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Progress {
        bool complete = true;
        std::int64_t deadlineMs = 0;
        std::uint64_t devicesPending = 0;
    };

    void arm(PendingProvider pending, std::int64_t timeoutMs, Clock clock = {});
    Progress evaluate();

private:
    std::mutex mutex_;
    PendingProvider pending_;
    Clock clock_;
    std::chrono::steady_clock::time_point deadline_{};
    std::int64_t timeoutMs_ = 0;
    bool complete_ = false;
};

FirstScanTracker& firstScanTracker();

}  // namespace ostrel::api
