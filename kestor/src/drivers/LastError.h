#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace ostrel::drivers {

// The outcome of the last connection attempt: a message (empty after success) and when it was
// set, in ms since 1970 UTC. The two are always read and written together.
class LastError {
public:
    void set(std::string message);
    void clear();
    std::string message() const;
    std::int64_t atMs() const;

private:
    mutable std::mutex mutex_;
    std::string message_;
    std::int64_t atMs_ = 0;
};

std::int64_t systemNowMs();

}  // namespace ostrel::drivers
