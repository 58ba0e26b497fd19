/*
 * Makes a second connection to the local buffer on first demand and keeps it for later reads.
 * Under the mutex, get() checks in order whether a reader can exist, whether a pause is running,
 * and whether the reader is made and open. A failed make or open starts a pause that later calls
 * honour; a successful open clears it.
 */
#include "historian/BufferReader.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "historian/IHistorianBackend.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace {

// Why the reader did not open; none when it is open.
std::optional<std::string> bufferReaderOpenFailure(IHistorianBackend& reader) {
    try {
        if (reader.isOpen() || reader.open()) return std::nullopt;
        return std::string("it did not open");
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

}  // namespace

BufferReader::BufferReader(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point BufferReader::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void BufferReader::noteFailure(Step step, const std::string& cause) {
    const char* what = step == Step::Make ? "could not be made" : "failed to open";
    const std::string key = std::string(what) + ": " + cause;
    // The key holds the step as well as the cause, so the same cause at the other step warns
    // again.
    if (!failure_ || key != *failure_) {
        spdlog::warn("[DatabaseConnectionRegistry] Read connection of the local buffer {}: {}", what,
                     platform::sanitizedForLog(cause));
        failure_ = key;
    } else {
        spdlog::debug("[DatabaseConnectionRegistry] Read connection of the local buffer still {}", what);
    }
    // The pause starts at 0, so the clamp lifts the first to 1000 ms; doubling then gives 2000 up
    // to 16000, and 32000 is cut to 30000.
    retryPause_ = std::clamp(retryPause_ * 2, kFirstRetryPause, kLongestRetryPause);
    retryAt_ = now() + retryPause_;
}

std::shared_ptr<IHistorianBackend> BufferReader::get(const IHistorianBackend& buffer) {
    std::lock_guard l(mutex_);
    if (noReader_) return nullptr;
    if (failure_ && now() < retryAt_) return nullptr;
    if (!reader_) {
        try {
            reader_ = std::shared_ptr<IHistorianBackend>(buffer.makeReader());
        } catch (const std::exception& e) {
            noteFailure(Step::Make, e.what());
            return nullptr;
        } catch (...) {
            noteFailure(Step::Make, "unknown error");
            return nullptr;
        }
        if (!reader_) {
            // Nothing resets this flag, so makeReader is not asked again.
            noReader_ = true;
            return nullptr;
        }
    }
    // A reader found closed is reopened here; one that fails stays in reader_ and is retried
    // without being remade.
    if (const auto failure = bufferReaderOpenFailure(*reader_)) {
        noteFailure(Step::Open, *failure);
        return nullptr;
    }
    if (failure_) {
        spdlog::debug("[DatabaseConnectionRegistry] Read connection of the local buffer opened again");
        failure_.reset();
        retryPause_ = std::chrono::milliseconds(0);
    }
    return reader_;
}

void BufferReader::close() {
    std::lock_guard l(mutex_);
    if (!reader_) return;
    try {
        // reader_ stays set, so a later get() reopens the same object.
        reader_->close();
    } catch (...) {
    }
}

}  // namespace ostrel::historian
