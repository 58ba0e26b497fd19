#pragma once

#include <cstdint>
#include <string>

namespace ostrel::platform {

std::uint32_t currentProcessId();
// The computer's host name, empty when it cannot be read.
std::string hostName();
// The operating system's name, for status reports.
std::string operatingSystemName();

}  // namespace ostrel::platform
