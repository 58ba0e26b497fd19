/*
 * Resolves a host name without letting the caller wait past its timeout or a stop request. A
 * literal address is answered on the calling thread; any other name goes to a detached thread that
 * runs the blocking getaddrinfo while the caller waits in short slices. Both sides share one
 * Lookup, so it lives until the later of the two lets go.
 */
#include "drivers/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "drivers/IoDeadline.h"

namespace ostrel::drivers {
namespace {

std::atomic<int> g_inFlight{0};

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    AddrInfoList answer;
};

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

std::expected<AddrInfoList, LookupFailure> resolveHost(const std::string& host, const std::string& port, int timeoutMs,
                                                       const std::atomic<bool>* stop) {
    {
        const addrinfo hints = tcpHints(AI_NUMERICHOST | AI_NUMERICSERV);
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0 && found) return AddrInfoList(found);
        if (found) ::freeaddrinfo(found);
    }
    // The slot is taken before the comparison, so two callers cannot both get the last one; a path
    // that starts no thread gives it back.
    if (g_inFlight.fetch_add(1) >= kMaxLookupsInFlight) {
        g_inFlight.fetch_sub(1);
        return std::unexpected(LookupFailure::TooMany);
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            const addrinfo hints = tcpHints(AI_NUMERICSERV);
            addrinfo* found = nullptr;
            const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
            {
                std::lock_guard lock(lookup->mutex);
                lookup->status = status;
                lookup->answer.reset(found);
                lookup->finished = true;
            }
            lookup->done.notify_all();
            // The worker frees the slot, not the caller, so a lookup whose caller gave up still
            // counts until getaddrinfo returns.
            g_inFlight.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_inFlight.fetch_sub(1);
        return std::unexpected(LookupFailure::TooMany);
    }
    const IoDeadline deadline(timeoutMs, stop);
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        // Leaving here abandons the answer; the worker still holds the Lookup and can finish into
        // it.
        if (deadline.stopped()) return std::unexpected(LookupFailure::Stopped);
        if (deadline.expired()) return std::unexpected(LookupFailure::TimedOut);
        lookup->done.wait_for(lock, std::chrono::milliseconds(deadline.sliceMs()));
    }
    if (lookup->status != 0 || !lookup->answer) return std::unexpected(LookupFailure::NotFound);
    return std::move(lookup->answer);
}

}  // namespace ostrel::drivers
