/*
 * Counts places under one mutex, as a total and per user, so both limits are checked and taken in
 * one step.
 */
#include "server/cameras/UserSlots.h"

namespace ostrel::api {

UserSlots::UserSlots(std::size_t total, std::size_t perUser) : total_(total), perUser_(perUser) {}

UserSlots::Taken UserSlots::take(const std::string& user) {
    std::lock_guard lock(mutex_);
    if (inUse_ >= total_) return Taken::AllBusy;
    auto& mine = byUser_[user];
    if (mine >= perUser_) return Taken::UserBusy;
    ++mine;
    ++inUse_;
    return Taken::Yes;
}

void UserSlots::give(const std::string& user) {
    std::lock_guard lock(mutex_);
    auto it = byUser_.find(user);
    if (it == byUser_.end() || it->second == 0) return;
    // Dropping the entry at zero keeps the map to users who hold a place now.
    if (--it->second == 0) byUser_.erase(it);
    --inUse_;
}

std::size_t UserSlots::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

}  // namespace ostrel::api
