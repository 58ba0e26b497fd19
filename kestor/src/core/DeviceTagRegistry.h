#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::core {

struct DeviceTagBinding {
    std::string tagPath;  // normalised "[PROVIDER]path"
    std::string device;
    std::string address;  // the device's own notation, kept as given
};

// Which tags take their values from which device connection. Listeners hear the name of
// every device whose bindings changed, after the binding lock is released.
class DeviceTagRegistry {
public:
    using Listener = std::function<void(const std::string& device)>;

    void bind(DeviceTagBinding binding);
    void rebind(const std::vector<DeviceTagBinding>& bindings);
    bool unbind(const std::string& tagPath);
    void unbindAll(const std::vector<std::string>& tagPaths);
    // Takes each binding away only while its tag is still bound to that device and address, so
    // a binding made since for a tag at the same path stays.
    void unbindExactly(const std::vector<DeviceTagBinding>& bindings);

    std::vector<DeviceTagBinding> allBindings() const;
    // The bindings whose tag path `wanted` takes, chosen under the lock without copying the rest.
    std::vector<DeviceTagBinding> bindingsOf(const std::function<bool(const std::string& tagPath)>& wanted) const;
    std::vector<DeviceTagBinding> bindingsForDevice(const std::string& device) const;
    std::string deviceFor(const std::string& tagPath) const;

    std::int64_t addListener(Listener listener);
    void removeListener(std::int64_t id);

    static std::string normalizePath(const std::string& tagPath);

private:
    // Both expect the exclusive lock; they return the tag's previous device ("" when none).
    std::string bindLocked(DeviceTagBinding binding);
    std::string unbindLocked(const std::string& normalizedPath);
    void notify(const std::vector<std::string>& devices);

    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, std::string> tagToDevice_;
    std::unordered_map<std::string, std::vector<DeviceTagBinding>> deviceBindings_;

    std::mutex listenerLock_;
    std::unordered_map<std::int64_t, Listener> listeners_;
    std::int64_t nextListenerId_ = 1;
};

}  // namespace ostrel::core
