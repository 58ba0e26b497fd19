#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <string>

#include "platform/HostLookup.h"

namespace ostrel::drivers {

// The process's bounded lookup, shared with the history connections (and its cap on lookups in flight).
using platform::AddrInfoList;
using platform::lookupFailureNote;
using platform::LookupFailure;
using platform::resolveHost;

// resolveHost's shape, so a driver can be given another lookup.
using HostResolver = std::function<std::expected<AddrInfoList, LookupFailure>(
    const std::string& host, const std::string& port, int timeoutMs, const std::atomic<bool>* stop)>;

// How long a device's host name may take to resolve: longer than a connect, as a resolver's
// first answer can be slow.
inline constexpr int kLookupTimeoutMs = 5000;

}  // namespace ostrel::drivers
