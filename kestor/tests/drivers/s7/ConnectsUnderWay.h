#pragma once
// Connects still under way, read from the kernel's table: the sign that a client's connect hangs.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::test {

// Loopback connections still in SYN-SENT towards the port, from this network namespace's table.
inline int connectsUnderWayTo(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && state == "02" &&
            std::stoul(remote.substr(colon + 1), nullptr, 16) == port)
            ++n;
    }
    return n;
}

}  // namespace ostrel::test
