#pragma once
// Places of one kind of camera work (media streams, offers being answered):
// at most `total` at once, and at most `perUser` of them for any one user,
// so one viewer cannot take every place.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace ostrel::api {

class UserSlots {
public:
    enum class Taken { Yes, AllBusy, UserBusy };

    UserSlots(std::size_t total, std::size_t perUser);

    Taken take(const std::string& user);
    // Gives back a place `take` gave.
    void give(const std::string& user);
    std::size_t inUse() const;

private:
    mutable std::mutex mutex_;
    const std::size_t total_;
    const std::size_t perUser_;
    std::size_t inUse_ = 0;
    std::map<std::string, std::size_t> byUser_;
};

}  // namespace ostrel::api
