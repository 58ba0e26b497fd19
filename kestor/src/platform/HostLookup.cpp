/*
 * Resolves host names without letting a slow resolver hold the caller. Numeric addresses are
 * converted in place; a name goes to a detached thread that stores its answer under the mutex and
 * signals the waiter. The thread and the caller share ownership of the HostLookup, so either may
 * finish first. A process-wide counter limits how many of these threads exist.
 */
#include "platform/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace ostrel::platform {
namespace {

// Each successful start owns one count, given back by its thread; the failure paths in start give
// it back themselves.
std::atomic<int> g_inFlight{0};

// How often a wait looks at its stop flag.
constexpr int kSliceMs = 50;

addrinfo tcpHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

}  // namespace

void AddrInfoFree::operator()(addrinfo* list) const {
    if (list) ::freeaddrinfo(list);
}

AddrInfoList numericAddress(const std::string& host, const std::string& port) {
    const addrinfo hints = tcpHints(AI_NUMERICHOST | AI_NUMERICSERV);
    addrinfo* found = nullptr;
    // Both flags forbid any name lookup, so this cannot block on the network; a service name as
    // port also yields null.
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0 && found) return AddrInfoList(found);
    if (found) ::freeaddrinfo(found);
    return nullptr;
}

HostLookup::HostLookup(Passkey, std::string host) : host_(std::move(host)) {}

std::expected<std::shared_ptr<HostLookup>, LookupFailure> HostLookup::start(std::string host, std::string port,
                                                                             SystemLookup lookup) {
    // fetch_add returns the count before this call: the 32nd lookup sees 31 and goes on, the 33rd
    // sees 32 and takes its count back.
    if (g_inFlight.fetch_add(1) >= kMaxLookupsInFlight) {
        g_inFlight.fetch_sub(1);
        return std::unexpected(LookupFailure::TooMany);
    }
    auto self = std::make_shared<HostLookup>(Passkey{}, std::move(host));
    try {
        // Capturing self keeps the mutex, the condition variable and host_ alive until the
        // resolver answers, even when the caller has dropped its pointer.
        std::thread([self, port = std::move(port), lookup = std::move(lookup)] {
            const addrinfo hints = tcpHints(AI_NUMERICSERV);
            addrinfo* found = nullptr;
            int status = EAI_FAIL;
            try {
                status = lookup ? lookup(self->host_, port, hints, &found)
                                : ::getaddrinfo(self->host_.c_str(), port.c_str(), &hints, &found);
            } catch (...) {
                // An exception leaving the thread function would end the process, so it becomes an
                // ordinary failed lookup.
                status = EAI_FAIL;
            }
            if (status != 0 && found) ::freeaddrinfo(found);
            // Uncounted before it is answered: whoever has the answer may start the next lookup.
            g_inFlight.fetch_sub(1);
            {
                std::lock_guard lock(self->mutex_);
                self->status_ = status;
                self->answer_.reset(status == 0 ? found : nullptr);
                self->finished_ = true;
            }
            self->done_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread exists to give the count back.
        g_inFlight.fetch_sub(1);
        return std::unexpected(LookupFailure::TooMany);
    }
    return self;
}

std::expected<AddrInfoList, LookupFailure> HostLookup::wait(int timeoutMs, const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    // A negative timeout counts as 0. Since finished_ is tested first, a zero timeout still
    // collects an answer that is ready.
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    std::unique_lock lock(mutex_);
    while (!finished_) {
        if (stop && stop->load()) return std::unexpected(LookupFailure::Stopped);
        const auto now = Clock::now();
        if (now >= end) return std::unexpected(LookupFailure::TimedOut);
        // Setting the stop flag does not signal done_, so the wait is sliced to look at it again.
        // The mutex is released meanwhile, letting the thread store its answer.
        done_.wait_for(lock, std::min<Clock::duration>(end - now, std::chrono::milliseconds(kSliceMs)));
    }
    if (status_ != 0 || !answer_) return std::unexpected(LookupFailure::NotFound);
    return std::move(answer_);
}

std::expected<AddrInfoList, LookupFailure> resolveHost(const std::string& host, const std::string& port, int timeoutMs,
                                                       const std::atomic<bool>* stop) {
    // Takes no thread and no count, so numeric addresses work even when the lookup limit is
    // reached.
    if (auto numeric = numericAddress(host, port)) return numeric;
    auto lookup = HostLookup::start(host, port);
    if (!lookup) return std::unexpected(lookup.error());
    return (*lookup)->wait(timeoutMs, stop);
}

}  // namespace ostrel::platform
