/*
 * Builds the JSON objects of the source-control replies and parses unsigned numbers from query
 * text. Commit and status replies both form their file lists through fileChangesJson, so a change
 * to that entry's shape reaches both, while patches have a builder of their own.
 */
#include "server/git/GitReplies.h"

namespace ostrel::api {

using namespace source_control;

nlohmann::json fileChangesJson(const std::vector<FileChange>& changes) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : changes) {
        nlohmann::json item = {{"path", c.path}, {"change", changeKindName(c.change)}};
        // The key is left out, not sent empty, when there is no old path; filePatchesJson does the
        // same.
        if (!c.oldPath.empty()) item["oldPath"] = c.oldPath;
        out.push_back(std::move(item));
    }
    return out;
}

nlohmann::json filePatchesJson(const std::vector<FilePatch>& patches) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : patches) {
        nlohmann::json item = {
            {"path", p.path}, {"change", changeKindName(p.change)}, {"binary", p.binary}, {"patch", p.patch}};
        if (!p.oldPath.empty()) item["oldPath"] = p.oldPath;
        if (!p.withheld.empty()) item["withheld"] = p.withheld;
        out.push_back(std::move(item));
    }
    return out;
}

nlohmann::json commitInfoJson(const CommitInfo& c) {
    return {{"id", c.id},
            {"parents", c.parents},
            {"author", {{"name", c.authorName}, {"email", c.authorEmail}}},
            {"time", c.time},
            {"summary", c.summary},
            {"message", c.message},
            {"files", fileChangesJson(c.files)}};
}

// The trunk flag is derived from the name alone: it is true for exactly "main".
nlohmann::json branchInfoJson(const BranchInfo& b) {
    return {{"name", b.name}, {"head", b.head}, {"current", b.current}, {"merged", b.merged},
            {"trunk", b.name == "main"}};
}

nlohmann::json repositoryStatusJson(const RepositoryStatus& s) {
    return {{"branch", s.branch},
            {"head", s.head},
            {"uncommitted", fileChangesJson(s.uncommitted)},
            {"outOfBand", fileChangesJson(s.outOfBand)}};
}

std::optional<std::uint64_t> readUnsignedText(std::string_view text, std::uint64_t fallback) {
    if (text.empty()) return fallback;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps. With value 1844674407370955161 the digit
        // 5 passes and gives UINT64_MAX; the digit 6 lowers the bound to 1844674407370955160 and
        // is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace ostrel::api
