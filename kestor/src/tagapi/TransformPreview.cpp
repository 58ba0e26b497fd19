/*
 * Folds the per-step results of a transform run into one JSON reply, in which the last step
 * supplies the final value and a failure in any step clears the overall "ok".
 */
#include "tagapi/TransformPreview.h"

namespace ostrel::api {

Json::Value transformPreviewReply(const Json::Value& raw,
                                  const std::vector<core::TransformEvaluator::StepResult>& results) {
    Json::Value reply(Json::objectValue);
    Json::Value steps(Json::arrayValue);
    // Without any steps the raw value is also the final one and "ok" stays true.
    Json::Value finalValue = raw;
    bool failed = false;
    bool noValue = false;
    for (const auto& r : results) {
        Json::Value step(Json::objectValue);
        step["type"] = r.type;
        step["value"] = r.value;
        step["ok"] = r.ok;
        step["error"] = r.error;
        if (!r.code.empty()) step["code"] = r.code;
        steps.append(std::move(step));
        finalValue = r.value;
        if (!r.ok) failed = true;
        // A failed step already shows in "ok", so only a successful one with a null value raises
        // the warning.
        if ((r.type == "script" || r.type == "node") && r.ok && r.value.isNull()) noValue = true;
    }
    reply["raw"] = raw;
    reply["steps"] = std::move(steps);
    reply["final"] = std::move(finalValue);
    reply["ok"] = !failed;
    if (noValue)
        reply["warning"] = "Binding transform produced no value — a script must return a value and a node graph must "
                           "reach a Return node.";
    return reply;
}

}  // namespace ostrel::api
