/*
 * Calls the hook with the changed paths and ends every exception from it in a warning, whether or
 * not it derives from std::exception.
 */
#include "core/TagsChangedHook.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::core {

void announceChangedTags(const TagsChangedHook& hook, std::vector<std::string> paths, std::string_view source) {
    if (!hook || paths.empty()) return;
    // Counted before the move, after which `paths` can't be relied on for the warnings.
    const std::size_t count = paths.size();
    try {
        hook(std::move(paths));
    } catch (const std::exception& e) {
        spdlog::warn("[{}] Announcing {} changed tag(s) failed: {}", source, count, platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::warn("[{}] Announcing {} changed tag(s) failed.", source, count);
    }
}

}  // namespace ostrel::core
