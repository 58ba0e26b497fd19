#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace ostrel::app {

// The rotating log file, opened again after a failed write or rotation (no
// descriptor left, folder gone): without this the file stayed closed until
// the next restart. A failed attempt is retried at most once a second.
class ReopeningFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws like the rotating sink when the file cannot be opened now.
    ReopeningFileSink(std::string path, std::size_t maxBytes, std::size_t maxFiles);

    bool isOpen() const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    void set_pattern_(const std::string& pattern) override;
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    bool reopen();

    std::string path_;
    std::size_t maxBytes_;
    std::size_t maxFiles_;
    std::string pattern_;
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
    std::chrono::steady_clock::time_point lastAttempt_{};
    std::size_t lost_ = 0;
};

}  // namespace ostrel::app
