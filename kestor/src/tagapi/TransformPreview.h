#pragma once
// The answer of a transform preview: every step's output and error, the final
// value, and a warning when a script or node step gave nothing.

#include <vector>

#include <json/value.h>

#include "expressions/TransformEvaluator.h"

namespace ostrel::api {

Json::Value transformPreviewReply(const Json::Value& raw,
                                  const std::vector<core::TransformEvaluator::StepResult>& results);

}  // namespace ostrel::api
