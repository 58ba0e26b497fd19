#include "scripting/CallsInFlight.h"

namespace ostrel::scripting {

void CallsInFlight::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void CallsInFlight::leave() {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = --count_ == 0;
    }
    if (last) none_.notify_all();
}

void CallsInFlight::waitForNone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    none_.wait_for(lock, limit, [this] { return count_ == 0; });
}

}  // namespace ostrel::scripting
