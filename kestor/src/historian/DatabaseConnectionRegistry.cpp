#include <format>
#include <functional>
#include "historian/DatabaseConnectionRegistry.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "historian/IHistorianBackend.h"
#include "historian/ReadSessions.h"
#include "historian/SqliteBackend.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace {

constexpr std::uint64_t kReplayPageRows = 5000;
constexpr int kRejectionsBeforeIsolation = 5;
// How many scan leases a replay leaves its stored rows in the buffer for, counted from the first row it
// left there: reads that keep following one another must not keep the replay from ending for ever.
constexpr int kScanLeasesHeldAtMost = 10;
// How long a store waits for a replay storing the buffer's last rows before it joins the buffer.
constexpr auto kGateWait = std::chrono::seconds(30);

std::string unknownConnection(const std::string& name) {
    return "DatabaseConnectionRegistry: unknown connection '" + name + "'";
}

std::string makeRunId() {
    std::random_device rd;
    const std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    return std::format("{:016x}", v);
}

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Why a replay stopped; the rows not yet stored stay in the buffer.
struct ReplayAbort {
    std::string message;
};

}  // namespace

struct DatabaseConnectionRegistry::Entry {
    std::string name;
    std::shared_ptr<IHistorianBackend> backend;  // swapped under the exclusive lock
    // The backend is reachable. Cleared by a failed store or replay.
    std::atomic<bool> available{false};
    // Rows of this connection wait in the buffer: new batches join them there
    // so that the connection receives everything in order.
    std::atomic<bool> draining{false};
    std::atomic<bool> removed{false};
    // One reconnect or replay at a time; replace and remove wait for it.
    std::mutex serviceMutex;
    // Direct stores in flight; a replay waits until none is, so rows reach
    // the connection in the order they were recorded.
    std::atomic<int> storing{0};
    std::mutex readerMutex;
    // Under readerMutex; made for `backend`, and made anew when it changes or the registry stops.
    std::shared_ptr<ReadSessions> readers;
    std::uint64_t source = 0;  // set with `backend`
    // Names the connection's rows in the buffer as a table: made anew each time a replay takes rows out,
    // so a paged read there learns that rows ahead of its cursor may have moved. Under bufferMoves,
    // which the replay holds exclusive while it takes rows out and a buffer read shared while it reads.
    std::uint64_t bufferSource = 0;
    std::shared_timed_mutex bufferMoves;
    // Paged reads scanning the buffer: lease id to the time it lapses unless a page renews it.
    // Under scanMutex.
    std::mutex scanMutex;
    std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> scans;
    // What a replay left in the buffer until its drain ends, in order, under serviceMutex: the removals
    // it owes, the batches the connection already has among those rows (skipped if read again), where
    // it got to, and since when its switch to the connection waits for scans.
    struct Held {
        std::vector<std::function<void()>> removals;
        std::vector<InDoubtBatch> stored;
        std::int64_t through = 0;
        std::optional<std::chrono::steady_clock::time_point> waitingSince;
    } held;
    std::atomic<bool> holdsRows{false};  // held.removals is not empty
    std::int64_t rejectedPageId = 0;  // under serviceMutex
    std::int32_t rejectionCount = 0;
    // Shut while a replay that keeps meeting newer batches stores the buffer's last rows: the
    // connection's stores wait for the switch (at most kGateWait) instead of joining the buffer,
    // else under steady stores the drain never ends and the buffer keeps every row it replayed.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    std::atomic<bool> gateShut{false};

    bool direct() const { return available.load() && !draining.load(); }
    void shutGate() {
        std::lock_guard l(gateMutex);
        if (gateShut.exchange(true)) return;
        spdlog::debug("[DatabaseConnectionRegistry] Replay of '{}' keeps meeting newer batches; they wait while it "
                      "stores the last rows.",
                      name);
    }
    void openGate() {
        {
            std::lock_guard l(gateMutex);
            if (!gateShut.exchange(false)) return;
        }
        gateChanged.notify_all();
    }
    void waitAtGate() {
        std::unique_lock l(gateMutex);
        gateChanged.wait_for(l, kGateWait, [this] { return !gateShut.load(); });
    }
};

DatabaseConnectionRegistry::DatabaseConnectionRegistry(std::unique_ptr<SqliteBackend> sharedBuffer,
                                                       std::int64_t reconnectIntervalMs,
                                                       std::chrono::milliseconds scanLease)
    : sharedBuffer_(std::move(sharedBuffer)),
      reconnectIntervalMs_(reconnectIntervalMs),
      scanLease_(std::max(scanLease, std::chrono::milliseconds(1))),
      runId_(makeRunId()) {}

DatabaseConnectionRegistry::~DatabaseConnectionRegistry() {
    stop();
}

std::string DatabaseConnectionRegistry::nextBatchId() {
    return runId_ + "-" + std::to_string(++batchCounter_);
}

DatabaseConnectionRegistry::EntryPtr DatabaseConnectionRegistry::find(const std::string& name) const {
    const auto it = connections_.find(name);
    return it == connections_.end() ? nullptr : it->second;
}

DatabaseConnectionRegistry::EntryPtr DatabaseConnectionRegistry::findOrThrow(const std::string& name) const {
    auto e = find(name);
    if (!e) throw std::runtime_error(unknownConnection(name));
    return e;
}

class DatabaseConnectionRegistry::OpenUnderWay {
public:
    OpenUnderWay(DatabaseConnectionRegistry& registry, std::shared_ptr<IHistorianBackend> backend)
        : registry_(registry), backend_(std::move(backend)) {
        std::lock_guard lock(registry_.stopMutex_);
        registry_.opening_.push_back(backend_);
        if (!registry_.stopAsked_) return;
        try {
            backend_->setConnectsStopped(true);
        } catch (...) {
        }
    }
    ~OpenUnderWay() {
        std::lock_guard lock(registry_.stopMutex_);
        auto& opening = registry_.opening_;
        if (const auto it = std::ranges::find(opening, backend_); it != opening.end()) opening.erase(it);
    }
    OpenUnderWay(const OpenUnderWay&) = delete;
    OpenUnderWay& operator=(const OpenUnderWay&) = delete;

private:
    DatabaseConnectionRegistry& registry_;
    std::shared_ptr<IHistorianBackend> backend_;
};

void DatabaseConnectionRegistry::start() {
    std::lock_guard life(lifecycleMutex_);
    if (running_.load()) return;
    if (!sharedBuffer_->open()) {
        spdlog::critical("[DatabaseConnectionRegistry] Shared buffer failed to open. Cannot continue.");
        throw std::runtime_error("DatabaseConnectionRegistry: shared buffer failed to open");
    }
    // Opened with no registry lock held: a server that does not answer holds up only its own
    // connection's open, not every store, read and lookup of the others. Until its open ends a
    // connection is unavailable, so its batches queue in the buffer and nothing else uses its backend.
    std::vector<EntryPtr> entries;
    {
        std::shared_lock lock(lock_);
        for (const auto& [name, entry] : connections_) entries.push_back(entry);
    }
    {
        // An earlier stop's cut ends here, unless a stop came meanwhile: its cut holds for these opens.
        std::lock_guard stopping(stopMutex_);
        starting_ = true;
        if (stopsWaiting_ == 0 && !stopAhead_) {
            stopAsked_ = false;
            std::shared_lock lock(lock_);
            for (const auto& entry : entries) {
                try {
                    entry->backend->setConnectsStopped(false);
                } catch (...) {
                }
            }
        }
    }
    struct Started {
        DatabaseConnectionRegistry& registry;
        ~Started() {
            std::lock_guard stopping(registry.stopMutex_);
            registry.starting_ = false;
        }
    } started{*this};
    bool pending = false;
    for (const auto& entry : entries) {
        // A replace or remove meanwhile waits for this open, as for a reconnect.
        std::lock_guard service(entry->serviceMutex);
        if (entry->removed) continue;
        const std::string& name = entry->name;
        std::shared_ptr<IHistorianBackend> backend;
        {
            // One still marked available (from an earlier run, or open when added) takes no store
            // or read while it opens.
            std::unique_lock lock(lock_);
            entry->available = false;
            backend = entry->backend;
        }
        {
            std::lock_guard readers(entry->readerMutex);
            entry->readers.reset();  // those of an earlier stop
        }
        bool opened = false;
        try {
            opened = backend->open();
        } catch (const std::exception& e) {
            spdlog::error("[DatabaseConnectionRegistry] Connection '{}' failed to open: {}",
                          platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
        }
        if (opened) forgetOldBatchKeys(name, *backend);
        {
            // Under the exclusive lock no store is in flight: rows an earlier run left behind, and
            // those buffered while the open ran, go first, before any new batch.
            std::unique_lock lock(lock_);
            if (sharedBuffer_->hasBufferedRows(name) || !sharedBuffer_->inDoubtBatches(name).empty()) {
                entry->draining = true;
                pending = true;
            }
            entry->available = opened;
        }
        if (opened)
            spdlog::info("[DatabaseConnectionRegistry] Connection '{}' opened.", platform::sanitizedForLog(name));
        else
            spdlog::warn("[DatabaseConnectionRegistry] Connection '{}' unavailable. Buffering locally.",
                         platform::sanitizedForLog(name));
    }
    running_ = true;
    {
        std::lock_guard lk(wakeMutex_);
        wakeRequested_ = pending;
    }
    reconnectThread_ = std::thread([this] { reconnectLoop(); });
    std::size_t registered = 0;
    {
        std::shared_lock lock(lock_);
        registered = connections_.size();
    }
    spdlog::info("[DatabaseConnectionRegistry] Started. {} connection(s) registered.", registered);
}

std::vector<std::shared_ptr<IHistorianBackend>> DatabaseConnectionRegistry::everyBackend() {
    std::vector<std::shared_ptr<IHistorianBackend>> backends;
    std::shared_lock lock(lock_);
    for (const auto& [name, entry] : connections_) {
        backends.push_back(entry->backend);
        std::lock_guard readers(entry->readerMutex);
        if (entry->readers) std::ranges::copy(entry->readers->sessions(), std::back_inserter(backends));
    }
    return backends;
}

void DatabaseConnectionRegistry::cancelCallerStatements() {
    // Outside the lock: ending a statement on a server may take a connect.
    for (const auto& backend : everyBackend()) {
        try {
            backend->cancelCallerStatement();
        } catch (...) {
        }
    }
}

void DatabaseConnectionRegistry::stopConnects() {
    // Read sessions too: their opens run for reads, and the next start makes fresh ones.
    std::vector<std::shared_ptr<IHistorianBackend>> backends = opening_;
    std::ranges::copy(everyBackend(), std::back_inserter(backends));
    for (const auto& backend : backends) {
        try {
            backend->setConnectsStopped(true);
        } catch (...) {
        }
    }
}

void DatabaseConnectionRegistry::stopAhead() {
    std::lock_guard stopping(stopMutex_);
    stopAhead_ = true;
    stopAsked_ = true;
    stopConnects();
}

void DatabaseConnectionRegistry::stop() {
    // An open, reconnect or replay waiting on a server that does not answer would hold this stop until
    // its deadline: at start, on the reconnect thread, or on a caller's thread adding or replacing a
    // connection.
    {
        std::lock_guard stopping(stopMutex_);
        if (!running_.load() && !starting_) {
            // Nothing to stop: a stop announced ahead has come.
            if (stopsWaiting_ == 0) stopAsked_ = stopAhead_ = false;
            return;
        }
        stopAsked_ = true;
        ++stopsWaiting_;
        stopConnects();
    }
    std::lock_guard life(lifecycleMutex_);
    struct Ended {
        DatabaseConnectionRegistry& registry;
        ~Ended() {
            std::lock_guard stopping(registry.stopMutex_);
            // Opens on a stopped registry (a replacement) go on as before.
            if (--registry.stopsWaiting_ == 0) registry.stopAsked_ = registry.stopAhead_ = false;
        }
    } ended{*this};
    if (!running_.load()) return;
    // Reads waiting for a read session end first: they would take the sessions the cancel frees.
    std::vector<EntryPtr> entries;
    {
        std::shared_lock lock(lock_);
        for (const auto& [name, entry] : connections_) entries.push_back(entry);
    }
    for (const auto& entry : entries) closeReaders(*entry, true);
    // A caller's long statement would hold the close below until its deadline.
    cancelCallerStatements();
    if (!running_.exchange(false)) return;
    {
        std::lock_guard lk(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCv_.notify_all();
    // Stores held back for a replay go to the buffer, which the next start replays.
    for (const auto& entry : entries) entry->openGate();
    if (reconnectThread_.joinable()) reconnectThread_.join();
    std::unique_lock lock(lock_);
    for (auto& [name, entry] : connections_) {
        closeReaders(*entry, true);  // one added meanwhile
        try {
            entry->backend->close();
        } catch (...) {
        }
    }
    bufferReader_.close();
    sharedBuffer_->close();
    spdlog::info("[DatabaseConnectionRegistry] Stopped.");
}

void DatabaseConnectionRegistry::wakeReconnect() {
    {
        std::lock_guard lk(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCv_.notify_all();
}

bool DatabaseConnectionRegistry::waitCaughtUp(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool caughtUp = true;
        {
            std::shared_lock lock(lock_);
            for (const auto& [name, entry] : connections_)
                if (!entry->direct() || entry->holdsRows.load()) caughtUp = false;
        }
        if (caughtUp) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lk(wakeMutex_);
        caughtUpCv_.wait_for(lk, std::chrono::milliseconds(20));
    }
}

bool DatabaseConnectionRegistry::addConnection(const std::string& name, std::unique_ptr<IHistorianBackend> backend) {
    if (!backend) return false;
    {
        std::shared_lock lock(lock_);
        if (find(name)) {
            spdlog::warn("[DatabaseConnectionRegistry] addConnection: name '{}' already exists.",
                         platform::sanitizedForLog(name));
            return false;
        }
    }
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->backend = std::shared_ptr<IHistorianBackend>(std::move(backend));
    entry->source = nextSource_++;
    entry->bufferSource = nextSource_++;
    const bool hot = running_.load();
    if (hot) {
        // Opened before the lock: a server that is slow to answer must not
        // hold up every other connection.
        bool opened = false;
        try {
            OpenUnderWay underWay(*this, entry->backend);
            opened = entry->backend->open();
        } catch (const std::exception& e) {
            spdlog::error("[DatabaseConnectionRegistry] Connection '{}' failed to open: {}",
                          platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
        }
        entry->available = opened;
        if (opened) forgetOldBatchKeys(name, *entry->backend);
        if (opened)
            spdlog::info("[DatabaseConnectionRegistry] Hot-added connection '{}' opened.",
                         platform::sanitizedForLog(name));
        else
            spdlog::warn("[DatabaseConnectionRegistry] Hot-added connection '{}' unavailable, buffering.",
                         platform::sanitizedForLog(name));
        if (sharedBuffer_->hasBufferedRows(name)) entry->draining = true;
    } else {
        entry->available = entry->backend->isOpen();
    }
    {
        std::unique_lock lock(lock_);
        if (find(name)) {
            lock.unlock();
            spdlog::warn("[DatabaseConnectionRegistry] addConnection: name '{}' already exists.",
                         platform::sanitizedForLog(name));
            try {
                entry->backend->close();
            } catch (...) {
            }
            return false;
        }
        connections_.emplace(name, entry);
    }
    spdlog::info("[DatabaseConnectionRegistry] Connection '{}' registered.", platform::sanitizedForLog(name));
    if (hot && entry->draining) wakeReconnect();
    return true;
}

bool DatabaseConnectionRegistry::removeConnection(const std::string& name) {
    EntryPtr entry;
    {
        std::unique_lock lock(lock_);
        entry = find(name);
        if (!entry) {
            spdlog::warn("[DatabaseConnectionRegistry] removeConnection: '{}' not found.",
                         platform::sanitizedForLog(name));
            return false;
        }
        connections_.erase(name);
        entry->removed = true;
    }
    std::lock_guard service(entry->serviceMutex);
    closeReaders(*entry, false);
    try {
        entry->backend->close();
    } catch (...) {
    }
    spdlog::info("[DatabaseConnectionRegistry] Connection '{}' removed.", platform::sanitizedForLog(name));
    return true;
}

bool DatabaseConnectionRegistry::replaceConnection(const std::string& name,
                                                   std::unique_ptr<IHistorianBackend> backend, std::string* error) {
    auto refuse = [&](const std::string& reason) {
        if (error) *error = reason;
        spdlog::warn("[DatabaseConnectionRegistry] replaceConnection '{}': {}; the existing backend stays.",
                     platform::sanitizedForLog(name), platform::sanitizedForLog(reason, 500));
        return false;
    };
    if (!backend) return refuse("no replacement backend");
    {
        std::shared_lock lock(lock_);
        if (!find(name)) return refuse("no such connection");
    }
    std::shared_ptr<IHistorianBackend> fresh(std::move(backend));
    try {
        OpenUnderWay underWay(*this, fresh);
        if (!fresh->open()) {
            try {
                fresh->close();
            } catch (...) {
            }
            return refuse("the new connection could not be opened");
        }
    } catch (const std::exception& e) {
        return refuse(std::string("the new connection could not be opened: ") + e.what());
    }
    EntryPtr entry;
    {
        std::shared_lock lock(lock_);
        entry = find(name);
    }
    if (!entry) {
        try {
            fresh->close();
        } catch (...) {
        }
        return refuse("the connection was removed meanwhile");
    }
    std::shared_ptr<IHistorianBackend> old;
    {
        std::lock_guard service(entry->serviceMutex);
        std::unique_lock lock(lock_);
        if (find(name) != entry) {
            lock.unlock();
            try {
                fresh->close();
            } catch (...) {
            }
            return refuse("the connection was removed meanwhile");
        }
        old = std::exchange(entry->backend, fresh);
        entry->source = nextSource_++;
        closeReaders(*entry, false);
        entry->rejectedPageId = 0;
        entry->rejectionCount = 0;
        entry->available = true;
        if (sharedBuffer_->hasBufferedRows(name)) entry->draining = true;
    }
    if (entry->draining) wakeReconnect();
    else forgetOldBatchKeys(name, *fresh);
    try {
        old->close();
    } catch (...) {
    }
    spdlog::info("[DatabaseConnectionRegistry] Connection '{}' replaced.", platform::sanitizedForLog(name));
    return true;
}

DatabaseConnectionRegistry::EntryPtr DatabaseConnectionRegistry::pastGate(std::shared_lock<std::shared_mutex>& lock,
                                                                       const std::string& name) {
    auto entry = find(name);
    if (!entry || !entry->gateShut.load()) return entry;
    // Its place is after the rows the replay is storing: it waits for them, with no lock held.
    lock.unlock();
    entry->waitAtGate();
    lock.lock();
    return find(name);
}

bool DatabaseConnectionRegistry::store(const std::string& name, std::span<const HistorySample> batch,
                                       const std::function<void()>& placed) {
    struct Placed {
        const std::function<void()>& notify;
        bool done = false;
        void operator()() {
            if (!done && notify) notify();
            done = true;
        }
        ~Placed() { (*this)(); }
    } place{placed};
    if (batch.empty()) return true;
    std::shared_lock lock(lock_);
    const auto entry = pastGate(lock, name);
    if (!entry) {
        spdlog::warn("[DatabaseConnectionRegistry] store(): unknown connection '{}'. Dropping {} record(s).",
                     platform::sanitizedForLog(name), batch.size());
        return true;
    }
    std::string inDoubt;
    // Counted before the check, so a replay that starts meanwhile waits for this store.
    entry->storing.fetch_add(1);
    if (!entry->direct()) {
        entry->storing.fetch_sub(1);
    } else {
        struct InFlight {
            DatabaseConnectionRegistry& registry;
            Entry& entry;
            ~InFlight() {
                entry.storing.fetch_sub(1);
                // Spilled meanwhile: the replay may start now.
                if (entry.draining.load() && entry.available.load()) registry.wakeReconnect();
            }
        } inFlight{*this, *entry};
        place();
        const std::string batchId = nextBatchId();
        std::string failure;
        try {
            entry->backend->storeBatch(batch, batchId);
            if (!entry->backend->isOpen()) failure = "Connection lost during store";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure.empty()) return true;
        entry->available = false;
        entry->draining = true;
        // The commit may have reached the server without an answer: settled
        // by its batch id before the buffer is replayed.
        inDoubt = batchId;
        spdlog::error("[DatabaseConnectionRegistry] Connection '{}' store failed: {}. Buffering.",
                      platform::sanitizedForLog(name), platform::sanitizedForLog(failure, 500));
    }
    const bool stored = sharedBuffer_->storeTagged(batch, name, inDoubt);
    place();
    return stored;
}

bool DatabaseConnectionRegistry::spill(const std::string& name, std::span<const HistorySample> batch) {
    if (batch.empty()) return true;
    bool stored = false;
    {
        std::shared_lock lock(lock_);
        // A spill joins the buffer behind the rows the replay is storing just as a store would.
        const auto entry = pastGate(lock, name);
        if (!entry) {
            spdlog::warn("[DatabaseConnectionRegistry] spill(): unknown connection '{}'. Dropping {} record(s).",
                         platform::sanitizedForLog(name), batch.size());
            return true;
        }
        // Set first: every later batch of the connection queues behind this one.
        entry->draining = true;
        stored = sharedBuffer_->storeTagged(batch, name);
    }
    wakeReconnect();
    return stored;
}

ReadSessions::Lease DatabaseConnectionRegistry::readerOf(Entry& entry, const std::shared_ptr<IHistorianBackend>& writer,
                                                         std::stop_token stop) {
    std::shared_ptr<ReadSessions> readers;
    {
        std::lock_guard l(entry.readerMutex);
        if (!entry.readers) entry.readers = std::make_shared<ReadSessions>(entry.name);
        readers = entry.readers;
    }
    return readers->acquire(writer, std::move(stop));
}

void DatabaseConnectionRegistry::closeReaders(Entry& entry, bool stopping) {
    std::shared_ptr<ReadSessions> readers;
    {
        std::lock_guard l(entry.readerMutex);
        // A stopped registry's closed sessions stay until the next start: a read then is refused
        // as the waiting ones are. A changed or removed connection's next reads get fresh ones.
        if (stopping && !entry.readers) entry.readers = std::make_shared<ReadSessions>(entry.name);
        readers = stopping ? entry.readers : std::exchange(entry.readers, nullptr);
    }
    if (readers) readers->close(stopping);
}

std::shared_ptr<IHistorianBackend> DatabaseConnectionRegistry::bufferReader() {
    return bufferReader_.get(*sharedBuffer_);
}

DatabaseConnectionRegistry::ReadTarget DatabaseConnectionRegistry::readTarget(const std::string& name, bool scan,
                                                                             std::uint64_t lease) {
    EntryPtr entry;
    std::shared_ptr<IHistorianBackend> writer;
    bool direct = false;
    ReadTarget target;
    {
        std::shared_lock lock(lock_);
        entry = findOrThrow(name);
        writer = entry->backend;
        direct = entry->direct();
        target.source = entry->source;
        if (!direct) {
            // Held from the choice: the switch to the connection (under lock_) then waits for the
            // scan, and the drain's rows leave the buffer only after this read.
            target.moves = std::shared_lock(entry->bufferMoves);
            target.source = entry->bufferSource;
            if (scan) target.lease = holdScan(*entry, lease);
        }
    }
    target.entry = entry;
    if (direct) {
        target.session.emplace(readerOf(*entry, writer));
        target.backend = &**target.session;
        return target;
    }
    target.buffer = true;
    target.held = bufferReader();
    target.backend = target.held.get();
    return target;
}

std::vector<HistorySample> DatabaseConnectionRegistry::queryRange(const std::string& name,
                                                                  const std::string& tagPath, std::int64_t start,
                                                                  std::int64_t end, std::size_t limit) {
    const auto target = readTarget(name);
    if (!target.buffer) return target.backend->queryRange(tagPath, start, end, {}, limit);
    spdlog::warn("[DatabaseConnectionRegistry] Connection '{}' unavailable. Querying buffer for '{}'.",
                 platform::sanitizedForLog(name), platform::sanitizedForLog(tagPath));
    if (!target.backend) return sharedBuffer_->queryRange(tagPath, start, end, name, limit);
    return target.backend->queryRange(tagPath, start, end, name, limit);
}

HistoryPage DatabaseConnectionRegistry::queryRangePage(const std::string& name, const std::string& tagPath,
                                                       std::int64_t start, std::int64_t end, HistoryCursor cursor,
                                                       std::uint64_t limit) {
    // A buffer read names the rows as they are, and holds them for its scan, while no replay takes any out.
    auto target = readTarget(name, true, cursor.lease);
    auto& moves = target.moves;
    const std::uint64_t source = target.source;
    // A row id means nothing in another table: a scan that moved (to the buffer, back, or to a
    // replaced backend) starts the range again there rather than skip or repeat rows.
    const bool restarted = cursor.source != 0 && cursor.source != source;
    HistoryPage page;
    if (restarted && target.buffer && target.entry->available && target.entry->draining) {
        // Rows ahead of the cursor left the buffer for the connection after the scan's hold lapsed, so
        // no table holds the rest of the range yet: the page fails rather than leave a gap.
        moves.unlock();
        endScan(name, cursor.lease);
        if (target.lease != cursor.lease) endScan(name, target.lease);
        spdlog::warn("[DatabaseConnectionRegistry] A paged read of '{}' on '{}' failed: the buffer is being "
                     "replayed to the connection and rows ahead of the read left it.",
                     platform::sanitizedForLog(tagPath), platform::sanitizedForLog(name));
        page.failed = true;
        return page;
    }
    if (restarted) cursor = HistoryCursor{ticksToSeconds(start), -1, 0, cursor.lease};
    const std::uint64_t lease = target.lease;
    if (!target.buffer) {
        // Out of the buffer: its rows are no longer this scan's to hold.
        endScan(name, cursor.lease);
        page = target.backend->queryRangePage(tagPath, start, end, cursor, limit, {});
    } else {
        if (cursor.id < 0)
            spdlog::warn("[DatabaseConnectionRegistry] Connection '{}' unavailable. Querying buffer for '{}'.",
                         platform::sanitizedForLog(name), platform::sanitizedForLog(tagPath));
        try {
            page = target.backend ? target.backend->queryRangePage(tagPath, start, end, cursor, limit, name)
                                  : sharedBuffer_->queryRangePage(tagPath, start, end, cursor, limit, name);
        } catch (...) {
            // The caller never learns a lease this page made, so it ends here rather than hold
            // the replay's rows until it lapses.
            if (lease != cursor.lease) {
                moves.unlock();
                endScan(name, lease);
            }
            throw;
        }
    }
    page.cursor.source = source;
    page.cursor.lease = lease;
    page.restarted = restarted;
    return page;
}

std::uint64_t DatabaseConnectionRegistry::holdScan(Entry& entry, std::uint64_t lease) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard scans(entry.scanMutex);
    if (lease == 0 || !entry.scans.contains(lease)) {
        std::erase_if(entry.scans, [&](const auto& held) { return held.second <= now; });
        if (lease == 0) lease = nextSource_++;
    }
    entry.scans[lease] = now + scanLease_;
    return lease;
}

void DatabaseConnectionRegistry::endScan(const std::string& name, std::uint64_t lease) noexcept {
    if (lease == 0) return;
    try {
        EntryPtr entry;
        {
            std::shared_lock lock(lock_);
            entry = find(name);
        }
        if (!entry) return;
        bool last = false;
        {
            std::lock_guard scans(entry->scanMutex);
            if (entry->scans.erase(lease) == 0) return;
            last = entry->scans.empty();
        }
        // The replay may switch to the connection and take out the rows it left now.
        if (last && entry->available.load() && (entry->holdsRows.load() || entry->draining.load())) wakeReconnect();
    } catch (...) {
    }
}

std::vector<HistoryBucket> DatabaseConnectionRegistry::queryAggregated(const std::string& name,
                                                                       const std::string& tagPath, std::int64_t start,
                                                                       std::int64_t end, std::int32_t buckets,
                                                                       AggregateMode mode,
                                                                       const HistoryQueryLimits& limits) {
    if (isTimeWeighted(mode)) return queryTimeWeighted(name, {tagPath}, start, end, buckets, limits);
    const auto target = readTarget(name);
    if (!target.buffer) return target.backend->queryAggregated(tagPath, start, end, buckets, {});
    spdlog::warn("[DatabaseConnectionRegistry] Connection '{}' unavailable. Querying buffer (aggregated) for '{}'.",
                 platform::sanitizedForLog(name), platform::sanitizedForLog(tagPath));
    if (!target.backend) return sharedBuffer_->queryAggregated(tagPath, start, end, buckets, name);
    return target.backend->queryAggregated(tagPath, start, end, buckets, name);
}

std::vector<HistoryBucket> DatabaseConnectionRegistry::queryTimeWeighted(const std::string& name,
                                                                         const std::vector<std::string>& paths,
                                                                         std::int64_t start, std::int64_t end,
                                                                         std::int32_t buckets,
                                                                         const HistoryQueryLimits& limits) {
    auto target = readTarget(name, true);
    if (!target.buffer) return scanTimeWeighted(*target.backend, paths, start, end, buckets, {}, limits);
    struct Scan {
        DatabaseConnectionRegistry& registry;
        const std::string& name;
        std::uint64_t lease = 0;
        ~Scan() { registry.endScan(name, lease); }
    } scan{*this, name, target.lease};
    // Each page holds the rows for its own read; between pages the lease does.
    target.moves.unlock();
    spdlog::warn("[DatabaseConnectionRegistry] Connection '{}' unavailable. Querying buffer (time-weighted) for '{}'.",
                 platform::sanitizedForLog(name),
                 platform::sanitizedForLog(paths.empty() ? std::string() : paths.front()));
    auto& entry = *target.entry;
    IHistorianBackend& store = target.backend ? *target.backend : *sharedBuffer_;
    // The scan holds the buffer's rows from its choice of the buffer to its end, so they stay there
    // until it ends; rows that moved all the same (its hold lapsed or gave way) fail the read.
    const std::uint64_t source = target.source;
    const auto readPage = [&](const std::string& path, const HistoryCursor& cursor, std::uint64_t limit) {
        std::shared_lock moves(entry.bufferMoves);
        if (entry.bufferSource != source) {
            spdlog::warn("[DatabaseConnectionRegistry] A time-weighted read of '{}' on '{}' failed: the buffer is "
                         "being replayed to the connection and rows the read had not reached left it.",
                         platform::sanitizedForLog(path), platform::sanitizedForLog(name));
            HistoryPage failed;
            failed.failed = true;
            return failed;
        }
        holdScan(entry, scan.lease);
        return store.queryRangePage(path, start, end, cursor, limit, name);
    };
    return scanTimeWeighted(store, paths, start, end, buckets, name, limits, std::nullopt, readPage);
}

std::optional<HistorySample> DatabaseConnectionRegistry::queryLatest(const std::string& name,
                                                                     const std::string& tagPath) {
    const auto target = readTarget(name);
    if (!target.buffer) return target.backend->queryLatest(tagPath, {});
    if (!target.backend) return sharedBuffer_->queryLatest(tagPath, name);
    return target.backend->queryLatest(tagPath, name);
}

namespace {

template <class F>
auto onAvailable(const std::shared_ptr<IHistorianBackend>& backend, bool available, const std::string& name, F&& f) {
    if (!available) throw std::runtime_error("DatabaseConnectionRegistry: connection '" + name + "' is unavailable");
    return f(*backend);
}

}  // namespace

std::vector<JsonRow> DatabaseConnectionRegistry::runQuery(const std::string& name, const std::string& sql,
                                                          const QueryParams& params) {
    return runQueryBounded(name, sql, params, 0);
}

std::vector<JsonRow> DatabaseConnectionRegistry::runQueryBounded(const std::string& name, const std::string& sql,
                                                                 const QueryParams& params, std::uint64_t maxBytes) {
    EntryPtr entry;
    std::shared_ptr<IHistorianBackend> writer;
    {
        std::shared_lock lock(lock_);
        entry = findOrThrow(name);
        writer = entry->backend;
    }
    if (!entry->available)
        return onAvailable(writer, false, name, [&](auto& b) { return b.runQueryBounded(sql, params, maxBytes); });
    return readerOf(*entry, writer)->runQueryBounded(sql, params, maxBytes);
}

QueryTable DatabaseConnectionRegistry::runQueryTable(const std::string& name, const std::string& sql,
                                                     const QueryParams& params, std::stop_token stop,
                                                     std::uint64_t maxBytes) {
    EntryPtr entry;
    std::shared_ptr<IHistorianBackend> writer;
    {
        std::shared_lock lock(lock_);
        entry = findOrThrow(name);
        writer = entry->backend;
    }
    if (!entry->available)
        return onAvailable(writer, false, name, [&](auto& b) { return b.runQueryTable(sql, params, {}, maxBytes); });
    auto session = readerOf(*entry, writer, stop);
    return session->runQueryTable(sql, params, std::move(stop), maxBytes);
}

std::vector<TextRow> DatabaseConnectionRegistry::runQuery(const std::string& name, const std::string& sql) {
    return runQueryBounded(name, sql, 0);
}

std::vector<TextRow> DatabaseConnectionRegistry::runQueryBounded(const std::string& name, const std::string& sql,
                                                                 std::uint64_t maxBytes) {
    EntryPtr entry;
    std::shared_ptr<IHistorianBackend> writer;
    {
        std::shared_lock lock(lock_);
        entry = findOrThrow(name);
        writer = entry->backend;
    }
    if (!entry->available)
        return onAvailable(writer, false, name, [&](auto& b) { return b.runQueryBounded(sql, maxBytes); });
    return readerOf(*entry, writer)->runQueryBounded(sql, maxBytes);
}

std::int32_t DatabaseConnectionRegistry::runNonQuery(const std::string& name, const std::string& sql,
                                                     const QueryParams& params) {
    std::shared_lock lock(lock_);
    const auto entry = findOrThrow(name);
    return onAvailable(entry->backend, entry->available, name, [&](auto& b) { return b.runNonQuery(sql, params); });
}

std::int32_t DatabaseConnectionRegistry::runNonQuery(const std::string& name, const std::string& sql) {
    std::shared_lock lock(lock_);
    const auto entry = findOrThrow(name);
    return onAvailable(entry->backend, entry->available, name, [&](auto& b) { return b.runNonQuery(sql); });
}

std::string DatabaseConnectionRegistry::backendTypeOf(const std::string& name) const {
    std::shared_lock lock(lock_);
    const auto entry = find(name);
    return entry ? entry->backend->typeName() : std::string();
}

std::string DatabaseConnectionRegistry::targetOf(const std::string& name) const {
    std::shared_lock lock(lock_);
    const auto entry = find(name);
    return entry ? entry->backend->target() : std::string();
}

std::unordered_map<std::string, bool> DatabaseConnectionRegistry::connectionStatus() const {
    std::shared_lock lock(lock_);
    std::unordered_map<std::string, bool> out;
    for (const auto& [name, entry] : connections_) out[name] = entry->direct();
    return out;
}

PruneOutcome DatabaseConnectionRegistry::pruneExpiredPass(std::int64_t cutoff, std::uint64_t rowsPerBatch,
                                                          std::int64_t deadlineSteadyNs, bool scan) {
    PruneOutcome outcome;
    if (rowsPerBatch == 0) return outcome;
    std::lock_guard prune(pruneMutex_);
    std::shared_lock lock(lock_);
    std::vector<IHistorianBackend*> targets;
    if (sharedBuffer_->isOpen()) targets.push_back(sharedBuffer_.get());
    std::vector<std::pair<std::string, IHistorianBackend*>> named;
    for (const auto& [name, entry] : connections_)
        if (entry->available) named.emplace_back(name, entry->backend.get());
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, backend] : named) targets.push_back(backend);
    if (targets.empty()) return outcome;
    const std::size_t first = pruneRotation_ % targets.size();
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const std::size_t pos = (first + k) % targets.size();
        for (;;) {
            const std::int64_t n = targets[pos]->pruneExpiredBatch(cutoff, rowsPerBatch, scan);
            outcome.removed += static_cast<std::uint64_t>(std::max<std::int64_t>(0, n));
            if (n <= 0) break;
            if (steadyNowNs() >= deadlineSteadyNs) {
                pruneRotation_ = pos;
                outcome.complete = false;
                return outcome;
            }
        }
    }
    pruneRotation_ = 0;
    return outcome;
}

void DatabaseConnectionRegistry::reconnectLoop() {
    while (running_.load()) {
        {
            std::unique_lock lk(wakeMutex_);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(
                                                                    0, reconnectIntervalMs_));
            if (scanWake_) deadline = std::min(deadline, *scanWake_);
            wakeCv_.wait_until(lk, deadline, [this] { return wakeRequested_ || !running_.load(); });
            wakeRequested_ = false;
            scanWake_.reset();
        }
        if (!running_.load()) break;
        std::vector<EntryPtr> pending;
        {
            std::shared_lock lock(lock_);
            for (const auto& [name, entry] : connections_)
                if (!entry->direct() || entry->holdsRows.load()) pending.push_back(entry);
        }
        for (const auto& entry : pending) {
            if (!running_.load()) break;
            try {
                serviceEntry(entry);
            } catch (const std::exception& e) {
                spdlog::error("[DatabaseConnectionRegistry] Reconnect cycle for '{}' failed: {}", entry->name,
                              platform::sanitizedForLog(e.what()));
            } catch (...) {
                spdlog::error("[DatabaseConnectionRegistry] Reconnect cycle for '{}' failed.", entry->name);
            }
        }
        caughtUpCv_.notify_all();
    }
}

void DatabaseConnectionRegistry::serviceEntry(const EntryPtr& entry) {
    std::lock_guard service(entry->serviceMutex);
    if (entry->removed) return;
    // A store still in flight goes first; its end wakes this thread again.
    if (entry->available && entry->storing.load() > 0) return;
    if (!entry->available) {
        // No registry lock here: while the connection is away no one else
        // uses its backend, and a hung server only holds up this thread.
        std::shared_ptr<IHistorianBackend> backend;
        {
            std::shared_lock lock(lock_);
            backend = entry->backend;
        }
        spdlog::debug("[DatabaseConnectionRegistry] Attempting reconnect for '{}'.", entry->name);
        bool ok = false;
        try {
            ok = backend->reconnect();
        } catch (const std::exception& e) {
            spdlog::warn("[DatabaseConnectionRegistry] Reconnect of '{}' failed: {}", entry->name,
                         platform::sanitizedForLog(e.what()));
        }
        if (!ok) return;
        spdlog::info("[DatabaseConnectionRegistry] Connection '{}' reconnected. Replaying buffer.", entry->name);
        entry->draining = true;
        entry->available = true;
    }
    replayBuffer(*entry);
}

bool DatabaseConnectionRegistry::scansHoldRows(Entry& entry) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard scans(entry.scanMutex);
    std::erase_if(entry.scans, [&](const auto& held) { return held.second <= now; });
    if (entry.scans.empty()) return false;
    auto& since = entry.held.waitingSince;
    if (!since) since = now;
    if (now - *since >= kScanLeasesHeldAtMost * scanLease_) {
        // Reads that keep following one another must not keep the drain from ending: the scans still
        // reading the buffer fail or start again in the connection instead.
        spdlog::warn("[DatabaseConnectionRegistry] Connection '{}': {} paged read(s) of the buffer held the "
                     "replayed rows longer than {} ms; the replay takes them out.",
                     entry.name, entry.scans.size(), (kScanLeasesHeldAtMost * scanLease_).count());
        entry.scans.clear();
        return false;
    }
    return true;
}

void DatabaseConnectionRegistry::keepForDrain(Entry& entry, std::function<void()> remove, const InDoubtBatch* stored) {
    auto& held = entry.held;
    if (stored) {
        sharedBuffer_->markInDoubt(entry.name, stored->firstId, stored->lastId, stored->batchId);
        held.stored.push_back(*stored);
        remove = [this, name = entry.name, batch = *stored, drop = std::move(remove)] {
            drop();
            sharedBuffer_->settleInDoubt(name, batch, false);
        };
    }
    held.removals.push_back(std::move(remove));
    entry.holdsRows = true;
}

bool DatabaseConnectionRegistry::takeOutHeldRows(Entry& entry) {
    auto& held = entry.held;
    if (held.removals.empty()) return true;
    // Reads that chose the buffer before the switch end in their time, and no other can begin while the
    // connection is caught up; should it go away again, reads of the buffer come back and keep the rows.
    std::unique_lock moves(entry.bufferMoves, std::defer_lock);
    while (!moves.try_lock_for(std::chrono::milliseconds(20)))
        if (!entry.direct() || !running_.load()) return false;
    // Gone away while the reads ended: a read now goes to the buffer, so the rows stay for it.
    if (!entry.direct() || !running_.load()) return false;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard scans(entry.scanMutex);
        std::erase_if(entry.scans, [&](const auto& lease) { return lease.second <= now; });
        if (!entry.scans.empty()) return false;
    }
    struct Moved {
        DatabaseConnectionRegistry& registry;
        Entry& entry;
        ~Moved() {
            entry.bufferSource = registry.nextSource_++;
            entry.holdsRows = !entry.held.removals.empty();
        }
    } moved{*this, entry};
    // In order; one that fails stays owed with those after it, and so do those the connection is
    // gone for when their turn comes (reads then go to the buffer and find them there).
    auto& owed = held.removals;
    std::size_t done = 0;
    try {
        for (; done < owed.size() && entry.direct(); ++done) owed[done]();
    } catch (...) {
        owed.erase(owed.begin(), owed.begin() + static_cast<std::ptrdiff_t>(done));
        throw;
    }
    if (done < owed.size()) {
        owed.erase(owed.begin(), owed.begin() + static_cast<std::ptrdiff_t>(done));
        return false;
    }
    owed.clear();
    held.stored.clear();
    held.through = 0;
    return true;
}

bool DatabaseConnectionRegistry::settleInDoubt(Entry& entry, IHistorianBackend& backend, std::string& error) {
    std::unordered_set<std::string> kept;
    for (const auto& h : entry.held.stored) kept.insert(h.batchId);
    for (const auto& batch : sharedBuffer_->inDoubtBatches(entry.name)) {
        // Left in the buffer for the drain, and known to be in the connection.
        if (kept.contains(batch.batchId)) continue;
        std::optional<bool> committed;
        try {
            committed = backend.hasBatch(batch.batchId);
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        if (committed.value_or(false)) {
            spdlog::info("[DatabaseConnectionRegistry] Connection '{}' had committed batch {} before it went away; "
                         "its buffered copy is dropped.",
                         entry.name, batch.batchId);
            keepForDrain(entry, [this, name = entry.name, batch] { sharedBuffer_->settleInDoubt(name, batch, true); },
                         &batch);
        } else {
            sharedBuffer_->settleInDoubt(entry.name, batch, false);
        }
    }
    return true;
}

void DatabaseConnectionRegistry::forgetOldBatchKeys(const std::string& name, IHistorianBackend& backend) {
    // A batch in doubt may have waited in the buffer longer than the ledger keeps keys: its key
    // goes only once the batch is settled, or the batch would be stored a second time.
    try {
        if (!sharedBuffer_->inDoubtBatches(name).empty()) return;
        backend.pruneBatchLedger();
    } catch (const std::exception& e) {
        spdlog::warn("[DatabaseConnectionRegistry] Connection '{}' could not forget old batch keys: {}",
                     platform::sanitizedForLog(name), platform::sanitizedForLog(e.what(), 500));
    }
}

void DatabaseConnectionRegistry::replayBuffer(Entry& entry) {
    std::shared_ptr<IHistorianBackend> backend;
    {
        std::shared_lock lock(lock_);
        backend = entry.backend;
    }
    std::uint64_t replayed = 0;
    // A page read again after an abort may hold rows the connection took before it.
    const auto skipStored = [&](BufferPage& page) {
        const auto& stored = entry.held.stored;
        if (stored.empty() || page.firstId > std::ranges::max(stored, {}, &InDoubtBatch::lastId).lastId) return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < page.ids.size(); ++i) {
            const auto id = page.ids[i];
            if (std::ranges::any_of(stored, [&](const auto& b) { return id >= b.firstId && id <= b.lastId; }))
                continue;
            if (kept != i) {
                page.samples[kept] = std::move(page.samples[i]);
                page.ids[kept] = id;
            }
            ++kept;
        }
        page.samples.erase(page.samples.begin() + static_cast<std::ptrdiff_t>(kept), page.samples.end());
        page.ids.resize(kept);
    };
    // The thread looks again when the first scan's lease lapses, or the hold's bound passes.
    const auto wakeForScans = [&] {
        std::optional<std::chrono::steady_clock::time_point> at;
        {
            std::lock_guard scans(entry.scanMutex);
            for (const auto& [lease, lapses] : entry.scans) at = at ? std::min(*at, lapses) : lapses;
        }
        if (!at) return wakeReconnect();
        if (entry.held.waitingSince) *at = std::min(*at, *entry.held.waitingSince + kScanLeasesHeldAtMost * scanLease_);
        std::lock_guard lk(wakeMutex_);
        scanWake_ = scanWake_ ? std::min(*scanWake_, *at) : *at;
    };
    // Whatever ends the replay lets the stores it held back go on.
    struct Gate {
        Entry& entry;
        ~Gate() { entry.openGate(); }
    } gate{entry};
    int shortPages = 0;
    try {
        std::string settleError;
        if (!settleInDoubt(entry, *backend, settleError)) throw ReplayAbort{settleError};
        // Rows through `through` that a replay left in the buffer are in the connection already.
        std::int64_t position = entry.held.removals.empty() ? 0 : entry.held.through;
        for (;;) {
            if (!running_.load() || entry.removed) return;  // resumes on the next start
            BufferPage page = sharedBuffer_->readBufferPage(entry.name, position, kReplayPageRows);
            skipStored(page);
            // A second page that reaches the end of the buffer: newer batches came in while the one
            // before was stored, so the next ones wait until these rows are in the connection.
            if (page.rowsRead >= static_cast<std::int64_t>(kReplayPageRows)) shortPages = 0;
            else if (page.rowsRead > 0 && ++shortPages >= 2) entry.shutGate();
            if (page.rowsRead == 0) {
                // Caught up: under the exclusive lock no store is in flight, so
                // nothing can slip into the buffer behind the switch.
                std::unique_lock lock(lock_);
                if (sharedBuffer_->readBufferPage(entry.name, position, 1).rowsRead > 0) continue;
                entry.held.through = position;
                if (scansHoldRows(entry)) {
                    // A paged read still holds the buffer's rows: the switch waits for its end or lapse.
                    lock.unlock();
                    wakeForScans();
                    spdlog::debug("[DatabaseConnectionRegistry] Replay of '{}' waits for paged reads of the buffer.",
                                  entry.name);
                    return;
                }
                // Reads go to the connection from here on: it has every row the buffer kept for the drain.
                entry.draining = false;
                entry.held.waitingSince.reset();
                entry.openGate();
                lock.unlock();
                if (!takeOutHeldRows(entry))
                    spdlog::debug("[DatabaseConnectionRegistry] Connection '{}' went away again; the replayed rows "
                                  "stay in the buffer.",
                                  entry.name);
                else forgetOldBatchKeys(entry.name, *backend);
                if (replayed == 0)
                    spdlog::debug("[DatabaseConnectionRegistry] Buffer empty for connection '{}'.", entry.name);
                else
                    spdlog::info("[DatabaseConnectionRegistry] Buffer replay complete for '{}' ({} records).",
                                 entry.name, replayed);
                return;
            }
            const std::string batchId = page.samples.empty() ? std::string() : nextBatchId();
            if (!page.samples.empty()) {
                std::optional<std::string> rejected;
                bool dataFault = false;
                try {
                    backend->storeBatch(page.samples, batchId);
                    if (!backend->isOpen()) {
                        sharedBuffer_->markInDoubt(entry.name, page.firstId, page.lastId, batchId);
                        throw ReplayAbort{"Connection lost during replay"};
                    }
                } catch (const HistoryDataError& e) {
                    if (!backend->isOpen()) throw ReplayAbort{e.what()};
                    rejected = e.what();
                    dataFault = true;
                } catch (const ReplayAbort&) {
                    throw;
                } catch (const std::exception& e) {
                    if (!backend->isOpen())
                        sharedBuffer_->markInDoubt(entry.name, page.firstId, page.lastId, batchId);
                    // A lasting fault (privilege, read-only, missing table)
                    // keeps the rows buffered until it is mended.
                    throw ReplayAbort{e.what()};
                }
                if (rejected && dataFault) {
                    if (page.firstId != entry.rejectedPageId) {
                        entry.rejectedPageId = page.firstId;
                        entry.rejectionCount = 0;
                    }
                    if (++entry.rejectionCount < kRejectionsBeforeIsolation) throw ReplayAbort{*rejected};
                    // Store what the connection takes, range by range, dropping
                    // each stored range from the buffer at once, and set aside
                    // the rows it refuses alone.
                    struct Rejected {
                        std::int64_t id;
                        std::string error;
                    };
                    std::vector<Rejected> rows;
                    std::function<void(std::size_t, std::size_t)> isolate = [&](std::size_t lo, std::size_t hi) {
                        const std::span<const HistorySample> part(page.samples.data() + lo, hi - lo);
                        const std::string partId = nextBatchId();
                        try {
                            backend->storeBatch(part, partId);
                            if (!backend->isOpen()) {
                                sharedBuffer_->markInDoubt(entry.name, page.ids[lo], page.ids[hi - 1], partId);
                                throw ReplayAbort{"Connection lost during replay"};
                            }
                            const InDoubtBatch part{partId, page.ids[lo], page.ids[hi - 1]};
                            keepForDrain(
                                entry,
                                [this, name = entry.name,
                                 ids = std::vector<std::int64_t>(page.ids.begin() + lo, page.ids.begin() + hi)] {
                                    sharedBuffer_->deleteBufferRows(name, ids);
                                },
                                &part);
                        } catch (const HistoryDataError& e) {
                            if (!backend->isOpen()) throw ReplayAbort{"Connection lost during replay"};
                            if (hi - lo == 1) {
                                rows.push_back({page.ids[lo], e.what()});
                                return;
                            }
                            const std::size_t mid = lo + (hi - lo) / 2;
                            isolate(lo, mid);
                            isolate(mid, hi);
                        } catch (const ReplayAbort&) {
                            throw;
                        } catch (const std::exception& e) {
                            if (!backend->isOpen())
                                sharedBuffer_->markInDoubt(entry.name, page.ids[lo], page.ids[hi - 1], partId);
                            throw ReplayAbort{e.what()};
                        }
                    };
                    try {
                        isolate(0, page.samples.size());
                    } catch (const ReplayAbort&) {
                        entry.rejectionCount = kRejectionsBeforeIsolation - 1;
                        throw;
                    }
                    keepForDrain(entry, [this, name = entry.name, rows, attempts = entry.rejectionCount,
                                            lastId = page.lastId] {
                        for (const auto& r : rows) sharedBuffer_->deadLetterBufferRows(name, r.id, r.id, r.error, attempts);
                        sharedBuffer_->pruneBufferThroughRowid(name, lastId);
                    });
                    entry.held.through = page.lastId;
                    spdlog::warn(
                        "[DatabaseConnectionRegistry] Connection '{}' rejected a replay page {} times ({}); {} row(s) "
                        "moved to dead_letter, {} stored. Replay continues.",
                        entry.name, entry.rejectionCount, platform::sanitizedForLog(*rejected, 500), rows.size(),
                        page.samples.size() - rows.size());
                    replayed += page.samples.size() - rows.size();
                    entry.rejectedPageId = 0;
                    entry.rejectionCount = 0;
                    position = page.lastId;
                    continue;
                }
            }
            entry.rejectedPageId = 0;
            entry.rejectionCount = 0;
            {
                const InDoubtBatch stored{batchId, page.firstId, page.lastId};
                keepForDrain(
                    entry,
                    [this, name = entry.name, lastId = page.lastId] {
                        sharedBuffer_->pruneBufferThroughRowid(name, lastId);
                    },
                    page.samples.empty() ? nullptr : &stored);
            }
            entry.held.through = page.lastId;
            replayed += page.samples.size();
            position = page.lastId;
        }
    } catch (const ReplayAbort& abort) {
        entry.available = false;
        spdlog::error("[DatabaseConnectionRegistry] Replay failed for '{}' after {} record(s): {}. Buffer kept; "
                      "aborting cycle.",
                      entry.name, replayed, platform::sanitizedForLog(abort.message, 500));
    } catch (const std::exception& e) {
        entry.available = false;
        spdlog::error("[DatabaseConnectionRegistry] Replay failed for '{}' after {} record(s): {}. Buffer kept; "
                      "aborting cycle.",
                      entry.name, replayed, platform::sanitizedForLog(e.what()));
    }
}

}  // namespace ostrel::historian
