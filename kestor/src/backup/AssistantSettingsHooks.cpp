#include "backup/AssistantSettingsHooks.h"

#include <mutex>

#include <nlohmann/json.hpp>

namespace ostrel::backup {

namespace {

std::mutex g_assistantHooksMutex;
AssistantSettingsHooks g_assistantHooks;

}  // namespace

void setAssistantSettingsHooks(AssistantSettingsHooks hooks) {
    std::lock_guard lock(g_assistantHooksMutex);
    g_assistantHooks = std::move(hooks);
}

AssistantSettingsHooks assistantSettingsHooks() {
    std::lock_guard lock(g_assistantHooksMutex);
    return g_assistantHooks;
}

}  // namespace ostrel::backup
