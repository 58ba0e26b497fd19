#include "security/Capability.h"

#include <array>

namespace ostrel::security {

namespace {

constexpr std::array<std::string_view, 15> kNames = {
    "KestorConfig",  "UserManagement", "AuditLogAccess", "DesignerAccess", "DeviceStatusRead",
    "TagWrite",      "AdminTagWrite",  "HistoryRead",    "RuntimeAccess",  "ReportView",
    "ReportManage",  "SourceControl",  "AiAdmin",        "AiUse",          "AiApprove",
};

}  // namespace

std::string capabilityToString(Capability capability) {
    const auto n = static_cast<std::uint32_t>(capability);
    return n < kNames.size() ? std::string(kNames[n]) : std::string();
}

std::optional<Capability> capabilityFromString(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<Capability>(i);
    if (name == "GatewayConfig") return Capability::KestorConfig;
    return std::nullopt;
}

const std::vector<Capability>& allCapabilities() {
    static const std::vector<Capability> all = [] {
        std::vector<Capability> v;
        for (std::size_t i = 0; i < kNames.size(); ++i) v.push_back(static_cast<Capability>(i));
        return v;
    }();
    return all;
}

}  // namespace ostrel::security
