/*
 * Takes the process's own figures from /proc and the CPU clock, afresh on each call and with no
 * state kept in between.
 */
#include "platform/ProcessMetrics.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::platform {

namespace {

// A "Key:   value" line of /proc/self/status; 0 when absent.
uint64_t statusField(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon must follow the key directly, so a longer field name that merely starts with
        // the key does not match.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
            try {
                // stoull skips the leading blanks and stops at the unit: "VmRSS:   2048 kB" gives
                // 2048, which residentSetBytes turns into 2097152.
                return std::stoull(line.substr(key.size() + 1));
            } catch (...) {
                return 0;
            }
        }
    }
    return 0;
}

}  // namespace

uint64_t residentSetBytes() {
    return statusField("VmRSS") * 1024;  // reported in kB
}

int32_t processThreadCount() {
    return static_cast<int32_t>(statusField("Threads"));
}

int32_t processHandleCount() {
    std::error_code ec;
    int32_t n = 0;
    // An error while listing ends the loop and discards the partial count.
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    // The iterator's own descriptor is counted too.
    return ec ? 0 : (n > 0 ? n - 1 : 0);
}

int64_t processCpuTimeNs() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace ostrel::platform
