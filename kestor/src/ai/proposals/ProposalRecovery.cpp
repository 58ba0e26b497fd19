// Applies a stop of the gateway cut short: each proposal left applying is
// brought to what its files, its commit or its tag write show, recorded and
// audited, before the first decision of this run.
#include <filesystem>
#include <mutex>
#include <system_error>

#include <spdlog/spdlog.h>

#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalStore.h"
#include "ai/proposals/ProposalValues.h"
#include "core/TagConfigDocument.h"
#include "source_control/ProjectRepository.h"
#include "source_control/WorkingCopyGuard.h"

namespace ostrel::ai {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kWriteUnknown =
    "The gateway stopped while this write was being applied; whether it reached the tag is not known. Check the tag "
    "before proposing it again.";
constexpr const char* kChangeUndone =
    "The gateway stopped while this change was being applied; it was undone, so nothing was changed.";
constexpr const char* kChangeNotUndone =
    "The gateway stopped while this change was being applied, and it could not be undone. Its files hold the change, "
    "not committed; restore them by hand.";

json applyProgress(const ChangeProposal& p) {
    const auto it = p.result.find("applying");
    return it != p.result.end() && it->is_object() ? *it : json::object();
}

std::string progressText(const json& progress, const char* member) {
    const auto it = progress.find(member);
    return it != progress.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The commit that applied the proposal, found by its trailer among the target's recent commits.
std::string proposalCommit(source_control::ProjectRepository& repository, const ChangeProposal& p) {
    const auto history = repository.log(50, 0, p.target);
    if (!history) return {};
    const std::string trailer = "\nOndira-Proposal: " + std::to_string(p.id) + "\n";
    for (const auto& c : *history)
        if (c.message.find(trailer) != std::string::npos || (c.message + "\n").find(trailer) != std::string::npos)
            return c.id;
    return {};
}

// Whether the cut-short apply's save reached the files: a new file is there, an edit's file no longer
// holds the text it was checked against. The work not yet committed in a file never written is
// someone's, not the apply's, and stays.
bool applyWrote(const ChangeProposal& p, const std::string& root) {
    if (p.baseHash.empty()) {
        std::error_code ec;
        return fs::symlink_status(fs::path(root) / p.target, ec).type() != fs::file_type::not_found;
    }
    const auto file = readProjectFile(root, p.target);
    return !file.read || hashText(file.bytes) != p.baseHash;
}

// Puts `paths` back to their last commit in one working-copy change; the apply's own change is
// what is discarded. The caller holds the configuration write lock.
bool undoApply(source_control::ProjectRepository& repository, const std::string& configPath, const std::string& root,
               const std::vector<std::string>& paths, std::string& failure) {
    source_control::WorkingCopyChangeSet change;
    for (const auto& path : paths) {
        auto version = repository.fileVersionAt("HEAD", path);
        if (!version) {
            failure = "'" + path + "': " + version.error().message;
            return false;
        }
        const auto now = readProjectFile(root, path);
        const bool same = version->content ? now.read && now.bytes == *version->content : !now.exists;
        if (!same) change.writes.push_back(std::move(*version));
    }
    if (change.writes.empty()) return true;
    change.stampRevisions = true;
    change.sourceRefs = {"HEAD"};
    const auto undone = source_control::applyWorkingCopyChange(repository, configPath, change, false);
    if (undone.response.status == 200) return true;
    failure = undone.response.body.is_object() ? undone.response.body.value("error", "") : "";
    return false;
}

}  // namespace

std::int64_t ProposalService::reconcileInterruptedApplies() {
    std::int64_t settled = 0;
    const auto services = servicesSnapshot();
    for (auto& p : store_.listApplying()) {
        try {
            if (p.kind == ProposalKind::ResourceChange) reconcileResource(p, services);
            else reconcileTagWrite(p);
            ++settled;
        } catch (const std::exception& e) {
            spdlog::error("[Ondira] Proposal #{} could not be settled after the stop: {}", p.id,
                          auditText(e.what(), 300));
        }
    }
    if (settled > 0) spdlog::warn("[Ondira] Settled {} proposal(s) whose apply a stop of the gateway cut short.", settled);
    return settled;
}

void ProposalService::reconcileTagWrite(ChangeProposal& p) {
    const json progress = applyProgress(p);
    const Actor approver{p.approver, p.approverRole, ""};
    if (progressText(progress, "stage") == "written" && progress.contains("outcome") && progress["outcome"].is_object()) {
        json result = progress["outcome"];
        result["settledAtStart"] = true;
        if (!recordDecision(p, ProposalState::Approved, approver, "", result, ProposalState::Applying))
            throw std::runtime_error("the decision could not be stored");
        return;
    }
    if (!recordDecision(p, ProposalState::Failed, approver, kWriteUnknown, json{{"settledAtStart", true}},
                        ProposalState::Applying))
        throw std::runtime_error("the decision could not be stored");
}

void ProposalService::reconcileResource(ChangeProposal& p, const ProposalServices& services) {
    if (!services.repository || services.configPath.empty())
        throw std::runtime_error("source control is not available");
    auto& repository = *services.repository;
    const json progress = applyProgress(p);
    const std::string stage = progressText(progress, "stage");
    std::vector<std::string> paths;
    if (const auto it = progress.find("paths"); it != progress.end() && it->is_array())
        for (const auto& path : *it)
            if (path.is_string()) paths.push_back(path.get<std::string>());
    if (paths.empty()) paths.push_back(p.target);
    const Actor approver{p.approver, p.approverRole, ""};
    json written = progress.contains("outcome") && progress["outcome"].is_object() ? progress["outcome"] : json::object();

    std::unique_lock lock(core::configWriteMutex());
    std::string commit = proposalCommit(repository, p);
    std::string commitError;
    if (commit.empty() && stage == "written") {
        // Written whole but not committed: the commit the apply would have made.
        auto committed = repository.commitPaths(paths, proposalCommitMessage(p, p.approver), {p.approver, ""});
        if (committed) commit = *committed;
        else commitError = committed.error().message.empty() ? "The commit failed." : committed.error().message;
    }
    if (!commit.empty() || stage == "written") {
        lock.unlock();
        json result = {{"commit", commit},
                       {"files", written.value("files", json::array())},
                       {"normalised", written.value("normalised", json::array())},
                       {"settledAtStart", true}};
        if (!commitError.empty()) result["commitError"] = commitError;
        auto approved = recordDecision(p, ProposalState::Approved, approver, "", result, ProposalState::Applying);
        if (!approved) throw std::runtime_error("the decision could not be stored");
        auditProposal(approver.user, approver.role, "AI_PROPOSAL_APPLIED", *approved, "success", "",
                      (commit.empty() ? std::string("uncommitted") : "commit=" + commit) + " settledAtStart=yes");
        return;
    }
    // Not written, or written whole: the project files are saved as one transaction, so the
    // tree holds all of the apply's files or none of them, and the target tells which.
    const std::string root = projectRootOf(services.configPath);
    const char* reason = kChangeUndone;
    if (applyWrote(p, root)) {
        // Undone as one change: a new file and the manifest that lists it only make a valid
        // project together, before and after.
        std::string failure;
        if (!undoApply(repository, services.configPath, root, paths, failure)) {
            spdlog::error("[Ondira] Proposal #{}: its files could not be put back to their last commit ({}); restore "
                          "them by hand.",
                          p.id, auditText(failure, 300));
            reason = kChangeNotUndone;
        }
    }
    lock.unlock();
    if (!recordDecision(p, ProposalState::Failed, approver, reason, json{{"settledAtStart", true}},
                        ProposalState::Applying))
        throw std::runtime_error("the decision could not be stored");
}

}  // namespace ostrel::ai
