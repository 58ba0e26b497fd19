#pragma once
// Webhook nodes: the request is built when the alarm meets the node and sent
// later on the dispatcher's own threads through the guarded outbound sender.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "outbound/OutboundHttp.h"

namespace ostrel::core::notify {
struct AlarmContext;
}

namespace ostrel::api {

std::expected<OutboundRequest, std::string> buildWebhookRequest(const nlohmann::json& props,
                                                                const core::notify::AlarmContext& context,
                                                                const std::string& pipelineId,
                                                                const std::string& nodeId);

class AlarmWebhookDispatcher {
public:
    AlarmWebhookDispatcher(OutboundHttp& sender, std::size_t workers, std::size_t capacity);
    ~AlarmWebhookDispatcher();
    AlarmWebhookDispatcher(const AlarmWebhookDispatcher&) = delete;
    AlarmWebhookDispatcher& operator=(const AlarmWebhookDispatcher&) = delete;

    bool enqueue(const nlohmann::json& props, const core::notify::AlarmContext& context, const std::string& pipelineId,
                 const std::string& nodeId);
    void shutdown();

private:
    struct Job {
        OutboundRequest request;
        std::string alarmId;
    };
    void workerLoop();

    OutboundHttp* sender_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    // Set at shutdown: a call waiting on a silent server ends instead of holding the join.
    std::atomic<bool> abort_{false};
    std::vector<std::thread> workers_;
};

}  // namespace ostrel::api
