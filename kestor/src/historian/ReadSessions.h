#pragma once
// A few read sessions of one history connection, each a backend of its own and
// lent to one caller at a time: a slow statement holds its own session, not the
// other reads of the connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel::historian {

class IHistorianBackend;

class ReadSessions : public std::enable_shared_from_this<ReadSessions> {
public:
    // As many as the query lane runs at once; scripts and reports take their turns beside it.
    static constexpr std::size_t kMaxSessions = 4;
    // Every statement ends by its own 30 s deadline, so a session is free by then.
    static constexpr std::chrono::milliseconds kMaxWait{30000};
    // After a session could not be made or opened, reads use the writer until the pause is over; it
    // doubles up to the registry's reconnect interval while the cause lasts.
    static constexpr std::chrono::milliseconds kFirstRetryPause{1000};
    static constexpr std::chrono::milliseconds kLongestRetryPause{30000};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A session lent to one read; back to the sessions at its end.
    class Lease {
    public:
        Lease(std::shared_ptr<ReadSessions> owner, std::shared_ptr<IHistorianBackend> backend)
            : owner_(std::move(owner)), backend_(std::move(backend)) {}
        ~Lease();
        Lease(Lease&&) = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        IHistorianBackend* operator->() const { return backend_.get(); }
        IHistorianBackend& operator*() const { return *backend_; }

    private:
        std::shared_ptr<ReadSessions> owner_;  // none for the writer, which is no session of these
        std::shared_ptr<IHistorianBackend> backend_;
    };

    ReadSessions(std::string name, std::size_t size = kMaxSessions, std::chrono::milliseconds maxWait = kMaxWait,
                 Clock clock = {});
    ReadSessions(const ReadSessions&) = delete;
    ReadSessions& operator=(const ReadSessions&) = delete;

    // An open session of its own, opened on first use from `writer` (makeReader); the writer
    // itself where it makes none or none opens, as reads still work there. A makeReader that
    // throws, or a session that does not open, leaves that read on the writer; one is made or
    // opened again after a pause. With every session
    // lent, waits for one: a stop (the caller's, or these sessions closed) ends the wait with
    // StatementCancelledError, and the wait's bound with a runtime error. A stopped caller
    // still gets a free session: its backend refuses the statement in its own words.
    Lease acquire(const std::shared_ptr<IHistorianBackend>& writer, std::stop_token stop = {});

    // Every session made, lent or not (to end their statements).
    std::vector<std::shared_ptr<IHistorianBackend>> sessions() const;
    // Closes the sessions not lent and ends the waits; a lent one is closed on its return.
    // `stopping`: the gateway stops (the waits end as a stop); else the connection went.
    void close(bool stopping);

private:
    enum class Closed { No, Stopping, Gone };

    void giveBack(std::shared_ptr<IHistorianBackend> backend);
    std::chrono::steady_clock::time_point now() const;
    enum class Step { Make, Open };
    // Under mutex_: a failed make or open, logged once per cause, and the pause before the next try.
    void noteFailure(Step step, const std::string& cause);
    // Under mutex_: a session made or opened again ends the pause.
    void noteSuccess();

    const std::string name_;
    const std::size_t size_;
    const std::chrono::milliseconds maxWait_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable_any freed_;
    std::vector<std::shared_ptr<IHistorianBackend>> all_;   // under mutex_
    std::vector<std::shared_ptr<IHistorianBackend>> idle_;  // under mutex_
    std::size_t opening_ = 0;                               // under mutex_: slots taken by an open in progress
    bool noSessions_ = false;                               // under mutex_: the writer makes none
    Closed closed_ = Closed::No;                            // under mutex_
    std::optional<std::string> failure_;                    // under mutex_: the last cause, none after a make or open
    std::chrono::milliseconds retryPause_{0};               // under mutex_
    std::chrono::steady_clock::time_point retryAt_{};       // under mutex_: no make before this
};

}  // namespace ostrel::historian
