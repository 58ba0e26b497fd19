#pragma once
// The shared buffer's own read connection, so a long read of the buffer never holds up the
// batches written to it meanwhile.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::historian {

class IHistorianBackend;

class BufferReader {
public:
    // After the reader could not be made or opened, reads use the buffer itself until the pause
    // is over; it doubles up to the registry's reconnect interval while the cause lasts.
    static constexpr std::chrono::milliseconds kFirstRetryPause{1000};
    static constexpr std::chrono::milliseconds kLongestRetryPause{30000};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit BufferReader(Clock clock = {});
    BufferReader(const BufferReader&) = delete;
    BufferReader& operator=(const BufferReader&) = delete;

    // The open reader made from `buffer` (makeReader); none while it makes none, or during the
    // pause after a make or an open failed: the caller then reads the buffer itself. Never throws.
    std::shared_ptr<IHistorianBackend> get(const IHistorianBackend& buffer);
    void close();

private:
    enum class Step { Make, Open };
    std::chrono::steady_clock::time_point now() const;
    // Under mutex_: a failure logged once per cause, and the pause before the next try.
    void noteFailure(Step step, const std::string& cause);

    const Clock clock_;
    std::mutex mutex_;
    std::shared_ptr<IHistorianBackend> reader_;        // under mutex_
    bool noReader_ = false;                            // under mutex_: the buffer makes none
    std::optional<std::string> failure_;               // under mutex_: the last cause, none once open
    std::chrono::milliseconds retryPause_{0};          // under mutex_
    std::chrono::steady_clock::time_point retryAt_{};  // under mutex_: no try before this
};

}  // namespace ostrel::historian
