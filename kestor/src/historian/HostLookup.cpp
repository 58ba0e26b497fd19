/*
 * Resolves a host name on a detached thread while the caller waits with a deadline. start makes an
 * object shared by the caller and the worker; the worker stores the answer under the mutex and
 * then signals an eventfd, which wait polls together with the caller's own wake descriptor. The
 * addresses and the error are meant to be read after wait reports Answered.
 */
#include "historian/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace ostrel::historian {

namespace {

// More addresses than a database host has; the rest are not tried.
constexpr std::size_t kMostAddresses = 16;

std::vector<std::string> systemResolve(const std::string& host, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type named, the resolver does not repeat each address for stream, datagram
    // and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        error = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
        return {};
    }
    std::vector<std::string> out;
    for (const addrinfo* a = found; a && out.size() < kMostAddresses; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where = nullptr;
        if (a->ai_family == AF_INET) where = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6) where = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        if (!where || !::inet_ntop(a->ai_family, where, text, sizeof text)) continue;
        if (std::ranges::find(out, std::string(text)) == out.end()) out.emplace_back(text);
    }
    ::freeaddrinfo(found);
    if (out.empty()) error = "no address";
    return out;
}

}  // namespace

bool HostLookup::needed(const std::string& host) {
    if (host.empty() || host.front() == '/' || host.front() == '@') return false;
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, host.c_str(), &v6) != 1;
}

HostLookup::HostLookup(std::string host)
    : host_(std::move(host)), doneFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HostLookup::~HostLookup() {
    // The worker holds a shared pointer too, so this runs only after both sides have let go, and
    // the descriptor is not closed under the worker's write.
    if (doneFd_ >= 0) ::close(doneFd_);
}

std::shared_ptr<HostLookup> HostLookup::start(std::string host, Resolve resolve) {
    std::shared_ptr<HostLookup> lookup(new HostLookup(std::move(host)));
    if (!resolve) resolve = systemResolve;
    try {
        std::thread([lookup, resolve = std::move(resolve)] {
            std::string error;
            std::vector<std::string> addresses;
            // An exception that left the thread's function would end the process, so it becomes
            // the error text instead.
            try {
                addresses = resolve(lookup->host_, error);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "the lookup failed";
            }
            {
                std::lock_guard lock(lookup->mutex_);
                lookup->addresses_ = std::move(addresses);
                lookup->error_ = std::move(error);
                // Set in the same locked step as the results and before the signal, so whoever
                // sees done_ true also finds the complete answer.
                lookup->done_ = true;
            }
            if (lookup->doneFd_ >= 0) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto put = ::write(lookup->doneFd_, &one, sizeof one);
            }
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return lookup;
}

bool HostLookup::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

HostLookup::Outcome HostLookup::wait(std::chrono::steady_clock::time_point deadline, int wakeFd,
                                     const std::function<bool()>& stopped) {
    for (;;) {
        // Asked first on each round, so an answer that is already there wins over a stop or a
        // passed deadline.
        if (done()) return Outcome::Answered;
        if (stopped && stopped()) return Outcome::Stopped;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return Outcome::TimedOut;
        // Without its descriptor the answer is still seen within a second.
        pollfd p[2] = {{doneFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // poll ignores a negative descriptor, so either one may be -1. doneFd_ is not read here
        // and stays readable, so several waiters can see the same answer.
        const int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (r > 0 && (p[1].revents & POLLIN) != 0) {
            // Empties the wake descriptor; left readable, it would make each following poll return
            // at once and the loop spin.
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd, &count, sizeof count);
        }
    }
}

std::vector<std::string> HostLookup::addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

std::string HostLookup::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace ostrel::historian
