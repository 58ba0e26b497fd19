#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct addrinfo;

namespace ostrel::platform {

struct AddrInfoFree {
    void operator()(addrinfo* list) const;
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// At most this many host name lookups run at once in the process, for devices and database
// servers alike; further ones fail at once.
inline constexpr int kMaxLookupsInFlight = 32;
enum class LookupFailure { NotFound, TimedOut, Stopped, TooMany };

// getaddrinfo's shape: what a lookup runs on its own thread (a test gives a resolver of its own).
using SystemLookup =
    std::function<int(const std::string& host, const std::string& port, const addrinfo& hints, addrinfo** found)>;

// host (a numeric address) converted on the caller's thread; null when it is a name.
AddrInfoList numericAddress(const std::string& host, const std::string& port);

// One host name lookup on a thread of its own: the system resolver cannot be cut short, so the
// caller waits with a deadline and a stop flag. A wait that runs out leaves the lookup going and
// counted against kMaxLookupsInFlight until the resolver answers; whoever keeps it may wait again
// and takes an answer that came late.
class HostLookup {
    struct Passkey {};

public:
    // TooMany when kMaxLookupsInFlight already run or no thread could start.
    static std::expected<std::shared_ptr<HostLookup>, LookupFailure> start(std::string host, std::string port,
                                                                            SystemLookup lookup = {});

    HostLookup(Passkey, std::string host);
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // The answer (taken once: a second wait after it finds NotFound), or TimedOut after timeoutMs, or
    // Stopped once *stop is set (seen within 50 ms). Takes no lock the caller could hold.
    std::expected<AddrInfoList, LookupFailure> wait(int timeoutMs, const std::atomic<bool>* stop);

private:
    const std::string host_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;  // under mutex_, with the two below
    int status_ = 0;
    AddrInfoList answer_;
};

// A lookup for one TCP connection whose late answer nobody waits for: a numeric address at once,
// else HostLookup's, given up at timeoutMs or the stop.
std::expected<AddrInfoList, LookupFailure> resolveHost(const std::string& host, const std::string& port, int timeoutMs,
                                                       const std::atomic<bool>* stop);

// The note a failed lookup adds to its log line: " (timed out)", " (too many lookups in
// progress)" or nothing.
inline const char* lookupFailureNote(LookupFailure failure) {
    switch (failure) {
    case LookupFailure::TimedOut: return " (timed out)";
    case LookupFailure::TooMany: return " (too many lookups in progress)";
    default: return "";
    }
}

}  // namespace ostrel::platform
