/*
 * Walks an alarm pipeline as a graph and returns what is to be done without doing it:
 * notifications, webhooks and the like come back as actions in a PipelineStep. startPipelineRun
 * places a run at a start node, and a call to runAlarmPipeline follows the branches that are due
 * and hands back an updated copy of the run. Branches held by a delay stay in its frontier, along
 * with the earliest wake time. The caller has to pass the returned run to the next call, as no
 * state is held here in between.
 */
#include "notify/PipelineRunner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/IExpressionEngine.h"
#include "notify/AlarmMessage.h"
#include "platform/LogText.h"

namespace ostrel::core::notify {

using nlohmann::json;

// An unknown pipeline or one without a start node gives a run that is already finished, so
// runAlarmPipeline returns at once with no actions.
PipelineRun startPipelineRun(const std::vector<AlarmPipeline>& pipelines, const std::string& pipelineId,
                             const std::string& alarmId) {
    PipelineRun run;
    run.alarmId = alarmId;
    const auto* pipeline = findPipeline(pipelines, pipelineId);
    const std::string start = pipeline ? pipelineStartNode(*pipeline) : std::string();
    if (start.empty()) {
        run.finished = true;
        return run;
    }
    run.frontier.push_back({pipelineId, start, false, 0});
    return run;
}

// Actions collected earlier stay in the step, while waiting branches are dropped. The caller must
// return right after this, or the end of the walk would put the parked branches back.
void stopRun(PipelineStep& step, const std::string& message) {
    PipelineAction stop;
    stop.kind = PipelineActionKind::Stop;
    stop.props = nullptr;
    stop.message = message;
    step.actions.push_back(std::move(stop));
    step.run.frontier.clear();
    step.run.finished = true;
    step.hasWake = false;
}

PipelineStep runAlarmPipeline(const std::vector<AlarmPipeline>& pipelines, const PipelineRun& run, std::int64_t now,
                              const PipelineCondition& condition, const void* conditionContext) {
    PipelineStep step;
    step.run = run;
    if (run.finished) return step;
    // Counts read back from the file may be anything: a negative one would lift both bounds.
    step.run.visits = std::clamp(step.run.visits, 0, kMaxPipelineVisits);
    step.run.jumpDepth = std::clamp(step.run.jumpDepth, 0, kMaxPipelineJumps);
    std::vector<FrontierEntry> parked;
    std::vector<FrontierEntry> stack;
    // A waiting branch that is due, now equal to wakeAt included, goes on the stack with its flag
    // still set. The flag lets it pass its delay node below and not be parked again.
    for (const auto& e : run.frontier) (e.waiting && now < e.wakeAt ? parked : stack).push_back(e);
    step.run.frontier.clear();

    while (!stack.empty()) {
        FrontierEntry entry = std::move(stack.back());
        stack.pop_back();
        // The count is kept in the run across calls, so a cycle that contains a delay ends too. A
        // delay that parks counts twice, once when parked and once when woken.
        if (++step.run.visits > kMaxPipelineVisits) {
            stopRun(step, "pipeline run exceeded " + std::to_string(kMaxPipelineVisits) +
                              " node visits and was stopped");
            return step;
        }
        const auto* pipeline = findPipeline(pipelines, entry.pipelineId);
        const auto* node = pipeline ? findPipelineNode(*pipeline, entry.nodeId) : nullptr;
        // A saved run may name a pipeline or node that is no longer there; only that branch ends.
        if (!node) continue;
        switch (node->kind) {
            case PipelineNodeType::Delay:
                if (!entry.waiting) {
                    const std::int64_t delay = pipelineDelayMs(*node);
                    if (delay > 0) {
                        // Saturate rather than wrap for a clock near the end of the range.
                        const std::int64_t span = delay * kTicksPerMs;
                        // A delay of 5000 ms spans 50,000,000 ticks, which are added to now.
                        const std::int64_t wake =
                            now > std::numeric_limits<std::int64_t>::max() - span ? std::numeric_limits<std::int64_t>::max()
                                                                                 : now + span;
                        parked.push_back({entry.pipelineId, entry.nodeId, true, wake});
                        continue;
                    }
                }
                break;
            case PipelineNodeType::Notification:
            case PipelineNodeType::SetProperty:
            case PipelineNodeType::Webhook:
            case PipelineNodeType::Script:
            case PipelineNodeType::Log: {
                PipelineAction action;
                // The last branch stands for Log, so a node type added to the cases above needs
                // its own test here or it comes out as a Log action.
                action.kind = node->kind == PipelineNodeType::Notification  ? PipelineActionKind::Notification
                              : node->kind == PipelineNodeType::SetProperty ? PipelineActionKind::SetProperty
                              : node->kind == PipelineNodeType::Webhook     ? PipelineActionKind::Webhook
                              : node->kind == PipelineNodeType::Script      ? PipelineActionKind::Script
                                                                            : PipelineActionKind::Log;
                action.pipelineId = entry.pipelineId;
                action.nodeId = node->id;
                action.props = node->props;
                step.actions.push_back(std::move(action));
                break;
            }
            case PipelineNodeType::Jump: {
                const std::string target = jumpTarget(*node);
                const auto* to = target.empty() ? nullptr : findPipeline(pipelines, target);
                if (!to) continue;
                // The depth is not lowered again, so it counts the jumps of all branches in the
                // run and not only nested ones.
                if (++step.run.jumpDepth > kMaxPipelineJumps) {
                    stopRun(step, "pipeline run exceeded a jump depth of " + std::to_string(kMaxPipelineJumps) +
                                      " and was stopped (likely a jump cycle)");
                    return step;
                }
                const std::string start = pipelineStartNode(*to);
                // A jump does not return: the branch goes on in the target pipeline, and the
                // successors of the jump node are not followed.
                if (!start.empty()) stack.push_back({to->id, start, false, 0});
                continue;
            }
            case PipelineNodeType::End: continue;
            default: break;
        }
        std::string port;
        if (node->kind == PipelineNodeType::Switch || node->kind == PipelineNodeType::Expression)
            port = condition && condition(*node, conditionContext) ? "true" : "false";
        // The last one pushed is taken first, so with successors A and B the branch of B is
        // walked, up to its end or a delay, before A.
        for (const auto& next : pipelineSuccessors(*pipeline, node->id, port))
            stack.push_back({entry.pipelineId, next, false, 0});
    }
    step.run.frontier = std::move(parked);
    if (step.run.frontier.empty()) {
        step.run.finished = true;
    } else {
        step.hasWake = true;
        step.nextWakeAt = std::min_element(step.run.frontier.begin(), step.run.frontier.end(), [](auto& a, auto& b) {
                              return a.wakeAt < b.wakeAt;
                          })->wakeAt;
    }
    return step;
}

// The integer keys are tried in the order listed, and the first that holds an integer wins, even
// one of 0 or less, which means no delay. With "ms" 250 and "seconds" 5 the result is 250.
std::int64_t pipelineDelayMs(const PipelineNode& node) {
    const json& p = node.props;
    if (!p.is_object()) return 0;
    // Every key is held to the 31-day limit, so no delay can park a run for ever
    // or overflow the clock.
    const auto integerKey = [&](const char* key, std::int64_t scale) -> std::optional<std::int64_t> {
        const auto it = p.find(key);
        if (it == p.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned()) {
            // Compared with the limit divided by the scale before multiplying, so a huge number
            // cannot overflow.
            const auto v = it->get<std::uint64_t>();
            return v >= std::uint64_t(kMaxPipelineDelayMs / scale) ? kMaxPipelineDelayMs : std::int64_t(v) * scale;
        }
        const auto v = it->get<std::int64_t>();
        if (v <= 0) return 0;
        return v >= kMaxPipelineDelayMs / scale ? kMaxPipelineDelayMs : v * scale;
    };
    for (const auto& [key, scale] : {std::pair{"delayMs", 1}, {"ms", 1}, {"delaySec", 1000}, {"seconds", 1000}})
        if (auto v = integerKey(key, scale)) return *v;
    const auto it = p.find("duration");
    if (it != p.end() && it->is_number()) {
        const double seconds = it->get<double>();
        // Written this way round so that NaN gives no delay as well.
        if (!(seconds > 0)) return 0;
        // Fractions count to the millisecond: 1.5 gives 1500. The cap is 31 days in seconds and
        // comes first, so llround gets a value that fits.
        return static_cast<std::int64_t>(std::llround(std::min(seconds, 2678400.0) * 1000.0));
    }
    return 0;
}

// The first key that holds a string wins, so a number under "pipeline" is passed over for
// "target".
std::string jumpTarget(const PipelineNode& node) {
    if (!node.props.is_object()) return {};
    for (const char* key : {"pipeline", "target", "pipelineId"}) {
        const auto it = node.props.find(key);
        if (it != node.props.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// The context must point to a NodeConditionContext, since the cast is unchecked. What cannot be
// evaluated counts as false, so a run that uses this condition goes on through the "false" port.
bool evaluateNodeCondition(const PipelineNode& node, const void* context) {
    const auto* ctx = static_cast<const NodeConditionContext*>(context);
    if (!ctx || !ctx->engine || !ctx->alarm || !node.props.is_object()) return false;
    const auto it = node.props.find("expression");
    if (it == node.props.end() || !it->is_string()) return false;
    const std::string& text = it->get_ref<const std::string&>();
    if (trimWhitespace(text).empty()) return false;
    const std::string expanded = expandAlarmPlaceholders(text, *ctx->alarm, PlaceholderMode::Expression);
    std::optional<double> value;
    // An exception that got out would end runAlarmPipeline and lose the actions collected so far.
    try {
        value = ctx->engine->evaluateStandalone(expanded);
    } catch (const std::exception& e) {
        spdlog::warn("[AlarmNotification] Alarm '{}' node '{}': condition '{}' failed: {}",
                     api::sanitizedForLog(ctx->alarm->alarmId), api::sanitizedForLog(node.id),
                     api::sanitizedForLog(text), api::sanitizedForLog(e.what()));
        return false;
    } catch (...) {
        spdlog::warn("[AlarmNotification] Alarm '{}' node '{}': condition '{}' failed: unknown error",
                     api::sanitizedForLog(ctx->alarm->alarmId), api::sanitizedForLog(node.id),
                     api::sanitizedForLog(text));
        return false;
    }
    if (!value) {
        spdlog::warn("[AlarmNotification] Alarm '{}' node '{}': condition '{}' could not be evaluated; treated as false.",
                     api::sanitizedForLog(ctx->alarm->alarmId), api::sanitizedForLog(node.id),
                     api::sanitizedForLog(text));
        return false;
    }
    return *value != 0.0;
}

}  // namespace ostrel::core::notify
