#pragma once
// Alarm events from the moment the alarm manager judges values, before the notification
// service that takes them exists: held, up to a bound, and handed over in order once it does,
// so an alarm raised during start-up still pages someone.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "core/AlarmRecord.h"

namespace ostrel::app {

class AlarmEventRelay {
public:
    using Sink = std::function<void(const core::AlarmRecord&)>;
    static constexpr std::size_t kMaxHeld = 4096;

    void deliver(const core::AlarmRecord& record);
    // The held events go to `sink`, then every later one, in the order they came.
    void open(Sink sink);
    // Events go nowhere from now on.
    void close();

private:
    std::mutex mutex_;
    Sink sink_;
    bool closed_ = false;
    std::vector<core::AlarmRecord> held_;
    std::size_t dropped_ = 0;
};

}  // namespace ostrel::app
