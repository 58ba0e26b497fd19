#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "ai/AiSettings.h"

namespace ostrel::ai {

// Owns ostrel_ai.json: read once at construction, handed out as copies,
// changed only by a validated, atomic, owner-only save. A file that failed to
// load is never written over.
class AiSettingsStore {
public:
    explicit AiSettingsStore(std::filesystem::path path);
    AiSettingsStore(const AiSettingsStore&) = delete;
    AiSettingsStore& operator=(const AiSettingsStore&) = delete;

    AiSettings snapshot() const;
    std::string loadError() const;
    bool save(AiSettings settings, std::string* error);
    const std::filesystem::path& path() const { return path_; }

    // Held by an administrative change across its snapshot, edit and save, so
    // two overlapping changes cannot each save a copy without the other's edit.
    std::mutex& changeMutex() { return changeMutex_; }

private:
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::mutex changeMutex_;
    AiSettings current_;
    std::string loadError_;
};

}  // namespace ostrel::ai
