/*
 * Decides whether a write to a path may go ahead now. tryAcquire picks the path's own rate or else
 * the default, refills its token bucket for the time passed and spends one token if it can. The
 * other methods change rates, under the lock that tryAcquire also takes.
 */
#include "core/WriteRateLimiter.h"

#include <algorithm>

namespace ostrel::core {

bool WriteRateLimiter::tryAcquire(std::string_view path, std::int64_t nowNs) {
    std::lock_guard l(lock_);
    auto own = tagRates_.find(path);
    double rate = own != tagRates_.end() ? own->second : defaultRate_;
    // Written as a negated test so that a NaN rate also means no limit.
    if (!(rate > 0)) return true;
    // A rate below one write per second still lets one write through per period.
    double capacity = std::max(rate, 1.0);
    auto it = buckets_.find(path);
    if (it == buckets_.end()) it = buckets_.emplace(std::string(path), TokenBucket{}).first;
    TokenBucket& b = it->second;
    if (!b.started) {
        b.started = true;
        b.tokens = capacity;
        b.lastRefillNs = nowNs;
    } else if (nowNs > b.lastRefillNs) {
        double elapsed = static_cast<double>(nowNs - b.lastRefillNs) / 1e9;
        // At 2 writes per second, 0.25 s adds half a token, and idle time never saves up more than
        // capacity.
        b.tokens = std::min(b.tokens + elapsed * rate, capacity);
        b.lastRefillNs = nowNs;
    }
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return true;
    }
    return false;
}

void WriteRateLimiter::setDefaultRate(double rate) {
    std::lock_guard l(lock_);
    defaultRate_ = rate;
}

void WriteRateLimiter::setRate(std::string_view path, double rate) {
    std::lock_guard l(lock_);
    tagRates_.insert_or_assign(std::string(path), rate);
}

void WriteRateLimiter::replaceRates(StringMap<double> rates) {
    std::lock_guard l(lock_);
    tagRates_ = std::move(rates);
}

void WriteRateLimiter::clear() {
    std::lock_guard l(lock_);
    tagRates_.clear();
}

}  // namespace ostrel::core
