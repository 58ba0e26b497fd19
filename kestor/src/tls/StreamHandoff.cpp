/*
 * Process-wide tables hold the streamed and upload routes and the outstanding offers. An offer is
 * a random token mapped to a weak pointer; a claim removes the entry and marks the object claimed,
 * so a token works once. From then on handler and front end meet in the object's FrontSide, under
 * its own mutex, and a wake-up tells the connection's loop to look there. The claims let go of the
 * table lock before they take a FrontSide's mutex, so the two are not held together.
 */
#include "tls/StreamHandoff.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <event2/event.h>
#include <openssl/rand.h>

#include "tls/StreamSinkFront.h"

namespace ostrel::tls {

namespace {

// Guards both route sets; `g_streamOffersMutex` likewise guards both offer maps.
std::mutex g_streamRoutesMutex;
std::set<std::pair<std::string, std::string>> g_streamRoutes;
std::set<std::pair<std::string, std::string>> g_uploadRoutes;
std::mutex g_streamOffersMutex;
// Weak pointers, so an unclaimed offer does not keep its object alive. The transparent comparator
// allows lookup by string_view without building a string.
std::map<std::string, std::weak_ptr<StreamSink>, std::less<>> g_streamOffers;
std::map<std::string, std::weak_ptr<UploadSource>, std::less<>> g_uploadOffers;

enum class RouteMatch { No, Partial, Full };

// Matches `path` against a route's pattern; a path that is not `complete`
// (the request line has not all arrived) may still match Partially.
RouteMatch matchRoute(std::string_view pattern, std::string_view path, bool complete) {
    // The result when the path runs out before the pattern: final for a complete path, still open
    // for one that may grow.
    const RouteMatch shortfall = complete ? RouteMatch::No : RouteMatch::Partial;
    std::size_t j = 0;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.substr(i).starts_with("{*}")) {
            // The rest, at least one byte.
            return j < path.size() ? RouteMatch::Full : shortfall;
        }
        if (pattern.substr(i).starts_with("{}")) {
            const std::size_t from = j;
            while (j < path.size() && path[j] != '/') ++j;
            // With the pattern "/a/{}/b", the path "/a/x" ends inside the placeholder: Partial
            // while more may come, No once complete, since "/b" is left over.
            if (j == path.size()) {
                if (!complete) return RouteMatch::Partial;
                // The path ends in this segment: a match only when the pattern does too.
                return j > from && i + 2 == pattern.size() ? RouteMatch::Full : RouteMatch::No;
            }
            // An empty segment never fits "{}": "/a//b" does not match "/a/{}/b".
            if (j == from) return RouteMatch::No;
            i += 2;
            continue;
        }
        if (j == path.size()) return shortfall;
        if (path[j] != pattern[i]) return RouteMatch::No;
        ++i;
        ++j;
    }
    if (j < path.size()) return RouteMatch::No;
    // The whole pattern is used up, but an unfinished path could still grow beyond it, hence only
    // Partial.
    return complete ? RouteMatch::Full : RouteMatch::Partial;
}

// Sixteen random bytes become 32 hex digits, high half first: 0xaf gives "af". An empty result
// means the generator failed, and the creators below then register no offer.
std::string randomToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace

void kickHost(int fd) noexcept {
    if (fd < 0) return;
    // An eventfd takes writes of eight bytes and adds the value to its counter, which makes it
    // readable for the host.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

void StreamSink::FrontSide::wakeLocked() {
    if (!wake) return;
    // Runs the event's callback as if its descriptor were readable. Workers reach this from other
    // threads, so the event's base needs libevent's thread support.
    event_active(wake, EV_READ, 0);
    kickHost(kickFd);
}

StreamSink::StreamSink() : front_(std::make_unique<FrontSide>()) {}

// Defined here because unique_ptr needs the complete FrontSide to delete it, and the public header
// only declares that type.
StreamSink::~StreamSink() = default;

bool StreamSink::send(std::string_view bytes) {
    std::lock_guard lock(front_->mutex);
    if (front_->gone || front_->closeRequested) return false;
    // Bytes are queued whole or not at all. Filling the queue to exactly 4 MiB is allowed; one
    // byte more ends the sink for good, and later sends return false.
    if (front_->pending.size() + bytes.size() > kStreamSinkMaxPending) {
        // A client that stopped reading is treated as gone.
        front_->gone = true;
        front_->wakeLocked();
        return false;
    }
    front_->pending.append(bytes);
    front_->wakeLocked();
    return true;
}

void StreamSink::close() {
    std::lock_guard lock(front_->mutex);
    // Repeated calls do nothing. Bytes already queued stay in `pending` for the front end to send.
    if (front_->closeRequested) return;
    front_->closeRequested = true;
    front_->wakeLocked();
}

bool StreamSink::open() const {
    std::lock_guard lock(front_->mutex);
    return !front_->gone && !front_->closeRequested;
}

void StreamSink::setOnClientGone(std::function<void()> callback) {
    std::lock_guard lock(front_->mutex);
    front_->onClientGone = std::move(callback);
}

void UploadSource::FrontSide::wakeLocked() {
    if (!wake) return;
    event_active(wake, EV_READ, 0);
    kickHost(kickFd);
}

UploadSource::UploadSource(std::uint64_t length) : length_(length), front_(std::make_unique<FrontSide>()) {}

UploadSource::~UploadSource() = default;

UploadSource::Read UploadSource::read(std::string& chunk, std::chrono::steady_clock::time_point deadline) {
    chunk.clear();
    std::unique_lock lock(front_->mutex);
    // Goes by the count taken, so a fully read body, or one of length zero, gives End even after
    // the client has left.
    if (front_->taken >= length_) return Read::End;
    front_->changed.wait_until(lock, deadline, [&] { return front_->gone || !front_->pending.empty(); });
    // `pending` is checked rather than `gone`, so bytes that came before the client left are still
    // delivered. Failed follows only when there are none.
    if (front_->pending.empty()) return Read::Failed;
    // `chunk` was cleared above, so the swap empties `pending` without copying. For a length of
    // 10, reads of 6 and 4 bytes bring `taken` to 10 and the next read returns End.
    chunk.swap(front_->pending);
    front_->taken += chunk.size();
    // Room again: the connection may read on from the client.
    front_->wakeLocked();
    return Read::Data;
}

void UploadSource::abandon() {
    std::lock_guard lock(front_->mutex);
    front_->gone = true;
    // Without this, a later read would still return the leftover bytes as Data.
    front_->pending.clear();
    front_->changed.notify_all();
    front_->wakeLocked();
}

void UploadSource::answer(int status, std::string contentType, std::string body) {
    std::lock_guard lock(front_->mutex);
    // The first answer stands; later ones are dropped without a wake-up.
    if (front_->answered) return;
    front_->answered = true;
    front_->answerStatus = status;
    front_->answerType = std::move(contentType);
    front_->answerBody = std::move(body);
    front_->wakeLocked();
}

void registerStreamedRoute(const std::string& method, const std::string& path) {
    std::lock_guard lock(g_streamRoutesMutex);
    g_streamRoutes.emplace(method, path);
}

bool isStreamedRoute(std::string_view method, std::string_view path) {
    std::lock_guard lock(g_streamRoutesMutex);
    for (const auto& [m, pattern] : g_streamRoutes)
        if (m == method && matchRoute(pattern, path, true) == RouteMatch::Full) return true;
    return false;
}

void registerUploadRoute(const std::string& method, const std::string& path) {
    std::lock_guard lock(g_streamRoutesMutex);
    g_uploadRoutes.emplace(method, path);
}

bool isUploadRoute(std::string_view method, std::string_view path) {
    std::lock_guard lock(g_streamRoutesMutex);
    for (const auto& [m, pattern] : g_uploadRoutes)
        if (m == method && matchRoute(pattern, path, true) == RouteMatch::Full) return true;
    return false;
}

bool mayBeStreamedRoute(std::string_view start) {
    std::lock_guard lock(g_streamRoutesMutex);
    std::vector<std::pair<std::string, std::string>> routes(g_streamRoutes.begin(), g_streamRoutes.end());
    routes.insert(routes.end(), g_uploadRoutes.begin(), g_uploadRoutes.end());
    for (const auto& [method, pattern] : routes) {
        const std::string prefix = method + " ";
        if (start.size() <= prefix.size()) {
            // The method itself may be unfinished: "PO" can still become "POST ". An empty start
            // fits any registered route.
            if (std::string_view(prefix).starts_with(start)) return true;
            continue;
        }
        if (!start.starts_with(prefix)) continue;
        const std::string_view target = start.substr(prefix.size());
        const std::size_t end = target.find_first_of(" ?#");
        // A blank, "?" or "#" after the path shows that it has all arrived; until then a partial
        // match is enough.
        const bool complete = end != std::string_view::npos;
        if (matchRoute(pattern, target.substr(0, end), complete) != RouteMatch::No) return true;
    }
    return false;
}

std::shared_ptr<StreamSink> claimStreamOffer(std::string_view token) {
    std::shared_ptr<StreamSink> sink;
    {
        std::lock_guard lock(g_streamOffersMutex);
        const auto it = g_streamOffers.find(token);
        if (it == g_streamOffers.end()) return nullptr;
        sink = it->second.lock();
        // The entry goes even when its sink has already been destroyed, so no second claim can
        // find the token.
        g_streamOffers.erase(it);
    }
    if (!sink) return nullptr;
    std::lock_guard lock(sink->front().mutex);
    if (sink->front().gone) return nullptr;
    sink->front().claimed = true;
    return sink;
}

std::shared_ptr<UploadSource> claimUploadOffer(std::string_view token) {
    std::shared_ptr<UploadSource> source;
    {
        std::lock_guard lock(g_streamOffersMutex);
        const auto it = g_uploadOffers.find(token);
        if (it == g_uploadOffers.end()) return nullptr;
        source = it->second.lock();
        g_uploadOffers.erase(it);
    }
    if (!source) return nullptr;
    std::lock_guard lock(source->front().mutex);
    if (source->front().gone) return nullptr;
    source->front().claimed = true;
    // The front end waits for the claim before it lets the body come, so its loop has to be woken
    // here.
    source->front().wakeLocked();
    return source;
}

// Leaves the entry in place, so the token can still be claimed after the check.
std::optional<std::uint64_t> uploadOfferLength(std::string_view token) {
    std::lock_guard lock(g_streamOffersMutex);
    const auto it = g_uploadOffers.find(token);
    if (it == g_uploadOffers.end()) return std::nullopt;
    const auto source = it->second.lock();
    if (!source) return std::nullopt;
    return source->length();
}

std::string createUploadOffer(const std::shared_ptr<UploadSource>& source) {
    std::string token = randomToken();
    if (token.empty()) return token;
    std::lock_guard lock(g_streamOffersMutex);
    // Only a weak reference is stored: the caller must hold `source` until the claim, or the claim
    // returns null.
    g_uploadOffers[token] = source;
    return token;
}

void withdrawUploadOffer(const std::string& token) {
    std::lock_guard lock(g_streamOffersMutex);
    // Erasing an absent token does nothing, so withdrawing after a claim is harmless.
    g_uploadOffers.erase(token);
}

std::string createStreamOffer(const std::shared_ptr<StreamSink>& sink) {
    std::string token = randomToken();
    if (token.empty()) return token;
    std::lock_guard lock(g_streamOffersMutex);
    g_streamOffers[token] = sink;
    return token;
}

void withdrawStreamOffer(const std::string& token) {
    std::lock_guard lock(g_streamOffersMutex);
    g_streamOffers.erase(token);
}

}  // namespace ostrel::tls
