/*
 * Walks the tag entries of each configured provider and takes an implicit lease for those with
 * history or alarm limits. A provider without a tag array is passed over, as are entries that are
 * no object or have no path.
 */
#include "app/ImplicitLeases.h"

#include <nlohmann/json.hpp>

#include "core/TagGroupManager.h"
#include "core/TagPath.h"
#include "loader/ProviderEntries.h"

namespace ostrel::app {

std::uint64_t collectImplicitLeases(const nlohmann::json& document, core::TagGroupManager& groups,
                                    const std::function<bool(const std::string&)>& hasAlarmConfig) {
    return loader::forEachProvider(document, [&](const loader::ConfiguredProvider& provider) {
        auto tags = provider.config.find("tags");
        if (tags == provider.config.end() || !tags->is_array()) return;
        for (const auto& tag : *tags) {
            if (!tag.is_object()) continue;
            const std::string path = tag.value("path", std::string());
            if (path.empty()) continue;
            const std::string fullPath = core::buildTagPath(provider.normalizedName, path);
            std::string history = tag.value("historyConnection", std::string());
            // The tag's own connection wins over the provider's default. An empty hasAlarmConfig
            // is allowed and leaves history as the sole reason for a lease.
            if (history.empty()) history = provider.defaultHistoryConnection;
            if (!history.empty() || (hasAlarmConfig && hasAlarmConfig(fullPath))) groups.acquireImplicitLease(fullPath);
        }
    });
}

}  // namespace ostrel::app
