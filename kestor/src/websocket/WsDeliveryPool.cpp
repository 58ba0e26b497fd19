/*
 * Queues outgoing WebSocket frames per connection and has worker threads hand them over in
 * batches. A post puts a frame into the outbox and, unless that outbox is already scheduled or in
 * flight, queues the outbox for a worker. The worker drains one batch into sendTexts, whose
 * callback runs taken, which queues the outbox again if more has arrived. The outbox's own mutex
 * guards its frames and flags, and the pool's mutex_ guards the work queues and worker counts. The
 * two are never held together, so they need no lock order.
 */
#include "websocket/WsDeliveryPool.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "websocket/WsMessages.h"
#include "platform/LogText.h"

namespace ostrel::api {

// The pool must be owned by a shared_ptr because drain uses weak_from_this; the private
// constructor leaves this as the way to make one.
std::shared_ptr<WsDeliveryPool> WsDeliveryPool::create(std::size_t threads) {
    return std::shared_ptr<WsDeliveryPool>(new WsDeliveryPool(threads));
}

WsDeliveryPool::WsDeliveryPool(std::size_t threads) {
    // With no threads nothing would ever be drained, so zero becomes one.
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { workerLoop(); });
}

WsDeliveryPool::~WsDeliveryPool() {
    stop();
}

// Discards work that no worker has picked up, while batches already being drained finish before
// the join returns. stop_ is set under mutex_ so that a worker between testing its condition and
// going to sleep cannot miss the notification.
void WsDeliveryPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        ready_.clear();
        aborts_.clear();
    }
    wake_.notify_all();
    idle_.notify_all();
    for (auto& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

// The outbox holds the connection weakly and so does not keep it alive. A null connection still
// gets an outbox, whose frames are discarded when drained.
WsDeliveryPool::OutboxPtr WsDeliveryPool::open(const WsConnectionPtr& connection, std::string peer,
                                               std::size_t budget) {
    auto box = std::make_shared<Outbox>(connection, std::move(peer), budget);
    if (connection) connection->setOutbox(box);
    return box;
}

void WsDeliveryPool::drop(const OutboxPtr& box, const std::string& key) {
    if (!box) return;
    std::lock_guard lock(box->mutex_);
    auto it = box->byKey_.find(key);
    if (it == box->byKey_.end()) return;
    Frame& frame = box->frames_[it->second - box->base_];
    // The map's key is a view into frame.key, so the entry has to go before the frame is reset.
    box->byKey_.erase(it);
    box->bytes_ -= frame.bytes;
    // The frame is blanked rather than erased, because erasing would shift the later frames and
    // make their positions in byKey_ wrong. drain and overflow skip blank frames when counting,
    // since waiting_ is lowered here.
    frame = Frame{};
    waiting_.fetch_sub(1);
}

// Fills the frame waiting under key in place (reusing its buffers), or a new one.
template <class Fill>
void WsDeliveryPool::place(const OutboxPtr& box, const std::string& key, std::size_t bytes, WakeList* wake,
                           Fill&& fill) {
    if (!box) return;
    bool needsWorker = false;
    bool overBudget = false;
    {
        std::lock_guard lock(box->mutex_);
        if (box->closed_) return;
        auto it = key.empty() ? box->byKey_.end() : box->byKey_.find(key);
        Frame* replaced = it != box->byKey_.end() ? &box->frames_[it->second - box->base_] : nullptr;
        // A replacement is charged only for the difference: with 1000 bytes waiting, swapping a
        // 516-byte frame for one of 716 gives 1200. Reaching the budget exactly is still accepted.
        const std::size_t after = box->bytes_ - (replaced ? replaced->bytes : 0) + bytes;
        if (after > box->budget_) {
            box->closed_ = true;
            overBudget = true;
        } else if (replaced) {
            fill(*replaced);
            replaced->bytes = bytes;
            box->bytes_ = after;
        } else {
            Frame& frame = box->frames_.emplace_back();
            fill(frame);
            frame.bytes = bytes;
            box->bytes_ = after;
            if (!key.empty()) {
                frame.key = key;
                // The view stays valid because a deque does not move its elements when it grows or
                // shrinks at the ends. With base_ 100 and three frames including this one, the
                // position is 102; after two are drained base_ is 102 and the index becomes 0.
                box->byKey_.emplace(frame.key, box->base_ + box->frames_.size() - 1);
            }
            waiting_.fetch_add(1);
        }
        if (!box->closed_ && !box->scheduled_ && !box->inFlight_) {
            box->scheduled_ = true;
            needsWorker = true;
        }
    }
    if (overBudget) return overflow(box, bytes);
    if (!needsWorker) return;
    // scheduled_ is already set, so later posts will not queue this outbox again. A caller that
    // passes a list must therefore hand it to wake, or the outbox is never drained.
    if (wake) wake->push_back(box);
    else schedule(box);
}

// The budget was passed: everything waiting is dropped and the connection ends
// at once; a close frame would only queue behind what the client is not reading.
void WsDeliveryPool::overflow(const OutboxPtr& box, std::size_t refused) {
    std::size_t dropped = 0;
    std::size_t bytes = refused;
    {
        std::lock_guard lock(box->mutex_);
        for (const auto& f : box->frames_)
            if (f.tail || !f.text.empty() || f.close) ++dropped;
        // The refused frame is included in the reported size, which rounds up: 1048600 bytes are
        // logged as 1025 KiB.
        bytes += box->bytes_;
        waiting_.fetch_sub(dropped);
        box->base_ += box->frames_.size();
        box->frames_.clear();
        box->byKey_.clear();
        box->bytes_ = 0;
    }
    spdlog::warn("[WebSocketServer] Closing the connection from {}: {} KiB of messages are waiting for it and it is "
                 "not reading them.",
                 box->peer_, (bytes + 1023) / 1024);
    // Never on the poster's stack: it may hold the server's locks, and ending a
    // connection runs its close handler, which takes them.
    {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        aborts_.push_back(box->connection_);
    }
    wake_.notify_one();
}

void WsDeliveryPool::postUpdate(const OutboxPtr& box, const std::string& key, const std::string& idJson,
                                std::shared_ptr<const std::string> tail, WakeList* wake) {
    // Measured before the tail is moved into the lambda. The tail counts in full against each
    // outbox even though the string is shared: an 8-byte id and a 100-byte tail cost 124.
    const std::size_t bytes = idJson.size() + (tail ? tail->size() : 0) + 16;
    place(box, key, bytes, wake, [&](Frame& f) {
        f.idJson.assign(idJson);
        f.tail = std::move(tail);
        f.text.clear();
    });
}

void WsDeliveryPool::postText(const OutboxPtr& box, const std::string& key, std::string text, WakeList* wake) {
    const std::size_t bytes = text.size() + 16;
    place(box, key, bytes, wake, [&](Frame& f) {
        f.idJson.clear();
        // The frame may be a reused one that held an update. drain looks at the tail first, so a
        // leftover tail would be sent instead of this text.
        f.tail.reset();
        f.text = std::move(text);
    });
}

// A close skips the budget check and adds no bytes, so it can be queued on a full outbox. It has
// no key, so it can be neither replaced nor dropped.
void WsDeliveryPool::postClose(const OutboxPtr& box, int code, std::string reason) {
    if (!box) return;
    bool needsWorker = false;
    {
        std::lock_guard lock(box->mutex_);
        if (box->closed_) return;
        box->closed_ = true;
        Frame& frame = box->frames_.emplace_back();
        frame.close = WsClose{code, std::move(reason)};
        waiting_.fetch_add(1);
        if (!box->scheduled_ && !box->inFlight_) {
            box->scheduled_ = true;
            needsWorker = true;
        }
    }
    if (needsWorker) schedule(box);
}

void WsDeliveryPool::schedule(OutboxPtr box) {
    bool sleeping = false;
    {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        ready_.push_back(std::move(box));
        // Notifying is needed only if someone sleeps: a busy worker tests ready_ again under this
        // mutex before it waits.
        sleeping = sleeping_ > 0;
    }
    if (sleeping) wake_.notify_one();
}

void WsDeliveryPool::wake(WakeList& boxes) {
    if (boxes.empty()) return;
    std::size_t sleeping = 0;
    {
        std::lock_guard lock(mutex_);
        if (!stop_)
            for (auto& box : boxes) ready_.push_back(std::move(box));
        sleeping = sleeping_;
    }
    boxes.clear();
    if (sleeping == 0) return;
    if (sleeping == 1) wake_.notify_one();
    else wake_.notify_all();
}

void WsDeliveryPool::workerLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++sleeping_;
        wake_.wait(lock, [this] { return stop_ || !ready_.empty() || !aborts_.empty(); });
        --sleeping_;
        if (stop_) break;
        if (!aborts_.empty()) {
            auto connection = std::move(aborts_.front()).lock();
            aborts_.pop_front();
            // Counted before the lock is released, so waitIdle does not see empty queues while
            // this work is still running.
            ++active_;
            lock.unlock();
            try {
                if (connection) connection->abort();
            } catch (const std::exception& e) {
                spdlog::error("[WebSocketServer] Ending a connection failed: {}", platform::sanitizedForLog(e.what()));
            } catch (...) {
                spdlog::error("[WebSocketServer] Ending a connection failed.");
            }
            // Released before relocking, so that if this is the last reference the connection is
            // not destroyed under mutex_.
            connection.reset();
            lock.lock();
            --active_;
            if (ready_.empty() && aborts_.empty() && active_ == 0) idle_.notify_all();
            continue;
        }
        OutboxPtr box = std::move(ready_.front());
        ready_.pop_front();
        ++active_;
        lock.unlock();
        try {
            drain(box);
        } catch (const std::exception& e) {
            spdlog::error("[WebSocketServer] Tag update delivery failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[WebSocketServer] Tag update delivery failed.");
        }
        lock.lock();
        --active_;
        if (ready_.empty() && aborts_.empty() && active_ == 0) idle_.notify_all();
    }
    idle_.notify_all();
}

void WsDeliveryPool::drain(const OutboxPtr& box) {
    std::vector<Frame> frames;
    std::size_t live = 0;
    bool more = false;
    {
        std::lock_guard lock(box->mutex_);
        const std::size_t limit = std::min(box->frames_.size(), kMaxBatch);
        std::size_t n = 0;
        frames.reserve(limit);
        while (n < limit) {
            Frame& f = box->frames_.front();
            // Erased before the frame is moved, since moving a string can invalidate the view used
            // as the map's key. From here on a post under this key adds a new frame.
            if (!f.key.empty()) box->byKey_.erase(f.key);
            if (f.tail || !f.text.empty() || f.close) ++live;
            box->bytes_ -= f.bytes;
            const bool isClose = f.close.has_value();
            frames.push_back(std::move(f));
            box->frames_.pop_front();
            ++n;
            if (isClose) break;  // nothing is queued after a close
        }
        box->base_ += n;
        more = !box->frames_.empty();
        // Both flags change under one lock, so no post in between can queue the outbox for a
        // second worker. A batch of only blank frames sends nothing and gets no callback, so the
        // outbox is queued again directly: with 70 frames whose first 64 were dropped, the second
        // pass takes the other 6.
        box->scheduled_ = more && live == 0;
        box->inFlight_ = live > 0;
        waiting_.fetch_sub(live);
    }
    if (more && live == 0) schedule(box);
    if (live == 0) return;
    auto connection = box->connection_.lock();
    // The batch is discarded, but taken must still clear inFlight_ so that the remaining frames
    // are drained too.
    if (!connection || !connection->connected()) return taken(box);
    // Frames are joined here, on the delivery threads, not on the notifier.
    std::vector<std::string> texts;
    std::optional<WsClose> close;
    texts.reserve(live);
    for (auto& f : frames) {
        if (f.tail) texts.push_back(joinTagUpdate(f.idJson, *f.tail));
        else if (!f.text.empty()) texts.push_back(std::move(f.text));
        else if (f.close) close = std::move(f.close);
    }
    // What remains is scheduled only from this callback, so it has to run for later frames to go
    // out. It holds the pool weakly and does nothing once the pool is gone.
    connection->sendTexts(std::move(texts), std::move(close), [weak = weak_from_this(), box] {
        if (auto self = weak.lock()) self->taken(box);
    });
}

void WsDeliveryPool::taken(const OutboxPtr& box) {
    bool needsWorker = false;
    {
        std::lock_guard lock(box->mutex_);
        box->inFlight_ = false;
        if (!box->frames_.empty() && !box->scheduled_) {
            box->scheduled_ = true;
            needsWorker = true;
        }
    }
    if (needsWorker) schedule(box);
}

// A batch handed to sendTexts no longer counts as active, so this can return before its callback
// has run, and that callback may queue the outbox again.
void WsDeliveryPool::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (ready_.empty() && aborts_.empty() && active_ == 0) || stop_; });
}

}  // namespace ostrel::api
