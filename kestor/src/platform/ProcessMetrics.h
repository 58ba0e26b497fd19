#pragma once

#include <cstdint>

namespace ostrel::platform {

// Measurements of the own process for the health tags. Each gives 0 when the
// system cannot answer.
uint64_t residentSetBytes();     // VmRSS
int32_t processThreadCount();    // Threads
int32_t processHandleCount();    // open file descriptors
int64_t processCpuTimeNs();      // user + system CPU time of all threads

}  // namespace ostrel::platform
