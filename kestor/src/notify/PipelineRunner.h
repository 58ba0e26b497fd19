#pragma once
// Moves one alarm's run through a pipeline's node graph. Pure: it returns the
// actions the nodes ask for and when the run next needs attention.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "notify/AlarmPipelines.h"

namespace ostrel::core {
class IExpressionEngine;
}

namespace ostrel::core::notify {

struct AlarmContext;

struct FrontierEntry {
    std::string pipelineId;
    std::string nodeId;
    bool waiting = false;
    std::int64_t wakeAt = 0;
};

struct PipelineRun {
    std::string alarmId;
    std::vector<FrontierEntry> frontier;
    std::int32_t visits = 0;
    std::int32_t jumpDepth = 0;
    bool finished = false;
};

enum class PipelineActionKind : std::uint32_t { Notification = 0, Log = 1, SetProperty = 2, Webhook = 3, Script = 4, Stop = 5 };

struct PipelineAction {
    PipelineActionKind kind = PipelineActionKind::Log;
    std::string pipelineId;
    std::string nodeId;
    nlohmann::json props;
    std::string message;
};

struct PipelineStep {
    PipelineRun run;
    std::vector<PipelineAction> actions;
    bool hasWake = false;
    std::int64_t nextWakeAt = 0;
};

using PipelineCondition = std::function<bool(const PipelineNode& node, const void* context)>;

inline constexpr std::int32_t kMaxPipelineVisits = 1000;
inline constexpr std::int32_t kMaxPipelineJumps = 16;
// The longest delay any node may ask for: 31 days.
inline constexpr std::int64_t kMaxPipelineDelayMs = 2678400LL * 1000;

PipelineRun startPipelineRun(const std::vector<AlarmPipeline>& pipelines, const std::string& pipelineId,
                             const std::string& alarmId);
PipelineStep runAlarmPipeline(const std::vector<AlarmPipeline>& pipelines, const PipelineRun& run, std::int64_t now,
                              const PipelineCondition& condition, const void* conditionContext);
std::int64_t pipelineDelayMs(const PipelineNode& node);
std::string jumpTarget(const PipelineNode& node);
void stopRun(PipelineStep& step, const std::string& message);

// The condition of switch and expression nodes.
struct NodeConditionContext {
    IExpressionEngine* engine = nullptr;
    const AlarmContext* alarm = nullptr;
};
bool evaluateNodeCondition(const PipelineNode& node, const void* context);

}  // namespace ostrel::core::notify
