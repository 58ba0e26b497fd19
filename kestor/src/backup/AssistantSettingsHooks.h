#pragma once
// The slot through which the assistant, when one is built, hands its settings
// to backups ("ondira") and takes them back on a restore. Empty until then.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::backup {

struct AssistantSettingsHooks {
    // The settings, or null when there is nothing to export.
    std::function<nlohmann::json()> exportSettings;
    // Applies exported settings; an error text, empty on success.
    std::function<std::string(const nlohmann::json&)> importSettings;
};

void setAssistantSettingsHooks(AssistantSettingsHooks hooks);
// A copy taken under the slot's mutex; call the copies after it is released.
AssistantSettingsHooks assistantSettingsHooks();

}  // namespace ostrel::backup
