#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "historian/SqliteBackend.h"

namespace ostrel::historian::test {

// A history connection on SQLite whose replay the test holds: while away its stores fail and it
// does not come back; once back, its second stored batch waits until the test lets it go.
class HeldReplaySqlite : public SqliteBackend {
public:
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool away = true;
        int stores = 0;
        bool held = false;
        bool released = false;
        void release() {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    };
    HeldReplaySqlite(std::string path, std::shared_ptr<Hold> hold) : SqliteBackend(std::move(path)), hold_(std::move(hold)) {}
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<HeldReplaySqlite>(target(), hold_);
    }
    bool open() override { return !isAway() && SqliteBackend::open(); }
    bool reconnect() override { return !isAway() && SqliteBackend::reconnect(); }
    void storeBatch(std::span<const HistorySample> samples, std::string_view batchId) override {
        {
            std::unique_lock lock(hold_->mutex);
            if (hold_->away) throw std::runtime_error("the server went away");
            if (++hold_->stores == 2) {
                hold_->held = true;
                hold_->changed.notify_all();
                hold_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold_->released; });
            }
        }
        SqliteBackend::storeBatch(samples, batchId);
    }

private:
    bool isAway() const {
        std::lock_guard lock(hold_->mutex);
        return hold_->away;
    }
    std::shared_ptr<Hold> hold_;
};

}  // namespace ostrel::historian::test
