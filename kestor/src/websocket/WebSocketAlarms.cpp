// Alarm summaries and alarm events.
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

#include "core/IAlarmManager.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

void WebSocketServer::handleAlarmSummarySubscribe(const WsConnectionPtr& connection, const std::string& id,
                                                  const std::string& path, RuntimeAsked seen) {
    auto& conn = *connection;
    const auto folder = parseAlarmSummaryPath(path);
    if (!folder) return sendFrame(conn, buildAlarmSummaryRefusedMessage(id, path, "malformed alarm folder"));
    if (!alarms_.load()) return sendFrame(conn, buildAlarmSummaryRefusedMessage(id, path, "alarm manager not available"));
    RuntimeAsked runtime;
    bool taken = false;
    // Only the role is asked here; the summary's questions to the policy come after the lock.
    applyWithPolicyAsked(
        connection.get(), [&](const WsClient& record, std::vector<std::string>&) { seen = identityOf(record); },
        [&](WsClient& record, const core::StringSet&) {
            if (record.authenticated && lacksRuntimeAccess(record, runtime))
                return sendFrame(conn, buildAlarmSummaryRefusedMessage(id, path, "forbidden"));
            IWsConnection* key = record.connection.get();
            if (!record.subscriptions.contains(id) && !hub_.hasSubscription(key, id)) {
                const std::int64_t cap = subscriptionCap();
                const auto held = static_cast<std::int64_t>(record.subscriptions.size() + hub_.countForConnection(key));
                if (held >= cap) {
                    spdlog::warn(
                        "[WebSocketServer] Refused alarm summary subscribe: client '{}' at cap ({}), id '{}' path "
                        "'{}'.",
                        platform::sanitizedForLog(record.user), cap, platform::sanitizedForLog(id),
                        platform::sanitizedForLog(path));
                    return sendFrame(conn, buildSubscriptionLimitMessage(id, path));
                }
            }
            removeSubscription(record, id);
            std::weak_ptr<IWsConnection> weak = record.connection;
            std::weak_ptr<WsDeliveryPool> pool = delivery_;
            hub_.add(key, id, path, *folder, !record.authenticated, [weak, pool](const std::string& text) {
                if (auto c = weak.lock()) postSend(pool, c, text);
            });
            taken = true;
        },
        [&] { runtime = askRights(seen); });
    // The first summary, once the lock is let go; one dropped meanwhile gets none.
    if (taken) hub_.refresh(connection.get(), id);
}

core::AlarmFolderSummary WebSocketServer::summarizeAlarmFolder(const core::AlarmFolder& folder, bool publicOnly) const {
    auto* alarms = alarms_.load();
    if (!alarms) return {};
    if (!publicOnly) return alarms->folderSummary(folder, {});
    return alarms->folderSummary(folder, [this](const std::string& tag) { return isTagPublicRead(tag); });
}

// Runs on the notifier thread, never under the alarm manager's lock.
void WebSocketServer::deliverAlarmEvent(const core::AlarmRecord& record) {
    const std::string text = buildAlarmEventMessage(record);
    const bool publicRead = isTagPublicRead(record.tagPath);
    if (!publicRead)
        spdlog::debug("[WebSocketServer] Suppressing alarmEvent for '{}' to anonymous clients \u2014 not public-read.",
                      platform::sanitizedForLog(record.tagPath));
    // A signed-in role that may not read the tag does not learn of its alarms either. The roles are
    // asked with no lock: under the shared one a slow answer would hold every close and subscribe.
    std::unordered_map<const IWsConnection*, std::pair<WsConnectionPtr, RuntimeAsked>> rights;
    if (!publicRead) {
        {
            std::shared_lock lock(clientsLock_);
            for (const auto& [key, r] : clients_)
                if (r.authenticated && r.connection->connected()) rights.emplace(key, std::pair{r.connection, identityOf(r)});
        }
        // Each connection is held meanwhile, so no other one takes its address.
        for (auto& [key, asked] : rights) asked.second = askRights(std::move(asked.second));
    }
    {
        std::shared_lock lock(clientsLock_);
        for (const auto& [key, r] : clients_) {
            if (!r.connection->connected()) continue;
            bool mayRead = publicRead;
            if (!mayRead && r.authenticated) {
                // One signed in since it was asked is asked here, as a last resort.
                const auto it = rights.find(key);
                mayRead = !(it != rights.end() ? lacksRuntimeAccess(r, it->second.second) : lacksRuntimeAccess(r));
            }
            // Through the outbox, so it keeps its place among the tag updates.
            if (mayRead) postUpdateText(r, {}, text);
        }
    }
    hub_.onAlarmChanged(record.tagPath);
}

}  // namespace ostrel::api
