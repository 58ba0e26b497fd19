#include "app/AlarmEventRelay.h"

#include <spdlog/spdlog.h>

namespace ostrel::app {

// The sink runs under the mutex: a held event never overtakes a later one of the same alarm.
void AlarmEventRelay::deliver(const core::AlarmRecord& record) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (sink_) return sink_(record);
    if (held_.size() < kMaxHeld) return held_.push_back(record);
    ++dropped_;
}

void AlarmEventRelay::open(Sink sink) {
    std::lock_guard lock(mutex_);
    if (closed_ || !sink) return;
    sink_ = std::move(sink);
    for (const auto& record : held_) sink_(record);
    if (dropped_ > 0)
        spdlog::error("[AlarmNotification] {} alarm event(s) of the start-up came after the first {} and are not "
                      "notified.",
                      dropped_, kMaxHeld);
    held_.clear();
    held_.shrink_to_fit();
    dropped_ = 0;
}

void AlarmEventRelay::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    sink_ = {};
    held_.clear();
}

}  // namespace ostrel::app
