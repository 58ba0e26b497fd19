#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {
class TagGroupManager;
}

namespace ostrel::app {

// Gives every configured tag that is recorded in history or carries alarm
// limits an implicit lease, so its group scans it without a subscriber. One
// lease per tag entry. Returns the number of providers visited; a non-text
// name, path or history connection throws the JSON library's type error.
std::uint64_t collectImplicitLeases(const nlohmann::json& document, core::TagGroupManager& groups,
                                    const std::function<bool(const std::string&)>& hasAlarmConfig);

}  // namespace ostrel::app
