#include "historian/ReadSessions.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "historian/IHistorianBackend.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace {

// Why a session did not open; none when it did.
std::optional<std::string> openFailure(IHistorianBackend& backend) {
    try {
        if (backend.open()) return std::nullopt;
        return std::string("the server refused it");
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

bool isOpenQuietly(const IHistorianBackend& backend) {
    try {
        return backend.isOpen();
    } catch (...) {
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

void ReadSessions::noteFailure(Step step, const std::string& cause) {
    const char* what = step == Step::Make ? "could not be made" : "failed to open";
    const std::string key = std::string(what) + ": " + cause;
    if (!failure_ || key != *failure_) {
        spdlog::warn("[DatabaseConnectionRegistry] Read connection of '{}' {}: {}", platform::sanitizedForLog(name_),
                     what, platform::sanitizedForLog(cause));
        failure_ = key;
    } else {
        spdlog::debug("[DatabaseConnectionRegistry] Read connection of '{}' still {}",
                      platform::sanitizedForLog(name_), what);
    }
    retryPause_ = std::clamp(retryPause_ * 2, kFirstRetryPause, kLongestRetryPause);
    retryAt_ = now() + retryPause_;
}

void ReadSessions::noteSuccess() {
    if (!failure_) return;
    spdlog::debug("[DatabaseConnectionRegistry] Read connection of '{}' made again", platform::sanitizedForLog(name_));
    failure_.reset();
    retryPause_ = std::chrono::milliseconds(0);
}

ReadSessions::Lease ReadSessions::acquire(const std::shared_ptr<IHistorianBackend>& writer, std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait_;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_ == Closed::Gone)
            throw std::runtime_error("DatabaseConnectionRegistry: connection '" + name_ + "' is unavailable");
        if (closed_ == Closed::Stopping) throw StatementCancelledError(std::string(kStatementCancelled));
        if (noSessions_) return Lease(nullptr, writer);
        // While a make or an open failed a moment ago, reads use the writer rather than try on every one.
        const bool retryDue = !failure_ || now() >= retryAt_;
        // A session the server dropped (a statement past its deadline) opens again, after the
        // pause if one is on; until it does, reads still work on the write connection. The
        // dropped ones go to the front, so an open one behind them is still lent.
        for (std::size_t tried = 0, idle = idle_.size(); tried < idle && !idle_.empty(); ++tried) {
            auto session = std::move(idle_.back());
            idle_.pop_back();
            if (!retryDue) {
                lock.unlock();
                const bool open = isOpenQuietly(*session);
                lock.lock();
                if (open || closed_ != Closed::No) {
                    // Lent, or back to a closed one through giveBack (which closes it, and takes the lock:
                    // the lease ends before the lock is taken again).
                    lock.unlock();
                    {
                        Lease lease(shared_from_this(), std::move(session));
                        if (open) return lease;
                    }
                    lock.lock();
                    continue;
                }
                idle_.insert(idle_.begin(), std::move(session));
                freed_.notify_one();
                continue;
            }
            lock.unlock();
            Lease lease(shared_from_this(), session);
            if (isOpenQuietly(*session)) return lease;
            const auto failure = openFailure(*session);
            lock.lock();
            if (failure) noteFailure(Step::Open, *failure);
            else noteSuccess();
            lock.unlock();
            if (!failure) return lease;
            return Lease(nullptr, writer);
        }
        if (closed_ != Closed::No) continue;
        if (!idle_.empty()) return Lease(nullptr, writer);
        if (all_.size() + opening_ < size_ && !retryDue) return Lease(nullptr, writer);
        if (all_.size() + opening_ < size_) {
            ++opening_;
            lock.unlock();
            std::shared_ptr<IHistorianBackend> session;
            std::optional<std::string> makeFailure;
            std::optional<std::string> openFailed;
            try {
                session = writer->makeReader();
            } catch (const std::exception& e) {
                makeFailure = e.what();
            } catch (...) {
                makeFailure = "unknown error";
            }
            if (session) openFailed = openFailure(*session);
            lock.lock();
            --opening_;
            if (makeFailure || openFailed) {
                // That read only: a later one, after the pause, makes a session again.
                if (makeFailure) noteFailure(Step::Make, *makeFailure);
                else noteFailure(Step::Open, *openFailed);
                freed_.notify_one();
                lock.unlock();
                if (session) closeQuietly(*session);
                return Lease(nullptr, writer);
            }
            noteSuccess();
            if (!session) {
                noSessions_ = true;
                freed_.notify_all();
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
