#include "historian/ReadSessions.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "historian/IHistorianBackend.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace {

bool openQuietly(IHistorianBackend& backend, const std::string& name) {
    try {
        return backend.open();
    } catch (const std::exception& e) {
        spdlog::warn("[DatabaseConnectionRegistry] Read connection of '{}' failed to open: {}",
                     platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
        return false;
    }
}

void closeQuietly(IHistorianBackend& backend) {
    try {
        backend.close();
    } catch (...) {
    }
}

}  // namespace

ReadSessions::Lease::~Lease() {
    if (owner_) owner_->giveBack(std::move(backend_));
}

ReadSessions::ReadSessions(std::string name, std::size_t size, std::chrono::milliseconds maxWait, Clock clock)
    : name_(std::move(name)), size_(std::max<std::size_t>(1, size)), maxWait_(maxWait), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point ReadSessions::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void ReadSessions::noteMakeFailure(const std::string& cause) {
    if (!makeFailure_ || cause != *makeFailure_) {
        spdlog::warn("[DatabaseConnectionRegistry] Read connection of '{}' could not be made: {}",
                     platform::sanitizedForLog(name_), platform::sanitizedForLog(cause));
        makeFailure_ = cause;
    } else {
        spdlog::debug("[DatabaseConnectionRegistry] Read connection of '{}' could still not be made",
                      platform::sanitizedForLog(name_));
    }
    retryPause_ = std::clamp(retryPause_ * 2, kFirstRetryPause, kLongestRetryPause);
    retryAt_ = now() + retryPause_;
}

ReadSessions::Lease ReadSessions::acquire(const std::shared_ptr<IHistorianBackend>& writer, std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait_;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_ == Closed::Gone)
            throw std::runtime_error("DatabaseConnectionRegistry: connection '" + name_ + "' is unavailable");
        if (closed_ == Closed::Stopping) throw StatementCancelledError(std::string(kStatementCancelled));
        if (noSessions_) return Lease(nullptr, writer);
        if (!idle_.empty()) {
            auto session = std::move(idle_.back());
            idle_.pop_back();
            lock.unlock();
            Lease lease(shared_from_this(), session);
            // A session the server dropped (a statement past its deadline) opens again;
            // until it does, reads still work on the write connection.
            if (session->isOpen() || openQuietly(*session, name_)) return lease;
            return Lease(nullptr, writer);
        }
        // While a make failed a moment ago, reads use the writer rather than try on every one.
        const bool makeDue = !makeFailure_ || now() >= retryAt_;
        if (all_.size() + opening_ < size_ && !makeDue) return Lease(nullptr, writer);
        if (all_.size() + opening_ < size_) {
            ++opening_;
            lock.unlock();
            std::shared_ptr<IHistorianBackend> session;
            bool opened = false;
            std::optional<std::string> failure;
            try {
                session = writer->makeReader();
                opened = session && openQuietly(*session, name_);
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown error";
            }
            lock.lock();
            --opening_;
            if (failure) {
                // That read only: a later one makes a session again.
                noteMakeFailure(*failure);
                freed_.notify_one();
                return Lease(nullptr, writer);
            }
            if (makeFailure_) {
                spdlog::debug("[DatabaseConnectionRegistry] Read connection of '{}' made again",
                              platform::sanitizedForLog(name_));
                makeFailure_.reset();
                retryPause_ = std::chrono::milliseconds(0);
            }
            if (!session) {
                noSessions_ = true;
                freed_.notify_all();
                return Lease(nullptr, writer);
            }
            if (!opened) {
                freed_.notify_one();
                lock.unlock();
                closeQuietly(*session);
                return Lease(nullptr, writer);
            }
            if (closed_ != Closed::No) {
                lock.unlock();
                closeQuietly(*session);
                lock.lock();
                continue;
            }
            all_.push_back(session);
            lock.unlock();
            return Lease(shared_from_this(), std::move(session));
        }
        // A free session goes to a stopped caller too: its backend ends the statement before it starts.
        if (stop.stop_requested()) throw StatementCancelledError(std::string(kStatementCancelled));
        const bool woken = freed_.wait_until(lock, stop, deadline, [this] {
            return closed_ != Closed::No || noSessions_ || !idle_.empty() || all_.size() + opening_ < size_;
        });
        if (!woken && !stop.stop_requested())
            throw std::runtime_error("DatabaseConnectionRegistry: every read session of connection '" + name_ +
                                     "' is busy");
    }
}

void ReadSessions::giveBack(std::shared_ptr<IHistorianBackend> backend) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ == Closed::No) {
            idle_.push_back(std::move(backend));
            freed_.notify_one();
            return;
        }
        std::erase(all_, backend);
    }
    closeQuietly(*backend);
}

std::vector<std::shared_ptr<IHistorianBackend>> ReadSessions::sessions() const {
    std::lock_guard lock(mutex_);
    return all_;
}

void ReadSessions::close(bool stopping) {
    std::vector<std::shared_ptr<IHistorianBackend>> idle;
    {
        std::lock_guard lock(mutex_);
        if (closed_ == Closed::No) closed_ = stopping ? Closed::Stopping : Closed::Gone;
        idle = std::move(idle_);
        idle_.clear();
        for (const auto& session : idle) std::erase(all_, session);
    }
    freed_.notify_all();
    for (const auto& session : idle) closeQuietly(*session);
}

}  // namespace ostrel::historian
