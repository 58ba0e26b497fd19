/*
 * Downloads tiles for many callers on one thread. submit joins a request to a running fetch of the
 * same tile or queues a new one, then wakes the loop; round starts queued transfers and passes
 * ended ones to finish, which answers the waiting requests. The queue, waiters, per-principal
 * counts, rate limiter and stopped_ are shared under queueLock_, while running_ and transfers_
 * belong to the loop's thread. Callbacks run with no lock held, so they may ask for another tile.
 */
#include "maps/TileProxy.h"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/WriteRateLimiter.h"
#include "maps/MapPack.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

constexpr long kTileTimeoutMs = 10000;

using TileWaiter = std::function<void(TileFetchOutcome)>;

// One fetch, from submission to its answer. A unique_ptr owns it until start hands it to the curl
// handle; round, or stop, takes it back from there. It must stay at one address meanwhile, because
// curl passes that pointer to collectTileBody.
struct TileTransfer {
    std::string url;
    std::string origin;
    std::string cacheKey;
    std::string joinKey;  // cache key and URL: who asks for this exact tile joins
    std::string principal;  // who started it
    std::string body;
    bool oversized = false;
    curl_slist* headers = nullptr;
};

// Steady time, so setting the system clock does not disturb the rate limit.
std::int64_t tileClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A fetch that failed, and one the stop ended: the same answer.
TileFetchOutcome unreachable() { return {502, "Tile server unreachable", nullptr}; }

// Exceptions end here; otherwise one failing callback would keep the remaining waiters of the same
// fetch from being answered.
void answerTileWaiter(const TileWaiter& waiter, TileFetchOutcome outcome) {
    try {
        waiter(std::move(outcome));
    } catch (const std::exception& e) {
        spdlog::error("[MapController] Tile answer failed: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[MapController] Tile answer failed.");
    }
}

std::size_t collectTileBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<TileTransfer*>(user);
    const std::size_t n = size * count;
    // Tested before appending, so the body never grows past the limit. With 2,097,000 bytes held,
    // a chunk of 16,384 would pass 2,097,152 and is dropped whole. Returning fewer bytes than were
    // offered makes curl end with CURLE_WRITE_ERROR, which round tells apart by the oversized
    // flag.
    if (t->body.size() + n > kMaxProxiedTileBytes) {
        t->oversized = true;
        return 0;  // ends the transfer: a tile this large is refused anyway
    }
    t->body.append(data, n);
    return n;
}

class TileProxyLoop {
public:
    TileProxyLoop() {
        rate_.setDefaultRate(kTileFetchesPerSecond);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        if (const char* ca = std::getenv("OSTREL_MAP_TILE_CA_FILE")) caFile_ = ca;
        // Started last, because the loop uses multi_ and caFile_ right away.
        thread_ = std::thread([this] { run(); });
    }
    ~TileProxyLoop() {
        // stop may already have run; a second run finds no thread to join and nothing to free or
        // answer.
        stop();
        curl_multi_cleanup(multi_);
    }

    // Ends the thread; every fetch still waiting or running gets a failed fetch's answer,
    // and so does every one asked for later.
    void stop() {
        // Set before the wakeup, so the loop sees it as soon as its poll returns.
        stop_ = true;
        curl_multi_wakeup(multi_);
        // transfers_ and the curl handles may be touched from this thread only once the loop has
        // ended.
        if (thread_.joinable()) thread_.join();
        for (CURL* easy : transfers_) {
            TileTransfer* raw = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(easy);
            std::unique_ptr<TileTransfer> t(raw);
            // curl does not copy the header list, so it is freed after the handle that used it.
            if (t && t->headers) curl_slist_free_all(t->headers);
        }
        transfers_.clear();
        std::unordered_map<std::string, std::vector<TileWaiter>> waiting;
        {
            std::lock_guard lock(queueLock_);
            // Set in the same locked section that takes the waiters: a concurrent submit either
            // has its request in the swapped map or sees stopped_, so none is left without an
            // answer.
            stopped_ = true;
            queue_.clear();
            pendingBy_.clear();
            waiting.swap(waiters_);
        }
        for (const auto& [key, waiters] : waiting)
            for (const auto& waiter : waiters) answerTileWaiter(waiter, unreachable());
    }

    // Joins the fetch of the same tile, or queues a new one; a refusal is answered here.
    void submit(std::unique_ptr<TileTransfer> transfer, const std::string& principal, TileWaiter done) {
        TileFetchOutcome refused;
        {
            std::lock_guard lock(queueLock_);
            // The order of these tests matters. Joining comes before the limits, so a request for
            // a tile already on its way is accepted even when the table or the principal's share
            // is full, and it uses up none of the principal's rate.
            if (stopped_) {
                refused = unreachable();
            } else if (auto it = waiters_.find(transfer->joinKey); it != waiters_.end()) {
                if (it->second.size() < kMaxTileFetchWaiters) {
                    it->second.push_back(std::move(done));
                    return;
                }
                refused = {503, "The gateway is busy; try again shortly", nullptr};
            } else if (waiters_.size() >= kMaxPendingTileFetches) {
                refused = {503, "The gateway is busy; try again shortly", nullptr};
            } else if (pendingBy_[principal] >= kMaxPendingTileFetchesPerPrincipal ||
                       !rate_.tryAcquire(principal, tileClockNs())) {
                refused = {429, "Too many tile requests; try again shortly", nullptr};
            } else {
                // Counted until finish gives the slot back.
                ++pendingBy_[principal];
                transfer->principal = principal;
                waiters_[transfer->joinKey].push_back(std::move(done));
                queue_.push_back(std::move(transfer));
            }
            // The quota test above creates a zero entry for a principal not seen before. If the
            // request was then refused, the entry is removed, so the map does not grow with
            // refused callers.
            if (auto it = pendingBy_.find(principal); it != pendingBy_.end() && it->second == 0) pendingBy_.erase(it);
        }
        // Status 200 is the untouched default and means the fetch was queued. On a refusal, done
        // has not been moved from and can still be called.
        if (refused.status != 200) return answerTileWaiter(done, std::move(refused));
        curl_multi_wakeup(multi_);
    }

private:
    void start(std::unique_ptr<TileTransfer> t) {
        // Counted before anything can fail, since finish takes one off on the failure paths too.
        ++running_;
        CURL* easy = curl_easy_init();
        if (!easy) return finish(std::move(t), false, 0);
        t->headers = curl_slist_append(nullptr, "Accept: image/*");
        curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kTileProxyUserAgent);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
        // Keeps curl from using signals for timeouts, which does not suit a process with several
        // threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect therefore arrives as its own 3xx status, which outcomeOf turns into a 502.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTileTimeoutMs);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // Sets the lowest accepted version; later ones are still negotiated.
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (!caFile_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collectTileBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
        // Lets round and stop find the transfer again from the bare curl handle.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
        bool tracked = false;
        try {
            tracked = transfers_.insert(easy).second;
        } catch (...) {
            // No memory to track it: answered as unreachable instead of ending the loop.
        }
        // On failure t still owns the transfer, so the handle is dropped here and finish answers
        // the waiters and returns the slot.
        if (!tracked || curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            if (tracked) transfers_.erase(easy);
            curl_easy_cleanup(easy);
            return finish(std::move(t), false, 0);
        }
        (void)t.release();  // owned through CURLOPT_PRIVATE until it completes
    }

    // Ends a started transfer: works out one outcome, takes its waiters out of the table and gives
    // each the same answer. The curl handle must be gone already, because the header list is freed
    // here.
    void finish(std::unique_ptr<TileTransfer> t, bool transferred, long status) {
        --running_;
        if (t->headers) curl_slist_free_all(t->headers);
        TileFetchOutcome outcome = unreachable();
        try {
            outcome = outcomeOf(*t, transferred, status);
        } catch (...) {
            // Out of memory for the tile or its log line: its requests still get an answer.
        }
        std::vector<TileWaiter> waiting;
        {
            std::lock_guard lock(queueLock_);
            // Once the join key is erased, a request for the same tile starts a new fetch; those
            // that joined earlier are in the vector and are answered below.
            if (auto it = waiters_.find(t->joinKey); it != waiters_.end()) {
                waiting = std::move(it->second);
                waiters_.erase(it);
            }
            // Returns the slot taken in submit; the principal's entry goes with its last fetch.
            if (auto it = pendingBy_.find(t->principal); it != pendingBy_.end() && --it->second == 0)
                pendingBy_.erase(it);
        }
        for (const auto& waiter : waiting) answerTileWaiter(waiter, outcome);
    }

    // Maps the result of a transfer to the answer for its requests, and stores a good tile in the
    // cache before anyone is answered.
    static TileFetchOutcome outcomeOf(TileTransfer& t, bool transferred, long status) {
        TileFetchOutcome outcome;
        const std::string origin = platform::sanitizedForLog(t.origin);
        // An oversized body counts only with status 200; a large error page falls through to the
        // status test below.
        if (t.oversized && status == 200) {
            outcome = {502, "Tile server did not return a raster tile", nullptr};
        } else if (!transferred || status == 0) {
            spdlog::warn("[MapController] Tile upstream '{}' unreachable", origin);
            outcome = unreachable();
        } else if (status != 200) {
            spdlog::warn("[MapController] Tile upstream '{}' answered HTTP {}", origin, status);
            // A 404 is passed on, so a missing tile can be told from a failing server; a 500, for
            // example, becomes 502.
            outcome = {status == 404 ? 404 : 502, "Tile server refused the request", nullptr};
        } else {
            // The type comes from the bytes themselves; the server's Content-Type header is not
            // consulted.
            const std::string type = sniffImageType(t.body);
            if (t.body.empty() || type.empty()) {
                outcome = {502, "Tile server did not return a raster tile", nullptr};
            } else {
                auto tile = std::make_shared<const CachedTile>(CachedTile{std::move(t.body), type});
                // put takes its tile by value, so the cache gets its own copy while the waiters
                // share this one.
                TileCache::instance().put(t.cacheKey, *tile);
                outcome.tile = std::move(tile);
            }
        }
        return outcome;
    }

    void run() {
        pthread_setname_np(pthread_self(), "MapTileProxy");
        while (!stop_) {
            try {
                round();
            } catch (const std::exception& e) {
                // Only running out of memory gets here; the next round tries again.
                spdlog::error("[MapController] Tile proxy round failed: {}", platform::sanitizedForLog(e.what()));
            } catch (...) {
                spdlog::error("[MapController] Tile proxy round failed.");
            }
        }
    }

    // One turn: start what may run, collect what ended, wait for the next event.
    void round() {
        std::deque<std::unique_ptr<TileTransfer>> incoming;
        {
            // Only as many as may run; the rest wait their turn in the queue.
            std::lock_guard lock(queueLock_);
            // Those just taken are not yet in running_, so both are added. With 14 running and 5
            // queued, two are taken and three stay.
            while (!queue_.empty() && running_ + incoming.size() < kMaxTileTransfers) {
                try {
                    // If push_back throws, the pointer has not been moved and is still at the
                    // front of the queue, which is why the pop comes after it.
                    incoming.push_back(std::move(queue_.front()));
                } catch (...) {
                    break;  // out of memory: what was not taken waits in the queue for the next round
                }
                queue_.pop_front();
            }
        }
        // Done after the lock is released, since start may call finish, which takes queueLock_
        // itself.
        for (auto& t : incoming) start(std::move(t));
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            TileTransfer* raw = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // Copied out now, because curl's message is no longer valid once its handle is
            // removed.
            const CURLcode result = msg->data.result;
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(easy);
            transfers_.erase(easy);
            std::unique_ptr<TileTransfer> t(raw);
            // A write error caused by the size limit counts as transferred, so outcomeOf does not
            // report the server as unreachable.
            const bool transferred = result == CURLE_OK || (result == CURLE_WRITE_ERROR && t->oversized);
            finish(std::move(t), transferred, status);
        }
        // Waits up to a second, or until a socket is ready or a wakeup arrives. A wakeup sent
        // before this call is remembered by curl, so a fetch queued meanwhile does not wait out
        // the second.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }

    CURLM* multi_ = nullptr;
    std::string caFile_;
    std::mutex queueLock_;
    std::deque<std::unique_ptr<TileTransfer>> queue_;
    // Every fetch waiting or running, by join key, with the requests it answers.
    std::unordered_map<std::string, std::vector<TileWaiter>> waiters_;
    core::WriteRateLimiter rate_;  // new fetches per principal
    std::unordered_map<std::string, std::size_t> pendingBy_;  // fetches each principal started, not yet done
    std::size_t running_ = 0;      // the loop's thread only
    std::unordered_set<CURL*> transfers_;  // running; the loop's thread only, until it has ended
    bool stopped_ = false;  // under queueLock_
    // Ends the loop and is read there without a lock; stopped_ is what turns away later submits.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::mutex g_proxyLock;
bool g_proxyStarted = false;  // under g_proxyLock
bool g_proxyStopped = false;  // under g_proxyLock

TileProxyLoop& tileProxyLoop() {
    // Built on the first call, which also starts the thread, so callers check the flags above
    // first.
    static TileProxyLoop loop;
    return loop;
}

}  // namespace

void fetchUpstreamTile(const std::string& url, const std::string& origin, const std::string& cacheKey,
                       const std::string& principal, std::function<void(TileFetchOutcome)> done) {
    TileProxyLoop* loop = nullptr;
    {
        std::lock_guard lock(g_proxyLock);
        if (!g_proxyStopped) {
            // Made and flagged under the same lock that stopTileProxy takes, so a stop either
            // finds the loop started or keeps it from being made.
            loop = &tileProxyLoop();
            g_proxyStarted = true;
        }
    }
    if (!loop) return answerTileWaiter(done, unreachable());
    auto t = std::make_unique<TileTransfer>();
    t->url = url;
    t->origin = origin;
    t->cacheKey = cacheKey;
    // The URL can differ under one cache key, for instance after the API key changed; such
    // requests must not share a fetch.
    t->joinKey = cacheKey + "\n" + url;
    // A stop may come in between; submit then sees stopped_ and answers the request itself.
    loop->submit(std::move(t), principal, std::move(done));
}

void stopTileProxy() {
    bool started = false;
    {
        std::lock_guard lock(g_proxyLock);
        started = g_proxyStarted;
        g_proxyStopped = true;
    }
    // A proxy never asked for has no thread to end.
    if (started) tileProxyLoop().stop();
}

}  // namespace ostrel::api
