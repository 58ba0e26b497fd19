/*
 * Walks the provider entries of a project document and supplies what is derived from them or
 * written for a new project: normalised names, memory store paths and default content.
 * forEachProvider() passes both places where entries can stand to visitList(), which fills in
 * defaults and calls back synchronously. Checking that names are unique is left to the caller.
 */
#include "loader/ProviderEntries.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/TagPath.h"

namespace ostrel::loader {

namespace {

void visitList(const nlohmann::json& list, const std::function<void(const ConfiguredProvider&)>& callback,
               uint64_t& count) {
    if (!list.is_array()) return;
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        const std::string name = entry.value("name", std::string("DEFAULT"));
        const std::string history = entry.value("defaultHistoryConnection", std::string());
        // provider.config refers into the document rather than copying it, so a callback must not
        // keep it past the document's life.
        ConfiguredProvider provider{entry, name, core::toUpperAscii(name), history};
        ++count;
        callback(provider);
    }
}

}  // namespace

uint64_t forEachProvider(const nlohmann::json& document,
                         const std::function<void(const ConfiguredProvider&)>& callback) {
    uint64_t count = 0;
    if (!document.is_object()) return 0;
    if (auto it = document.find("providers"); it != document.end()) visitList(*it, callback, count);
    if (auto projects = document.find("projects"); projects != document.end() && projects->is_array()) {
        for (const auto& project : *projects) {
            if (!project.is_object()) continue;
            if (auto it = project.find("providers"); it != project.end()) visitList(*it, callback, count);
        }
    }
    return count;
}

std::string memoryStorePath(const std::string& projectFile, const std::string& providerName) {
    const std::string upper = core::toUpperAscii(providerName);
    const std::filesystem::path folder = std::filesystem::path(projectFile).parent_path();
    // DEFAULT has a file without a suffix; 'line1' beside /data/project.json gives
    // /data/ostrel_memory_LINE1.db. Because the path uses the upper-cased name, changing just the
    // case of a name keeps its store.
    if (upper == "DEFAULT") return (folder / "ostrel_memory.db").string();
    if (!core::isValidProviderName(upper))
        throw std::runtime_error("ConfigLoader: provider '" + providerName +
                                 "' has an invalid name for memory-tag persistence — only A-Z, 0-9, '_' and '-' are "
                                 "allowed.");
    return (folder / ("ostrel_memory_" + upper + ".db")).string();
}

nlohmann::json seedStarterTagGroups() {
    return nlohmann::json::array({
        {{"name", "default-fast"}, {"mode", "direct"}, {"rateMs", 250}},
        {{"name", "default-slow"}, {"mode", "direct"}, {"rateMs", 5000}},
        {{"name", "default-historical"}, {"mode", "direct"}, {"rateMs", 10000}},
    });
}

nlohmann::json defaultConfigDocument() {
    nlohmann::json doc = nlohmann::json::object();
    doc["deviceConnections"] = nlohmann::json::array();
    doc["historian"] = {
        {"bufferPath", "ostrel_history_buffer.db"},
        {"connections", nlohmann::json::array({{{"backend", "sqlite"}, {"dbPath", "ostrel_history.db"}, {"name", "default"}}})},
        {"flushIntervalMs", 1000},
        {"retentionDays", 90},
    };
    doc["kestor"] = {{"httpsPort", 8443}, {"originCheck", "enforce"}, {"port", 8080}};
    // 'Default' normalises to DEFAULT, so loadProviders() treats this entry as the provider that
    // load() has already created and opens no second store.
    doc["providers"] = nlohmann::json::array(
        {{{"defaultHistoryConnection", ""}, {"name", "Default"}, {"tags", nlohmann::json::array()}, {"type", "internal"}}});
    doc["schemaVersion"] = 5;
    doc["scripts"] = nlohmann::json::array();
    // With this key present, readDocument() does not seed and save a second time.
    doc["tagGroups"] = seedStarterTagGroups();
    return doc;
}

}  // namespace ostrel::loader
