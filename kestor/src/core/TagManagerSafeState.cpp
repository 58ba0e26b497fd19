/*
 * Keeps the declared safe-state values by normalised path and writes a selection of them to the
 * tags on demand, and also passes history settings and persistence questions to the providers.
 * Both drive methods copy their selection under safeStateLock_ and release it before
 * applySafeState writes, because a write can run subscribers that call back into the manager and
 * the mutex is not recursive.
 */
#include <spdlog/spdlog.h>

#include "core/TagManager.h"
#include "platform/LogText.h"

namespace ostrel::core {
namespace {

// A prefix selects whole names: "[DEFAULT]Line1" selects "[DEFAULT]Line1" and
// "[DEFAULT]Line1/Valve", never "[DEFAULT]Line10/Valve".
bool selectedBy(std::string_view key, std::string_view prefix) {
    // Past this line the key is at least as long as the prefix. The prefix must not be empty,
    // since back() is called on it; driveOutputsToSafeState handles the empty one itself.
    if (!key.starts_with(prefix)) return false;
    // A prefix ending in ']' or '/' already stops at a name boundary, so "[DEFAULT]" selects
    // "[DEFAULT]Line1".
    if (key.size() == prefix.size() || prefix.back() == ']' || prefix.back() == '/') return true;
    return key[prefix.size()] == '/';
}

}  // namespace

void TagManager::setSafeStateValue(const std::string& fullPath, const TagSample& sample) {
    std::lock_guard l(safeStateLock_);
    // Normalising the key lets spellings that normalise alike share one entry; the latest sample
    // wins.
    safeStateValues_.insert_or_assign(normalizeTagPath(fullPath), sample);
}

void TagManager::clearSafeStateValues() {
    std::lock_guard l(safeStateLock_);
    safeStateValues_.clear();
}

void TagManager::replaceSafeStateValues(const std::map<std::string, TagSample>& samples) {
    // Built before the lock is taken and then moved in whole, so a drive sees either the old set
    // or the new one, and an exception while building leaves the old set in place.
    SafeStates next;
    for (const auto& [path, sample] : samples) next.insert_or_assign(normalizeTagPath(path), sample);
    std::lock_guard l(safeStateLock_);
    safeStateValues_ = std::move(next);
}

void TagManager::driveOutputsToSafeState(const std::string& prefix) {
    SafeStates selection;
    {
        std::lock_guard l(safeStateLock_);
        if (prefix.empty()) {
            selection = safeStateValues_;
        } else {
            std::string normalized = normalizeTagPath(prefix);
            for (const auto& [key, sample] : safeStateValues_)
                if (selectedBy(key, normalized)) selection.emplace(key, sample);
        }
    }
    // With localOnly false, these writes are not marked as coming from the device, so they may go
    // on to it.
    applySafeState(selection, prefix.empty() ? std::string() : " for '" + prefix + "'", false);
}

// Matches whole paths, not prefixes. Paths without a declared safe value are skipped, and a path
// given twice is selected once.
void TagManager::driveDeviceOutputsToSafeState(const std::vector<std::string>& fullPaths) {
    SafeStates selection;
    {
        std::lock_guard l(safeStateLock_);
        for (const auto& path : fullPaths)
            if (auto it = safeStateValues_.find(normalizeTagPath(path)); it != safeStateValues_.end())
                selection.insert(*it);
    }
    // The scope counts the paths passed in, not the matches: five paths with two declared values
    // log 2 output tags for 5 device tags.
    applySafeState(selection, " for " + std::to_string(fullPaths.size()) + " device tag(s)", true);
}

void TagManager::applySafeState(const SafeStates& selection, const std::string& scope, bool localOnly) {
    if (selection.empty()) return;
    spdlog::warn(
        "[TagManager] Driving {} output tag(s) to declared safe-state{} (FINDING-024/ADR-098). Ultimate fail-safe "
        "remains a PLC responsibility.",
        selection.size(), scope);
    for (const auto& [key, declared] : selection) {
        // Each tag has its own try, so one failed write does not keep the remaining outputs from
        // their safe state.
        try {
            auto parsed = parsePath(key);
            // The sample is stamped with the present time; the time in the declaration is not
            // used.
            writeTagParsed(key, parsed.provider, parsed.path, TagSample{declared.value, declared.quality, nowTicks()},
                           nullptr, localOnly);
        } catch (const std::exception& e) {
            spdlog::error("[TagManager] Safe-state write to '{}' failed: {}", platform::sanitizedForLog(key),
                          platform::sanitizedForLog(e.what()));
        }
    }
}

bool TagManager::setHistoryConnection(const std::string& fullPath, const std::string& connection) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        return provider && provider->setHistoryConnection(parsed.path, connection);
    } catch (const std::exception&) {
        return false;
    }
}

bool TagManager::setHistoryMaxInterval(const std::string& fullPath, std::int64_t seconds) {
    try {
        auto parsed = parsePath(fullPath);
        // Needs an InternalProvider, whereas setHistoryConnection works through the general
        // provider interface; without one the answer is false.
        auto internal = internalProvider(parsed.provider);
        return internal && internal->setHistoryMaxInterval(parsed.path, seconds);
    } catch (const std::exception&) {
        return false;
    }
}

void TagManager::whenPersisted(const std::string& fullPath, std::function<void(bool stored)> done) {
    std::optional<ParsedTagPath> parsed;
    try {
        parsed = parsePath(fullPath);
    } catch (const std::exception&) {
    }
    // Called outside the try, so an exception from this call is not mistaken for a bad path. A
    // path that does not parse has nothing to store, so done gets true at once.
    if (parsed) whenPersisted(*parsed, std::move(done));
    else if (done) done(true);
}

void TagManager::whenPersisted(const ParsedTagPath& path, std::function<void(bool stored)> done) {
    std::shared_ptr<InternalProvider> internal;
    try {
        internal = internalProvider(path.provider);
    } catch (const std::exception&) {
        internal = nullptr;
    }
    // Without an internal provider there is nothing to wait for, and done runs on the calling
    // thread before this returns.
    if (internal) internal->whenPersisted(path.path, std::move(done));
    else if (done) done(true);
}

// A failed lookup gives false, in line with whenPersisted, which does not wait in that case.
bool TagManager::persistsWrites(const ParsedTagPath& path) {
    try {
        const auto internal = internalProvider(path.provider);
        return internal && internal->isPersistent(path.path);
    } catch (const std::exception&) {
        return false;
    }
}

// Empty for a malformed path, a provider that is not internal or a failure inside it.
std::optional<HistorySnapshot> TagManager::historySnapshot(const std::string& fullPath) {
    try {
        auto parsed = parsePath(fullPath);
        auto internal = internalProvider(parsed.provider);
        return internal ? internal->historySnapshot(parsed.path) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ostrel::core
