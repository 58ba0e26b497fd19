#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

struct addrinfo;

namespace ostrel::drivers {

struct AddrInfoFree {
    void operator()(addrinfo* list) const;
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Resolves a host name for a TCP connection without letting the system resolver hold the
// caller: the lookup runs on a helper thread of its own, and the caller waits at most
// timeoutMs, waking on the stop flag. An abandoned lookup finishes (and frees its answer) in
// the background; at most kMaxLookupsInFlight run at once, further ones fail at once. Numeric
// addresses are converted on the caller's thread. Takes no lock the caller could hold.
inline constexpr int kMaxLookupsInFlight = 32;
enum class LookupFailure { NotFound, TimedOut, Stopped, TooMany };
std::expected<AddrInfoList, LookupFailure> resolveHost(const std::string& host, const std::string& port, int timeoutMs,
                                                       const std::atomic<bool>* stop);

// resolveHost's shape, so a driver can be given another lookup.
using HostResolver = std::function<std::expected<AddrInfoList, LookupFailure>(
    const std::string& host, const std::string& port, int timeoutMs, const std::atomic<bool>* stop)>;

// How long a device's host name may take to resolve: longer than a connect, as a resolver's
// first answer can be slow.
inline constexpr int kLookupTimeoutMs = 5000;

// The note a failed lookup adds to its log line: " (timed out)", " (too many lookups in
// progress)" or nothing.
inline const char* lookupFailureNote(LookupFailure failure) {
    switch (failure) {
    case LookupFailure::TimedOut: return " (timed out)";
    case LookupFailure::TooMany: return " (too many lookups in progress)";
    default: return "";
    }
}

}  // namespace ostrel::drivers
