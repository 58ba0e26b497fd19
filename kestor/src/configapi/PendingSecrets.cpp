/*
 * Layers a map of recorded changes over the real store, so get and listNames answer as if the
 * changes were already made. commitWrites carries only the writes across and keeps each earlier
 * value in replaced_, from which undoWrites restores the store. Recorded removals are merely
 * listed, for the caller to carry out.
 */
#include "configapi/PendingSecrets.h"
#include "platform/LogText.h"

#include <set>

#include <spdlog/spdlog.h>

namespace ostrel::configapi {

std::optional<std::string> PendingSecrets::get(std::string_view name) const {
    // A recorded removal is found here too and gives nullopt, so the real store's value does not
    // show through.
    if (auto it = changes_.find(name); it != changes_.end()) return it->second;
    return real_ ? real_->get(name) : std::nullopt;
}

void PendingSecrets::put(std::string_view name, std::string_view value) {
    changes_[std::string(name)] = std::string(value);
}

void PendingSecrets::remove(std::string_view name) { changes_[std::string(name)] = std::nullopt; }

std::vector<std::string> PendingSecrets::listNames() const {
    std::set<std::string> names;
    if (real_)
        for (auto& n : real_->listNames()) names.insert(n);
    for (const auto& [name, value] : changes_) {
        if (value) names.insert(name);
        else names.erase(name);
    }
    return {names.begin(), names.end()};
}

void PendingSecrets::commitWrites() {
    if (!real_) return;
    try {
        for (const auto& [name, value] : changes_) {
            if (!value) continue;
            // Must be read before the put overwrites it; nullopt means the name was new, and
            // undoing then removes it.
            const auto before = real_->get(name);
            real_->put(name, *value);
            replaced_.emplace(name, before);
        }
    } catch (...) {
        undoWrites();
        throw;
    }
}

void PendingSecrets::undoWrites() noexcept {
    if (!real_) return;
    for (const auto& [name, before] : replaced_) {
        try {
            if (before) real_->put(name, *before);
            else real_->remove(name);
        } catch (const std::exception& e) {
            spdlog::error("[ConfigController] Could not put back secret '{}' after a failed save: {}",
                          platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
        }
    }
    // A second call then has nothing left to restore.
    replaced_.clear();
}

std::vector<std::string> PendingSecrets::removals() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : changes_)
        if (!value) out.push_back(name);
    return out;
}

}  // namespace ostrel::configapi
