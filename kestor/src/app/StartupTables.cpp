/*
 * Holds the process start instant, fixed during static initialisation, and the log path, which is
 * read and replaced under a mutex.
 */
#include "app/StartupTables.h"

#include <mutex>

namespace ostrel::app {

namespace {

const std::chrono::steady_clock::time_point gProcessStart = std::chrono::steady_clock::now();

// A function-local static is built on first use, so static initialisers elsewhere can already call
// the path functions.
std::mutex& logPathMutex() {
    static std::mutex m;
    return m;
}

std::string& logPath() {
    static std::string path = "logs/ostrel_kestor.log";
    return path;
}

}  // namespace

std::chrono::steady_clock::time_point processStartInstant() {
    return gProcessStart;
}

int64_t processUptimeSeconds() {
    // The cast drops the fraction: 59.9 s gives 59.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - gProcessStart).count();
}

std::string systemControllerLogPath() {
    std::lock_guard lock(logPathMutex());
    return logPath();
}

void setSystemControllerLogPath(std::string path) {
    std::lock_guard lock(logPathMutex());
    logPath() = std::move(path);
}

}  // namespace ostrel::app
