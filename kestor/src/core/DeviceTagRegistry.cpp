/*
 * Keeps each tag bound to at most one device, in two maps that mirror each other: tag path to
 * device, and device to its list of bindings. Changes go through unbindLocked and bindLocked under
 * the exclusive lock, so readers holding the shared lock find both maps in step. Tag paths passed
 * in are normalised before they are looked up or stored. A change gathers the devices it touched
 * and calls notify once the lock is released. Listeners have their own mutex and receive just a
 * device name, so they ask the registry for the new bindings.
 */
#include "core/DeviceTagRegistry.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "core/TagPath.h"
#include "platform/LogText.h"

namespace ostrel::core {

namespace {

// Refusing an empty device also keeps "" free to mean "no binding" in the results of unbindLocked
// and deviceFor.
bool validBinding(const DeviceTagBinding& binding) {
    if (binding.tagPath.empty() || binding.device.empty()) {
        spdlog::warn("[DeviceTagRegistry] Ignoring binding with an empty tag path or device.");
        return false;
    }
    return true;
}

}  // namespace

std::string DeviceTagRegistry::normalizePath(const std::string& tagPath) { return normalizeTagPath(tagPath); }

std::string DeviceTagRegistry::unbindLocked(const std::string& path) {
    auto it = tagToDevice_.find(path);
    if (it == tagToDevice_.end()) return {};
    // Taken out before the erase destroys the entry, since the name is still needed to find the
    // list and to return.
    std::string device = std::move(it->second);
    tagToDevice_.erase(it);
    auto list = deviceBindings_.find(device);
    if (list != deviceBindings_.end()) {
        std::erase_if(list->second, [&](const DeviceTagBinding& b) { return b.tagPath == path; });
        // A device whose last tag left keeps no empty list behind.
        if (list->second.empty()) deviceBindings_.erase(list);
    }
    return device;
}

std::string DeviceTagRegistry::bindLocked(DeviceTagBinding binding) {
    // The old binding goes first, even on the same device, or the list would hold the tag twice:
    // moving a tag from address 1 to address 2 must leave just address 2.
    std::string previous = unbindLocked(binding.tagPath);
    tagToDevice_[binding.tagPath] = binding.device;
    auto& list = deviceBindings_[binding.device];
    list.push_back(std::move(binding));
    return previous;
}

void DeviceTagRegistry::bind(DeviceTagBinding binding) {
    if (!validBinding(binding)) return;
    binding.tagPath = normalizePath(binding.tagPath);
    // Copied here because binding is moved away before the notification needs the name.
    const std::string device = binding.device;
    std::string previous;
    {
        std::unique_lock lock(lock_);
        previous = bindLocked(std::move(binding));
    }
    std::vector<std::string> affected;
    // A tag moved from A to B reports A, then B; a new address on the same device reports that
    // device once.
    if (!previous.empty() && previous != device) affected.push_back(previous);
    affected.push_back(device);
    notify(affected);
}

void DeviceTagRegistry::rebind(const std::vector<DeviceTagBinding>& bindings) {
    // The set merges repeats: moving ten tags from A to B notifies A once and B once.
    std::set<std::string> affected;
    {
        // One lock spans the whole batch, so no reader sees it half applied. If a tag occurs
        // twice, its last binding wins and the device of the earlier one is still notified.
        std::unique_lock lock(lock_);
        for (auto binding : bindings) {
            if (!validBinding(binding)) continue;
            binding.tagPath = normalizePath(binding.tagPath);
            affected.insert(binding.device);
            auto previous = bindLocked(std::move(binding));
            if (!previous.empty()) affected.insert(std::move(previous));
        }
    }
    notify({affected.begin(), affected.end()});
}

bool DeviceTagRegistry::unbind(const std::string& tagPath) {
    std::string device;
    {
        std::unique_lock lock(lock_);
        device = unbindLocked(normalizePath(tagPath));
    }
    // An unbound tag changes nothing, so no listener is called.
    if (device.empty()) return false;
    notify({device});
    return true;
}

void DeviceTagRegistry::unbindAll(const std::vector<std::string>& tagPaths) {
    std::set<std::string> affected;
    {
        std::unique_lock lock(lock_);
        for (const auto& path : tagPaths) {
            auto device = unbindLocked(normalizePath(path));
            if (!device.empty()) affected.insert(std::move(device));
        }
    }
    notify({affected.begin(), affected.end()});
}

void DeviceTagRegistry::unbindExactly(const std::vector<DeviceTagBinding>& bindings) {
    std::set<std::string> affected;
    {
        std::unique_lock lock(lock_);
        for (const auto& binding : bindings) {
            const auto path = normalizePath(binding.tagPath);
            auto bound = tagToDevice_.find(path);
            if (bound == tagToDevice_.end() || bound->second != binding.device) continue;
            auto list = deviceBindings_.find(binding.device);
            if (list == deviceBindings_.end()) continue;
            // The tag map holds no address, so the address has to be compared in the device's
            // list.
            const bool same = std::any_of(list->second.begin(), list->second.end(), [&](const DeviceTagBinding& b) {
                return b.tagPath == path && b.address == binding.address;
            });
            if (same) affected.insert(unbindLocked(path));
        }
    }
    notify({affected.begin(), affected.end()});
}

std::vector<DeviceTagBinding> DeviceTagRegistry::allBindings() const {
    std::shared_lock lock(lock_);
    std::vector<DeviceTagBinding> all;
    // Each bound tag has one binding, so the number of tags is the exact size of the result.
    all.reserve(tagToDevice_.size());
    for (const auto& [_, list] : deviceBindings_) all.insert(all.end(), list.begin(), list.end());
    return all;
}

std::vector<DeviceTagBinding> DeviceTagRegistry::bindingsOf(
    const std::function<bool(const std::string& tagPath)>& wanted) const {
    // The predicate runs while this lock is held, so it must not call methods that take it, such
    // as bind or unbind.
    std::shared_lock lock(lock_);
    std::vector<DeviceTagBinding> found;
    for (const auto& [_, list] : deviceBindings_)
        for (const auto& binding : list)
            if (wanted(binding.tagPath)) found.push_back(binding);
    return found;
}

std::vector<DeviceTagBinding> DeviceTagRegistry::bindingsForDevice(const std::string& device) const {
    std::shared_lock lock(lock_);
    auto it = deviceBindings_.find(device);
    return it == deviceBindings_.end() ? std::vector<DeviceTagBinding>{} : it->second;
}

std::string DeviceTagRegistry::deviceFor(const std::string& tagPath) const {
    const auto path = normalizePath(tagPath);
    std::shared_lock lock(lock_);
    auto it = tagToDevice_.find(path);
    return it == tagToDevice_.end() ? std::string{} : it->second;
}

std::int64_t DeviceTagRegistry::addListener(Listener listener) {
    std::lock_guard lock(listenerLock_);
    // Ids count up and are not reused, so removing an old id again cannot hit a newer listener.
    const auto id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void DeviceTagRegistry::removeListener(std::int64_t id) {
    std::lock_guard lock(listenerLock_);
    listeners_.erase(id);
}

void DeviceTagRegistry::notify(const std::vector<std::string>& devices) {
    if (devices.empty()) return;
    // Calling copies with the mutex released lets a listener add or remove listeners without
    // deadlocking on it.
    std::vector<Listener> copies;
    {
        std::lock_guard lock(listenerLock_);
        copies.reserve(listeners_.size());
        for (const auto& [_, listener] : listeners_) copies.push_back(listener);
    }
    for (const auto& device : devices) {
        for (const auto& listener : copies) {
            // Caught per call, so the remaining listeners and devices still get their turn.
            try {
                listener(device);
            } catch (const std::exception& e) {
                spdlog::error("[DeviceTagRegistry] Binding-change subscriber threw for device '{}': {}",
                              platform::sanitizedForLog(device), platform::sanitizedForLog(e.what()));
            } catch (...) {
                // Nothing of a subscriber's failure reaches the one who changed the bindings.
                spdlog::error("[DeviceTagRegistry] Binding-change subscriber threw for device '{}'.",
                              platform::sanitizedForLog(device));
            }
        }
    }
}

}  // namespace ostrel::core
