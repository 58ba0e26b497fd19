#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "websocket/IWsConnection.h"

namespace ostrel::api {

// Sends queued frames to connections on a few worker threads. Each connection
// has one outbox, through which every frame to it goes; at most one worker
// drains it and at most one batch of it is with the framework at a time, so a
// connection's frames keep their order.
//
// An outbox holds at most kOutboxBudget bytes. A connection whose waiting
// frames would pass that (a client that does not read what it asks for) is
// ended by a worker straight away with a warning, and its outbox refuses
// everything after.
//
// While a connection's previous batch is still with the framework, or its
// outbox is waiting for a worker, a new frame under the key of one still
// waiting replaces it in place: a slow connection gets the newest value of
// each subscription instead of every value, and its outbox never holds more
// than one frame per key. Batches are kept small so that what waits, waits
// here, where it is still replaced by newer values, rather than in the
// framework's queue.
class WsDeliveryPool : public std::enable_shared_from_this<WsDeliveryPool> {
public:
    using Outbox = WsOutbox;
    using OutboxPtr = std::shared_ptr<Outbox>;

    static constexpr std::size_t kMaxBatch = 64;
    static constexpr std::size_t kOutboxBudget = 1024 * 1024;

    static std::shared_ptr<WsDeliveryPool> create(std::size_t threads);
    ~WsDeliveryPool();
    WsDeliveryPool(const WsDeliveryPool&) = delete;
    WsDeliveryPool& operator=(const WsDeliveryPool&) = delete;

    // Makes the connection's outbox and hands it to the connection; peer names
    // the client in the warning of an overflow.
    static OutboxPtr open(const WsConnectionPtr& connection, std::string peer, std::size_t budget = kOutboxBudget);

    // Outboxes that need a worker, collected by a caller that posts many
    // frames at once and hands them over with one wake-up.
    using WakeList = std::vector<OutboxPtr>;

    // A tagUpdate made of its id (as a JSON string) and the shared rest of the message.
    void postUpdate(const OutboxPtr& box, const std::string& key, const std::string& idJson,
                    std::shared_ptr<const std::string> tail, WakeList* wake = nullptr);
    // A whole frame; an empty key is never coalesced.
    void postText(const OutboxPtr& box, const std::string& key, std::string text, WakeList* wake = nullptr);
    // A close after the frames already queued; the outbox takes nothing after it.
    void postClose(const OutboxPtr& box, int code, std::string reason);
    void wake(WakeList& boxes);
    // Forgets the frame waiting under key, if any (its subscription has ended).
    void drop(const OutboxPtr& box, const std::string& key);

    // Blocks until no outbox waits for a worker and no worker is draining one.
    void waitIdle();
    // Frames queued and not yet handed to their connection.
    std::size_t waitingFrames() const { return waiting_.load(); }
    void stop();

private:
    explicit WsDeliveryPool(std::size_t threads);
    struct Frame {
        std::string key;
        std::string idJson;
        std::shared_ptr<const std::string> tail;
        std::string text;
        std::optional<WsClose> close;
        std::size_t bytes = 0;
    };
    friend class WsOutbox;
    template <class Fill>
    void place(const OutboxPtr& box, const std::string& key, std::size_t bytes, WakeList* wake, Fill&& fill);
    void overflow(const OutboxPtr& box, std::size_t refused);
    void schedule(OutboxPtr box);
    void workerLoop();
    void drain(const OutboxPtr& box);
    void taken(const OutboxPtr& box);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<OutboxPtr> ready_;
    // Connections whose outbox overflowed, ended by a worker.
    std::deque<std::weak_ptr<IWsConnection>> aborts_;
    std::size_t active_ = 0;
    std::size_t sleeping_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> waiting_{0};
};

class WsOutbox {
public:
    WsOutbox(const WsConnectionPtr& connection, std::string peer, std::size_t budget)
        : connection_(connection), peer_(std::move(peer)), budget_(budget) {}

private:
    friend class WsDeliveryPool;
    std::weak_ptr<IWsConnection> connection_;
    const std::string peer_;
    const std::size_t budget_;
    std::mutex mutex_;
    // Frames in order; byKey_ maps a key (viewing the frame's own key) to its
    // position counted from the first frame ever queued (base_ + index).
    std::deque<WsDeliveryPool::Frame> frames_;
    std::uint64_t base_ = 0;
    std::unordered_map<std::string_view, std::uint64_t> byKey_;
    std::size_t bytes_ = 0;  // of the frames waiting here
    bool closed_ = false;    // a close is queued or the budget was passed: nothing more goes in
    bool scheduled_ = false;
    bool inFlight_ = false;
};

}  // namespace ostrel::api
