#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::historian {

// A database host's name looked up on a worker of its own: the resolver's lookup cannot be cut short, so
// the one who waits for it has a deadline and ends at a stop, and a lookup the resolver never answers is
// left to end on its worker.
class HostLookup {
public:
    // The host's addresses in the resolver's order, numeric; none with the reason in error.
    using Resolve = std::function<std::vector<std::string>(const std::string& host, std::string& error)>;
    enum class Outcome { Answered, TimedOut, Stopped };

    // Starts looking host up (the system's resolver when resolve is empty); null when no worker could start.
    static std::shared_ptr<HostLookup> start(std::string host, Resolve resolve = {});
    // Whether host needs a lookup at all: not a numeric address, not a local socket's path, not empty.
    static bool needed(const std::string& host);

    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    const std::string& host() const { return host_; }
    bool done() const;
    // Until the answer, the deadline, or stopped() says so (checked at each wake of wakeFd and every second).
    Outcome wait(std::chrono::steady_clock::time_point deadline, int wakeFd, const std::function<bool()>& stopped);
    // Once answered.
    std::vector<std::string> addresses() const;
    std::string error() const;

private:
    explicit HostLookup(std::string host);

    const std::string host_;
    int doneFd_ = -1;
    mutable std::mutex mutex_;
    bool done_ = false;  // under mutex_, with the two below
    std::vector<std::string> addresses_;
    std::string error_;
};

}  // namespace ostrel::historian
