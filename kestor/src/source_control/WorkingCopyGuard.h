#pragma once
// The one gate every source-control change of the working copy passes: it
// refuses changes to the gateway config file and to work not yet committed,
// answers dry runs, writes through the configuration save and applies the
// result to the running gateway.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "source_control/ProjectRepository.h"

namespace ostrel::source_control {

// An HTTP reply as the route will send it.
struct GuardReply {
    int status = 500;
    nlohmann::json body;
};

enum class WorkingCopyStatus : std::int32_t { Applied = 0, DryRun = 1, Refused = 2, Failed = 3 };

struct WorkingCopyOutcome {
    WorkingCopyStatus status = WorkingCopyStatus::Failed;
    GuardReply response;
    std::vector<std::string> paths;
    // Projects the change gave a new revision: name, revision.
    std::vector<std::pair<std::string, std::string>> stamped;
};

struct WorkingCopyChangeSet {
    std::vector<FileWrite> writes;
    bool refuseDirtyFiles = false;
    bool requireCleanWorkingCopy = false;
    // The refusal's text for dirty written files; empty: the general one.
    std::string dirtyFilesMessage;
    // Written files whose changes not yet committed the caller has checked and takes along.
    std::vector<std::string> dirtyAllowed;
    // A project whose files change gets a new revision (applyProjectFileWrites).
    bool stampRevisions = false;
    // Commits besides HEAD whose content the writes bring back (a revert's
    // parent, a restore's source); a project that ends up as one of them
    // keeps the revision it has there.
    std::vector<std::string> sourceRefs;
};

struct LocalCallReply {
    GuardReply response;
    bool reachedGuard = false;
    bool applied = false;
    bool dryRun = false;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> stamped;
};

using ApplyStep = std::function<RepositoryResult<void>()>;
using RollbackStep = std::function<void()>;
// Makes a saved document take effect and tells the clients (live apply and
// project-tree broadcast); installed once by the web server's wiring.
using LiveApply = std::function<void(const nlohmann::json& document)>;
void setWorkingCopyLiveApply(LiveApply apply);

GuardReply errorReply(int status, const std::string& message);
// Kind to status; a git failure is logged once as an error.
GuardReply repositoryErrorReply(const RepositoryError& error);

// The caller holds the configuration write lock for the whole call.
WorkingCopyOutcome applyWorkingCopyChange(ProjectRepository& repository, const std::filesystem::path& configPath,
                                          const WorkingCopyChangeSet& change, bool dryRun,
                                          const ApplyStep& apply = {}, const RollbackStep& rollback = {});
// Uncommitted or out-of-band changes of the file are overwritten only with `discard`.
LocalCallReply restoreFileToVersion(ProjectRepository& repository, const std::filesystem::path& configPath,
                                    const std::string& ref, const std::string& path, bool dryRun, bool discard,
                                    bool stampRevisions = false);
// A file that holds work not yet committed is refused; the project it belongs to gets a new revision.
LocalCallReply writeOneProjectFile(ProjectRepository& repository, const std::filesystem::path& configPath,
                                   std::string path, std::string content, bool dryRun);
LocalCallReply toLocalCallReply(const WorkingCopyOutcome& outcome);

}  // namespace ostrel::source_control
