#pragma once
// Small helpers the fuzz targets share.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

namespace ostrel::fuzz {

// A property the code under test broke: reported as a crash, with what broke.
inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// A listening TCP socket on a free loopback port, for the targets that play a device or a
// server; its port goes to `port`.
inline int loopbackListener(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        std::abort();
    port = ntohs(addr.sin_port);
    return fd;
}

// A private folder for one target, on tmpfs when there is one (the code under
// test syncs what it writes), removed when the process ends.
inline std::filesystem::path scratchDir(const std::string& name) {
    static const std::filesystem::path root = [&] {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (access(base.c_str(), W_OK) != 0) base = std::filesystem::temp_directory_path(ec);
        auto dir = base / ("ostrel-fuzz-" + name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir, ec);
        static const std::filesystem::path kept = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(kept, ignored);
        });
        return dir;
    }();
    return root;
}

}  // namespace ostrel::fuzz

// The code logs what it refuses; a log line per input would drown the fuzzer. Each
// target is one translation unit that includes this header once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}
