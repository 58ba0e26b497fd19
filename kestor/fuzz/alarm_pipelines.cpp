// Alarm pipelines as a project file gives them: the section reader, the runs of an alarm
// through their node graphs (delays, splits, jumps, conditions) and the placeholders of the
// texts the nodes send.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "notify/AlarmMessage.h"
#include "notify/AlarmPipelines.h"
#include "notify/PipelineRunner.h"

using namespace ostrel;
using namespace ostrel::core::notify;
using nlohmann::json;

namespace {

// The conditions of switch and expression nodes, one bit of the input's first byte each in turn.
struct Conditions {
    std::uint8_t bits = 0;
    int next = 0;
};

bool condition(const PipelineNode&, const void* context) {
    auto* c = static_cast<Conditions*>(const_cast<void*>(context));
    return (c->bits >> (c->next++ % 8)) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 16 * 1024) return -1;
    // Input: a byte of conditions, then the project document.
    Conditions conditions{data[0]};
    const json document = json::parse(data + 1, data + size, nullptr, false);
    if (document.is_discarded()) return 0;
    const AlarmPipelineSettings settings = parseAlarmPipelines(runnablePipelinesDocument(document));

    AlarmContext alarm;
    alarm.alarmId = "a1";
    alarm.tagPath = "[DEFAULT]Tank/Level";
    alarm.message = "High 'level' {alarm.message} \"x\"\n";
    alarm.value = "12.5";
    for (const auto& pipeline : settings.pipelines) {
        pipelineStartNode(pipeline);
        for (const auto& node : pipeline.nodes) {
            pipelineDelayMs(node);
            jumpTarget(node);
            for (const char* key : {"message", "expression", "url", "body"}) {
                const auto it = node.props.find(key);
                if (it == node.props.end() || !it->is_string()) continue;
                for (const auto mode : {PlaceholderMode::Plain, PlaceholderMode::Expression, PlaceholderMode::Json,
                                        PlaceholderMode::Url})
                    expandAlarmPlaceholders(it->get<std::string>(), alarm, mode);
            }
            if (node.kind == PipelineNodeType::Script) prepareScriptNode(node.props, alarm);
        }

        // A run goes on wake by wake until it ends; every step stays within its bounds.
        PipelineRun run = startPipelineRun(settings.pipelines, pipeline.id, alarm.alarmId);
        std::int64_t now = 0;
        for (int wake = 0; wake < 64 && !run.finished; ++wake) {
            const PipelineStep step = runAlarmPipeline(settings.pipelines, run, now, condition, &conditions);
            // The visit or jump past a limit stops the run.
            fuzz::require(step.run.visits <= kMaxPipelineVisits + 1, "a run past its visit limit");
            fuzz::require(step.run.jumpDepth <= kMaxPipelineJumps + 1, "a run past its jump limit");
            if (step.run.visits > kMaxPipelineVisits || step.run.jumpDepth > kMaxPipelineJumps)
                fuzz::require(step.run.finished, "a run past a limit goes on");
            fuzz::require(step.actions.size() <= static_cast<std::size_t>(kMaxPipelineVisits) + 1,
                          "more actions than visits");
            fuzz::require(step.run.finished || step.hasWake, "a run that neither ends nor wakes");
            if (step.hasWake) fuzz::require(step.nextWakeAt >= now, "a wake in the past");
            run = step.run;
            now = step.nextWakeAt;
        }
    }
    return 0;
}
