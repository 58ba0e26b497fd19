#pragma once
// Members of the configuration document that only callers with DesignerAccess
// (authoring material) or AiAdmin (agents) may change.

#include <nlohmann/json_fwd.hpp>

namespace ostrel::configapi {

// Puts back into `after` what the caller may not change, taken from `before`
// (removed where `before` lacks it). True when `after` changed.
bool carryProtectedKeys(nlohmann::json& after, const nlohmann::json& before, bool hasDesignerAccess,
                        bool hasAiAdmin);

}  // namespace ostrel::configapi
