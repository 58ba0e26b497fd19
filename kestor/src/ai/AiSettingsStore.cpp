/*
 * Loads the settings file once, in the constructor, and then answers reads from the copy in
 * memory. A save passes validation, then the load-error check, then the file write, and replaces
 * the copy in memory last. The mutex guards that copy and the load error, so a reader gets the old
 * or the new settings whole.
 */
#include "ai/AiSettingsStore.h"

#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/LogText.h"

namespace ostrel::ai {

AiSettingsStore::AiSettingsStore(std::filesystem::path path) : path_(std::move(path)) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // No path or no file is not an error: the defaults stay and the load error stays empty, so a
    // first save can create the file.
    if (path_.empty() || !std::filesystem::exists(path_, ec)) return;
    std::string error;
    try {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = parseAiSettings(nlohmann::json::parse(text.str()));
        if (parsed.settings) {
            current_ = std::move(*parsed.settings);
            spdlog::info("[AiService] Loaded {} provider(s); default '{}'.", current_.providers.size(),
                         platform::sanitizedForLog(current_.defaultProviderId));
            return;
        }
        error = parsed.error;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Must not be empty here, because save() tells a failed load by this text alone.
    loadError_ = error.empty() ? "unreadable" : error;
    current_ = AiSettings{};
    spdlog::error("[AiService] {} could not be loaded ({}). Ondira stays not configured until it is fixed; the file "
                  "is left untouched.",
                  path_.string(), platform::sanitizedForLog(loadError_));
}

AiSettings AiSettingsStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::string AiSettingsStore::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

bool AiSettingsStore::save(AiSettings settings, std::string* error) {
    if (auto problem = validateAiSettings(settings)) {
        if (error) *error = *problem;
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!loadError_.empty()) {
        if (error)
            *error = "The Ondira settings file failed to load (" + loadError_ +
                     ") and will not be written over. Fix or remove it first.";
        return false;
    }
    if (!path_.empty()) {
        try {
            // Invalid UTF-8 in a string becomes replacement characters instead of making dump()
            // throw.
            const std::string text =
                settingsToJson(settings).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            platform::writeFileAtomic(path_, text, true);
        } catch (const std::exception& e) {
            spdlog::error("[AiService] Could not write {}: {}", path_.string(), platform::sanitizedForLog(e.what()));
            if (error) *error = "The Ondira settings could not be saved.";
            return false;
        }
    }
    // Comes after the write, so a failed write leaves memory as it was. With an empty path this is
    // the whole save.
    current_ = std::move(settings);
    return true;
}

}  // namespace ostrel::ai
