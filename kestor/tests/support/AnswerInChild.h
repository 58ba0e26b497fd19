#pragma once
// Runs a reader of a file someone may have replaced in a child process, so a reader that
// waits on a pipe or reads a device without end fails its test instead of holding it (or
// the host's memory).

#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/BoundedFileRead.h"

namespace ostrel::test {

// What `run` answers in a child process given 30 s and 2 GiB of address space. The child is
// forked, not started anew: call it while the test has no other threads holding locks.
inline std::string answerInChild(const std::function<std::string()>& run) {
    int out[2];
    if (::pipe(out) != 0) return "(no pipe)";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // A test killed by its runner takes the child with it, with whatever it holds.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::close(out[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit memory{2ull << 30, 2ull << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        std::string answer;
        try {
            answer = run();
        } catch (const std::exception& e) {
            answer = std::string("threw: ") + e.what();
        }
        for (std::size_t at = 0; at < answer.size();) {
            const auto n = ::write(out[1], answer.data() + at, answer.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child > 0 && !ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{out[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[4096];
        const auto n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0) ended = true;
        else if (errno != EINTR) break;
    }
    ::close(out[0]);
    if (child > 0) {
        if (!ended) ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return ended ? answer : "(no answer within 30 s)";
}

// What anyone who can write beside the project file may put in its place.
enum class InPlaceOfAFile { Pipe, LinkToADevice, PastTheCap };

// Puts `what` at `file`; a file past the cap starts with `text` and is padded (sparse) to
// one byte past 64 MiB.
inline void putInPlaceOfAFile(InPlaceOfAFile what, const std::filesystem::path& file, const std::string& text = "{}") {
    switch (what) {
        case InPlaceOfAFile::Pipe: ::mkfifo(file.c_str(), 0600); break;
        case InPlaceOfAFile::LinkToADevice: std::filesystem::create_symlink("/dev/zero", file); break;
        case InPlaceOfAFile::PastTheCap:
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
            std::filesystem::resize_file(file, platform::kMaxProjectFileReadBytes + 1);
            break;
    }
}

}  // namespace ostrel::test
