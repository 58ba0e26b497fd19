#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/StringHash.h"

namespace ostrel::core {

// A token bucket per tag path; rates are writes per second, 0 or less = no limit.
class WriteRateLimiter {
public:
    // nowNs: a monotonic clock reading in nanoseconds.
    bool tryAcquire(std::string_view path, std::int64_t nowNs);
    void setDefaultRate(double rate);
    void setRate(std::string_view path, double rate);
    void clear();
    // Every per-tag rate at once, so readers never see a half-applied set.
    void replaceRates(StringMap<double> rates);

private:
    struct TokenBucket {
        double tokens = 0;
        std::int64_t lastRefillNs = 0;
        bool started = false;
    };

    std::mutex lock_;
    double defaultRate_ = 0;
    StringMap<double> tagRates_;
    StringMap<TokenBucket> buckets_;
};

}  // namespace ostrel::core
