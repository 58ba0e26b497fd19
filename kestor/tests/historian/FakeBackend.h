/*
 * Keeps samples and batch ids in memory behind the backend interface, so a test can drive stores,
 * outages and recovery without a server. Test and backend share one FakeState: the test sets its
 * switches, and storeBatch goes through them in a fixed order of callback, hold, outage, refusal,
 * commit and lost answer. One lock covers a paused store and another the stored data, and no
 * method takes one while holding the other. Apart from the range, latest and batch lookups, the
 * queries are stubs that give no rows.
 */
#pragma once
// A history connection whose faults the test controls: away, refusing
// (lasting), refusing one tag's rows as data faults, or committing and then
// losing the answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "historian/IHistorianBackend.h"

namespace ostrel::historian::test {

struct FakeState {
    std::mutex mutex;
    // Rows stay in the order they were stored and are not deduplicated, so a batch sent twice
    // shows up twice.
    std::vector<HistorySample> rows;
    std::set<std::string> ledger;
    // Clearing this closes nothing by itself: isOpen stays true until the next store notices,
    // while open and reconnect fail at once.
    std::atomic<bool> reachable{true};
    bool open = false;
    std::atomic<bool> refuseAll{false};         // permission-like: fails while staying open
    std::string dataFaultTag;        // rows of this tag are refused as data faults
    // With 1, the next store that passes the refusals keeps its rows and id, then throws with open
    // and reachable both false; the test sets reachable again before a reconnect can succeed.
    std::atomic<int> commitThenLose{0};         // next n stores commit, then the connection drops
    int storeCalls = 0;
    // While held, a store waits (a slow server that answers in the end).
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool held = false;
    int storesWaiting = 0;
    // Runs at each store, on the thread that stores, before it is taken; set before any.
    std::function<void()> onStore;
    void hold(bool on) {
        {
            std::lock_guard l(holdMutex);
            held = on;
        }
        holdChanged.notify_all();
    }
    // Returns false if no store is waiting by the timeout. Call hold(true) first, since a store
    // waits only while held is set.
    bool waitForHeldStore(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock l(holdMutex);
        return holdChanged.wait_for(l, timeout, [this] { return storesWaiting > 0; });
    }
};

class FakeBackend : public IHistorianBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeState> state) : s_(std::move(state)) {}
    std::string typeName() const override { return "Fake"; }
    std::string target() const override { return "fake"; }
    bool open() override {
        std::lock_guard l(s_->mutex);
        s_->open = s_->reachable;
        return s_->open;
    }
    void close() override {
        std::lock_guard l(s_->mutex);
        s_->open = false;
    }
    bool isOpen() const override {
        std::lock_guard l(s_->mutex);
        return s_->open;
    }
    // close and open each lock the mutex, which is not recursive, so it must not be held around
    // them.
    bool reconnect() override {
        close();
        return open();
    }
    void store(std::span<const HistorySample> samples) override { storeBatch(samples, {}); }
    void storeBatch(std::span<const HistorySample> samples, std::string_view batchId) override {
        // Runs before either lock is taken, so the callback may call hold or lock the state's
        // mutex itself.
        if (s_->onStore) s_->onStore();
        {
            std::unique_lock hold(s_->holdMutex);
            if (s_->held) {
                ++s_->storesWaiting;
                s_->holdChanged.notify_all();
                // The data mutex is free during this wait, so isOpen and the queries still answer.
                // After 60 seconds a store that nobody released goes on as usual.
                s_->holdChanged.wait_for(hold, std::chrono::seconds(60), [this] { return !s_->held; });
                --s_->storesWaiting;
            }
        }
        std::lock_guard l(s_->mutex);
        ++s_->storeCalls;
        if (!s_->reachable) s_->open = false;
        if (!s_->open) throw std::runtime_error("server closed the connection");
        if (s_->refuseAll) throw std::runtime_error("permission denied for table tag_history");
        // The whole batch is checked before the insert: if the second of three samples has the
        // refused tag, none of the three is kept.
        for (const auto& x : samples)
            if (!s_->dataFaultTag.empty() && x.tagPath == s_->dataFaultTag)
                throw HistoryDataError("value too long for type character varying(8)");
        s_->rows.insert(s_->rows.end(), samples.begin(), samples.end());
        if (!batchId.empty()) s_->ledger.insert(std::string(batchId));
        if (s_->commitThenLose > 0) {
            --s_->commitThenLose;
            s_->open = false;
            s_->reachable = false;
            throw std::runtime_error("server closed the connection unexpectedly");
        }
    }
    std::optional<bool> hasBatch(std::string_view batchId) override {
        std::lock_guard l(s_->mutex);
        // A closed connection throws rather than answering false, which would claim that the batch
        // was not committed.
        if (!s_->open) throw std::runtime_error("not connected");
        return s_->ledger.contains(std::string(batchId));
    }
    std::vector<HistorySample> queryRange(const std::string& tag, std::int64_t start, std::int64_t end,
                                          const std::string&, std::size_t) override {
        std::lock_guard l(s_->mutex);
        std::vector<HistorySample> out;
        for (const auto& r : s_->rows)
            if (r.tagPath == tag && r.timestamp >= start && r.timestamp <= end) out.push_back(r);
        return out;
    }
    std::optional<HistorySample> queryLatest(const std::string& tag, const std::string&) override {
        std::lock_guard l(s_->mutex);
        std::optional<HistorySample> out;
        // The row stored last wins, whatever its timestamp: storing 20 and then 10 gives 10.
        for (const auto& r : s_->rows)
            if (r.tagPath == tag) out = r;
        return out;
    }
    void pruneExpired(std::int64_t) override {}
    std::int64_t pruneExpiredBatch(std::int64_t, std::uint64_t, bool) override { return 0; }
    std::vector<std::string> getAllPaths(const std::string&) override { return {}; }
    std::vector<HistoryBucket> queryAggregated(const std::string&, std::int64_t, std::int64_t, std::int32_t,
                                               const std::string&) override {
        return {};
    }
    std::optional<HistorySample> queryPreceding(const std::string&, std::int64_t, const std::string&) override {
        return std::nullopt;
    }
    HistoryPage queryRangePage(const std::string&, std::int64_t, std::int64_t, HistoryCursor c, std::uint64_t,
                               const std::string&) override {
        HistoryPage p;
        p.cursor = c;
        return p;
    }
    std::vector<HistorySample> queryAllForConnection(const std::string&, std::int64_t, std::int64_t) override {
        return {};
    }
    void pruneRangeForConnection(const std::string&, std::int64_t) override {}
    std::vector<JsonRow> runQuery(const std::string&, const QueryParams&) override { return {}; }
    std::vector<TextRow> runQuery(const std::string&) override { return {}; }
    std::int32_t runNonQuery(const std::string&, const QueryParams&) override { return 0; }
    std::int32_t runNonQuery(const std::string&) override { return 0; }

private:
    std::shared_ptr<FakeState> s_;
};

}  // namespace ostrel::historian::test
