#include "admin/DeviceEntries.h"

#include "drivers/IDeviceConnection.h"

namespace ostrel::admin {

namespace {

using nlohmann::json;

template <class Check>
void copyOr(const json& status, json& out, const char* key, const json& fallback, Check isType) {
    const auto it = status.find(key);
    out[key] = (it != status.end() && isType(*it)) ? *it : fallback;
}

}  // namespace

json deviceEntry(const json& status) {
    json out = json::object();
    if (!status.is_object()) return deviceEntry(json::object());
    const auto text = [](const json& v) { return v.is_string(); };
    copyOr(status, out, "name", "", text);
    copyOr(status, out, "driver", "", text);
    copyOr(status, out, "endpoint", "", text);
    copyOr(status, out, "protocol", "tcp", text);
    copyOr(status, out, "connected", false, [](const json& v) { return v.is_boolean(); });
    copyOr(status, out, "lastError", "", text);
    copyOr(status, out, "lastAttemptMs", 0, [](const json& v) { return v.is_number_integer(); });
    for (const char* key : {"pollDiagnostics", "pollStats"})
        if (auto it = status.find(key); it != status.end()) out[key] = *it;
    return out;
}

json deviceListReply(const json& statusArray) {
    json devices = json::array();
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
