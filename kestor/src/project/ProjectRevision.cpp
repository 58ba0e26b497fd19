#include "project/ProjectRevision.h"

#include <chrono>
#include <cstdint>
#include <format>
#include <sstream>

#include <nlohmann/json.hpp>

namespace ostrel::project {

namespace {

std::optional<std::string> revisionOf(const nlohmann::json& project) {
    if (!project.is_object()) return std::nullopt;
    const auto it = project.find("updatedAt");
    if (it == project.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool hasProjectContent(const nlohmann::json& body) {
    if (!body.is_object()) return false;
    const auto screens = body.find("screens");
    return screens != body.end() && screens->is_array();
}

std::optional<std::string> baseRevision(const nlohmann::json& body) {
    return revisionOf(body);
}

std::string currentRevision(const nlohmann::json& project) {
    if (auto stored = revisionOf(project)) return *stored;
    // FNV-1a of the stored form: the same on every run and build, so a copy read before a
    // restart still matches. Not a time, so it never equals a stamped revision.
    // The stylesheet has its own route, which stamps nothing, and a save keeps the stored one: its
    // change is no other save.
    nlohmann::json content = project;
    if (content.is_object()) content.erase("stylesheet");
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : content.dump()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::format("unstamped-{:016x}", hash);
}

std::optional<std::string> staleAgainst(const nlohmann::json& stored, const std::optional<std::string>& base) {
    if (!base) return std::nullopt;
    if (currentRevision(stored) == *base) return std::nullopt;
    return revisionOf(stored).value_or(std::string());
}

std::string nextRevision(const std::optional<std::string>& previous) {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    std::string text = std::format("{:%FT%T}Z", now);
    // A revision never goes back, or it could come out equal to one a designer still holds and
    // let that designer's save through over the saves since: a save within the millisecond after
    // the last, or after the clock was set back, comes one millisecond after the last revision.
    if (previous && text <= *previous) {
        sys_time<milliseconds> last;
        std::istringstream in(*previous);
        in >> parse("%FT%TZ", last);
        if (in && in.peek() == std::char_traits<char>::eof() && std::format("{:%FT%T}Z", last) == *previous)
            text = std::format("{:%FT%T}Z", last + milliseconds(1));
        else if (text == *previous)
            text = std::format("{:%FT%T}Z", now + milliseconds(1));
    }
    return text;
}

std::string stampRevision(nlohmann::json& project) {
    std::string revision = nextRevision(revisionOf(project));
    project["updatedAt"] = revision;
    return revision;
}

std::vector<std::pair<std::string, std::string>> stampChangedProjects(nlohmann::json& document,
                                                                      const nlohmann::json& before) {
    std::vector<std::pair<std::string, std::string>> stamped;
    const auto projects = document.is_object() ? document.find("projects") : document.end();
    const auto previous = before.is_object() ? before.find("projects") : before.end();
    if (projects == document.end() || !projects->is_array() || previous == before.end() || !previous->is_array())
        return stamped;
    for (auto& project : *projects) {
        if (!project.is_object()) continue;
        const auto name = project.find("name");
        if (name == project.end() || !name->is_string()) continue;
        const nlohmann::json* old = nullptr;
        for (const auto& p : *previous)
            if (p.is_object() && p.value("name", nlohmann::json()) == *name) {
                old = &p;
                break;
            }
        if (!old || *old == project || revisionOf(*old) != revisionOf(project)) continue;
        stamped.emplace_back(name->get<std::string>(), stampRevision(project));
    }
    return stamped;
}

}  // namespace ostrel::project
