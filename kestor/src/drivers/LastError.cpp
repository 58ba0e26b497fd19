/*
 * Keeps the last connection outcome and its time behind one mutex, so threads can report and query
 * it concurrently.
 */
#include "drivers/LastError.h"

#include <chrono>

namespace ostrel::drivers {

std::int64_t systemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LastError::set(std::string message) {
    std::lock_guard lock(mutex_);
    message_ = std::move(message);
    atMs_ = systemNowMs();
}

void LastError::clear() {
    std::lock_guard lock(mutex_);
    message_.clear();
    // Success is stamped too, so the time tells when the last attempt ended, whether or not it
    // failed.
    atMs_ = systemNowMs();
}

std::string LastError::message() const {
    std::lock_guard lock(mutex_);
    return message_;
}

std::int64_t LastError::atMs() const {
    std::lock_guard lock(mutex_);
    return atMs_;
}

}  // namespace ostrel::drivers
