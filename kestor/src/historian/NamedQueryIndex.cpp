/*
 * Answers named-query lookups from a parsed copy of the projects' queries, held per config file
 * and shared by callers that pass the same path. Both lookups of the index take its mutex, let
 * refresh reload the copy if the file's stamp has changed, and search before the lock is released.
 * The free function at the end does the project-scoped search on a document passed in, with no
 * cache or lock.
 */
#include "historian/NamedQueryIndex.h"

#include <map>

#include "config/ConfigDocument.h"

namespace ostrel::core {

namespace fs = std::filesystem;
using nlohmann::json;

std::shared_ptr<NamedQueryIndex> NamedQueryIndex::forConfigFile(const fs::path& path) {
    static std::mutex registryMutex;
    static std::map<fs::path, std::shared_ptr<NamedQueryIndex>> indexes;
    // Different spellings of one path should meet in one index, so the key is the canonical path,
    // else the absolute one, else the path as given.
    std::error_code ec;
    fs::path key = fs::weakly_canonical(path, ec);
    if (ec || key.empty()) key = fs::absolute(path, ec);
    if (ec || key.empty()) key = path;
    std::lock_guard lock(registryMutex);
    auto& slot = indexes[key];
    if (!slot) slot = std::make_shared<NamedQueryIndex>(path);
    return slot;
}

NamedQueryIndex::Stamp NamedQueryIndex::readStamp() const { return config::readConfigStamp(configPath_); }

void NamedQueryIndex::refresh() {
    // The stamp is taken before the load: a save in between leaves newer content under an older
    // stamp, which only costs another reload. The other order could keep old content under a new
    // stamp.
    const Stamp now = readStamp();
    if (stampValid_ && now == stamp_) return;
    const json doc = config::loadConfigDocument(configPath_);
    std::vector<ProjectQueries> projects;
    if (doc.is_object() && doc.contains("projects") && doc["projects"].is_array()) {
        for (const auto& p : doc["projects"]) {
            if (!p.is_object()) continue;
            ProjectQueries pq;
            pq.name = p.value("name", std::string());
            pq.requireAuth = p.value("requireAuth", false);
            if (const auto it = p.find("namedQueries"); it != p.end() && it->is_array())
                for (const auto& q : *it)
                    if (q.is_object()) pq.namedQueries.push_back(q);
            projects.push_back(std::move(pq));
        }
    }
    // Reached only when the whole document was read; a throw above leaves the former copy and
    // stamp, so the next lookup tries again.
    projects_ = std::move(projects);
    stamp_ = now;
    stampValid_ = true;
}

NamedQueryLookup NamedQueryIndex::find(const std::string& project, const std::string& query) {
    std::lock_guard lock(mutex_);
    refresh();
    NamedQueryLookup out;
    for (const auto& p : projects_) {
        if (p.name != project) continue;
        out.projectFound = true;
        out.requireAuth = p.requireAuth;
        for (const auto& q : p.namedQueries)
            if (q.value("name", std::string()) == query) {
                out.query = q;
                break;
            }
        // The first project of that name decides, even when it lacks the query.
        break;
    }
    return out;
}

std::optional<json> NamedQueryIndex::findByName(const std::string& query) {
    std::lock_guard lock(mutex_);
    refresh();
    for (const auto& p : projects_)
        for (const auto& q : p.namedQueries)
            if (q.value("name", std::string()) == query) return q;
    return std::nullopt;
}

std::optional<json> findProjectNamedQuery(const json& document, const std::string& project, const std::string& query,
                                          bool* projectFound) {
    if (projectFound) *projectFound = false;
    if (!document.is_object() || !document.contains("projects") || !document["projects"].is_array())
        return std::nullopt;
    for (const auto& p : document["projects"]) {
        // An element that is not an object throws here, whereas refresh skips it.
        if (p.value("name", std::string()) != project) continue;
        if (projectFound) *projectFound = true;
        if (!p.is_object() || !p.contains("namedQueries") || !p["namedQueries"].is_array()) return std::nullopt;
        for (const auto& q : p["namedQueries"])
            if (q.value("name", std::string()) == query) return q;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ostrel::core
