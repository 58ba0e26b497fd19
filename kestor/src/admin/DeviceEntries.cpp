/*
 * Builds the JSON replies for the device list and for browsing a device: deviceListReply runs
 * deviceEntry on each status element, and that takes its type-checked members through copyOr.
 */
#include "admin/DeviceEntries.h"

#include "drivers/IDeviceConnection.h"

namespace ostrel::admin {

namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

template <class Check>
void copyOr(const Ordered& status, Ordered& out, const char* key, const Ordered& fallback, Check isType) {
    // A member of the wrong type counts as missing: "connected": "yes" comes out as false.
    const auto it = status.find(key);
    out[key] = (it != status.end() && isType(*it)) ? *it : fallback;
}

}  // namespace

Ordered deviceEntry(const Ordered& status) {
    Ordered out = Ordered::object();
    // Anything but an object gives the entry of an empty one, all defaults; the inner call gets an
    // object, so it goes no deeper.
    if (!status.is_object()) return deviceEntry(Ordered::object());
    const auto text = [](const Ordered& v) { return v.is_string(); };
    copyOr(status, out, "name", "", text);
    copyOr(status, out, "driver", "", text);
    copyOr(status, out, "endpoint", "", text);
    copyOr(status, out, "protocol", "tcp", text);
    copyOr(status, out, "connected", false, [](const Ordered& v) { return v.is_boolean(); });
    copyOr(status, out, "lastError", "", text);
    copyOr(status, out, "lastAttemptMs", 0, [](const Ordered& v) { return v.is_number_integer(); });
    // Copied without a type check or default, so they stay absent when the status lacks them.
    for (const char* key : {"pollDiagnostics", "pollStats"})
        if (auto it = status.find(key); it != status.end()) out[key] = *it;
    return out;
}

Ordered deviceListReply(const Ordered& statusArray) {
    // An element that is not an object still yields an entry, so the list is as long as the array.
    Ordered devices = Ordered::array();
    if (statusArray.is_array())
        for (const auto& s : statusArray) devices.push_back(deviceEntry(s));
    return {{"devices", std::move(devices)}};
}

json browseReply(const std::vector<drivers::DeviceNodeInfo>& nodes) {
    json out = json::array();
    for (const auto& n : nodes)
        out.push_back({{"name", n.name}, {"path", n.path}, {"dataType", n.dataType}, {"isFolder", n.isFolder}});
    return {{"nodes", std::move(out)}};
}

}  // namespace ostrel::admin
