#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::configapi {

// The first problem of a tag's "alarms" member as one sentence, or the empty
// text when it may be stored (null counts as no alarms). Never throws.
std::string validateAlarmLimits(const nlohmann::json& alarms);

}  // namespace ostrel::configapi
