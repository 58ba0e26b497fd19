/*
 * Force-closes WebSocket connections that were ended on this side but whose clients do not finish
 * the close. Connections are added by track and removed by forget or by a sweep, which runs every
 * second on drogon's main loop. A mutex guards the table, since these calls may come from
 * different threads.
 */
#include "server/ws/WsConnectionReaper.h"

#include <vector>

#include <drogon/HttpAppFramework.h>
#include <drogon/WebSocketConnection.h>
#include <spdlog/spdlog.h>

namespace ostrel::api {

WsConnectionReaper& WsConnectionReaper::instance() {
    static WsConnectionReaper reaper;
    return reaper;
}

void WsConnectionReaper::track(const std::shared_ptr<drogon::WebSocketConnection>& connection) {
    std::call_once(timer_, [] {
        if (auto* loop = drogon::app().getLoop()) loop->runEvery(1.0, [] { instance().sweep(); });
    });
    std::lock_guard lock(mutex_);
    // The key is the raw address, so a new connection at a reused address replaces the stale entry
    // and starts with a clean closing state.
    entries_[connection.get()] = Entry{connection, {}, false};
}

void WsConnectionReaper::forget(const drogon::WebSocketConnection* connection) {
    std::lock_guard lock(mutex_);
    entries_.erase(connection);
}

std::size_t WsConnectionReaper::sweep(Clock::time_point now) {
    std::vector<std::shared_ptr<drogon::WebSocketConnection>> overdue;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto conn = it->second.connection.lock();
            if (!conn || conn->disconnected()) {
                it = entries_.erase(it);
                continue;
            }
            if (!conn->connected()) {
                // The first sweep to see a connection closing only notes the time; a later one
                // closes it once kGrace has passed.
                if (!it->second.closing) {
                    it->second.closing = true;
                    it->second.closingSince = now;
                } else if (now - it->second.closingSince >= kGrace) {
                    overdue.push_back(std::move(conn));
                    it = entries_.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    // Done after the lock is released, so a close handler that calls forget does not wait on a
    // mutex this thread holds.
    for (const auto& conn : overdue) conn->forceClose();
    if (!overdue.empty())
        spdlog::info("[WebSocketServer] Closed {} connection(s) whose clients kept them open after they were ended.",
                     overdue.size());
    return overdue.size();
}

std::size_t WsConnectionReaper::tracked() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace ostrel::api
