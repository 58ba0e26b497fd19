/*
 * Looks up which history connection the project file names for a tag and for its provider. forFile
 * shares one index per file; resolve takes the index's lock, lets refresh reload the file if its
 * stamp changed, then copies the answer out of the cached entries. refresh takes no lock itself
 * and must run under mutex_.
 */
#include "historian/HistoryConnectionIndex.h"

#include <map>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "core/HistorySettings.h"
#include "core/TagPath.h"

namespace ostrel::core {

namespace fs = std::filesystem;

namespace {

std::string jsonStringMember(const nlohmann::json& v, const char* name) {
    if (!v.is_object()) return {};
    const auto it = v.find(name);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Lets different spellings of one path share an index. The error_code overloads report failure
// without throwing, so the key falls back to the absolute path, then to the path as given.
fs::path indexKey(const fs::path& p) {
    std::error_code ec;
    auto key = fs::weakly_canonical(p, ec);
    if (!ec && !key.empty()) return key;
    key = fs::absolute(p, ec);
    if (!ec && !key.empty()) return key;
    return p;
}

}  // namespace

std::shared_ptr<HistoryConnectionIndex> HistoryConnectionIndex::forFile(const fs::path& projectFile) {
    static std::mutex registryMutex;
    static std::map<fs::path, std::shared_ptr<HistoryConnectionIndex>> indexes;
    std::lock_guard lock(registryMutex);
    // The static map keeps its own reference, so an index lives on after its callers release it.
    auto& slot = indexes[indexKey(projectFile)];
    if (!slot) slot = std::make_shared<HistoryConnectionIndex>(projectFile);
    return slot;
}

HistoryConnectionIndex::Stamp HistoryConnectionIndex::readStamp() const { return config::readConfigStamp(path_); }

void HistoryConnectionIndex::refresh() {
    // The stamp is taken before loading: a save that lands during the load leaves an older stamp
    // here, and the next call reloads.
    const Stamp now = readStamp();
    if (loaded_ && now == stamp_) return;
    const nlohmann::json doc = config::loadConfigDocument(path_);
    std::vector<ProviderEntry> providers;
    if (doc.is_object()) {
        const auto ps = doc.find("providers");
        if (ps != doc.end() && ps->is_array()) {
            for (const auto& p : *ps) {
                if (!p.is_object()) continue;
                ProviderEntry entry{jsonStringMember(p, "name"), jsonStringMember(p, "defaultHistoryConnection"), {}};
                const auto tags = p.find("tags");
                if (tags != p.end() && tags->is_array()) {
                    for (const auto& t : *tags) {
                        if (!t.is_object()) continue;
                        // If a path is listed twice, the first entry is kept.
                        entry.tags.try_emplace(jsonStringMember(t, "path"),
                                               TagEntry{readHistoryEnabled(t), jsonStringMember(t, "historyConnection")});
                    }
                }
                providers.push_back(std::move(entry));
            }
        }
    }
    // Members change only after the load has succeeded, so a load error leaves the old entries and
    // stamp, and the next call tries again.
    configuredConnections_ = historianConnectionNames(doc);
    providers_ = std::move(providers);
    stamp_ = now;
    loaded_ = true;
}

HistoryConnectionLookup HistoryConnectionIndex::resolve(const std::string& provider, const std::string& tagPath) {
    std::lock_guard lock(mutex_);
    refresh();
    HistoryConnectionLookup out;
    out.configuredConnections = configuredConnections_;
    for (const auto& p : providers_) {
        // Provider names ignore ASCII case but tag paths must match exactly. Only the first
        // matching provider is used, and an unlisted tag leaves tagHistoryEnabled unset, which
        // differs from false.
        if (!equalsIgnoringCaseAscii(p.name, provider)) continue;
        out.providerDefaultConnection = p.defaultHistoryConnection;
        if (const auto it = p.tags.find(tagPath); it != p.tags.end()) {
            out.tagHistoryEnabled = it->second.historyEnabled;
            out.tagHistoryConnection = it->second.historyConnection;
        }
        break;
    }
    return out;
}

}  // namespace ostrel::core
