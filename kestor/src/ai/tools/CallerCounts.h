#pragma once
// How many of one kind of work each caller holds, each taker naming its own limit: the tool
// registry's calls in flight and the user tools' handlers still in the script engine.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace ostrel::ai {

class CallerCounts : public std::enable_shared_from_this<CallerCounts> {
public:
    // One count, given back at `release` or when the slot goes; the first release counts.
    class Slot {
    public:
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        void release() { owner_->giveBack(key_, released_); }

    private:
        friend class CallerCounts;
        Slot(std::shared_ptr<CallerCounts> owner, std::string key) : owner_(std::move(owner)), key_(std::move(key)) {}
        std::shared_ptr<CallerCounts> owner_;
        std::string key_;
        bool released_ = false;  // under the owner's mutex
    };

    // A slot when fewer than `limit` are held under `key`, else null; `held` is the count found.
    std::shared_ptr<Slot> take(const std::string& key, std::int64_t limit, std::int64_t& held) {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(key);
        held = it == counts_.end() ? 0 : it->second;
        if (held >= limit) return nullptr;
        ++counts_[key];
        return std::shared_ptr<Slot>(new Slot(shared_from_this(), key));
    }

    std::int64_t held(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(key);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    void giveBack(const std::string& key, bool& released) {
        std::lock_guard lock(mutex_);
        if (std::exchange(released, true)) return;
        const auto it = counts_.find(key);
        if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::int64_t> counts_;  // an entry at 0 is removed
};

}  // namespace ostrel::ai
