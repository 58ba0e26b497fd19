/*
 * Wraps a rotating file sink and drops it when a write or flush throws, so a null file_ means the
 * log is closed. A later message then tries to open it again, and messages that cannot be written
 * meanwhile are counted, not kept. The base sink holds its mutex while it calls the underscore
 * methods, which is why the inner sink can be the single-threaded kind.
 */
#include "app/ReopeningFileSink.h"

#include <cstdio>
#include <filesystem>

#include <spdlog/pattern_formatter.h>

namespace ostrel::app {

ReopeningFileSink::ReopeningFileSink(std::string path, std::size_t maxBytes, std::size_t maxFiles)
    : path_(std::move(path)),
      maxBytes_(maxBytes),
      maxFiles_(maxFiles),
      file_(std::make_unique<spdlog::sinks::rotating_file_sink_st>(path_, maxBytes_, maxFiles_, false)) {}

bool ReopeningFileSink::isOpen() const {
    std::lock_guard lock(const_cast<std::mutex&>(mutex_));
    return file_ != nullptr;
}

bool ReopeningFileSink::reopen() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAttempt_ < std::chrono::seconds(1)) return false;
    // Noted before the attempt, so a failed one also starts the one-second wait.
    lastAttempt_ = now;
    try {
        std::error_code ec;
        const auto folder = std::filesystem::path(path_).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        // Built in a local first: if the constructor throws, file_ stays null and a later message
        // can try again.
        auto file = std::make_unique<spdlog::sinks::rotating_file_sink_st>(path_, maxBytes_, maxFiles_, false);
        if (!pattern_.empty()) file->set_pattern(pattern_);
        file_ = std::move(file);
    } catch (const std::exception&) {
        return false;
    }
    if (lost_ > 0) {
        const std::string note = std::to_string(lost_) + " log line(s) could not be written to this file before it "
                                 "was opened again.";
        spdlog::details::log_msg msg("kestor", spdlog::level::warn, note);
        try {
            file_->log(msg);
        } catch (const std::exception&) {
        }
        lost_ = 0;
    }
    return true;
}

void ReopeningFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!file_ && !reopen()) {
        ++lost_;
        return;
    }
    try {
        file_->log(msg);
    } catch (const std::exception& e) {
        ++lost_;
        file_.reset();
        // Uses stderr because logging through spdlog here could re-enter this sink while its
        // non-recursive mutex is held.
        std::fprintf(stderr, "[Kestor] Writing the log file '%s' failed (%s); it is opened again shortly.\n",
                     path_.c_str(), e.what());
        lastAttempt_ = {};
    }
}

void ReopeningFileSink::flush_() {
    if (!file_) return;
    try {
        file_->flush();
    } catch (const std::exception&) {
        file_.reset();
    }
}

void ReopeningFileSink::set_pattern_(const std::string& pattern) {
    // Kept even while the file is closed, so that reopen() can apply it to the new sink.
    pattern_ = pattern;
    if (file_) file_->set_pattern(pattern);
}

void ReopeningFileSink::set_formatter_(std::unique_ptr<spdlog::formatter> formatter) {
    if (file_) file_->set_formatter(std::move(formatter));
}

}  // namespace ostrel::app
