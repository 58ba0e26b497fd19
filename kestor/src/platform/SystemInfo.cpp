/*
 * Wraps a few system calls that identify the process and its host.
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace ostrel::platform {

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

std::string hostName() {
    char buf[256] = {};
    // The last byte is kept out of the call, so the zeroed buffer always ends in a terminator.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string operatingSystemName() {
    utsname u{};
    if (::uname(&u) != 0) return "Linux";
    return u.sysname;
}

}  // namespace ostrel::platform
