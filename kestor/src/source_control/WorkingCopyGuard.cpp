/*
 * Checks a set of file writes against the repository's status and, once nothing refuses it, runs
 * an optional step of the caller, writes the files and passes the saved document to the live-apply
 * callback. applyWorkingCopyChange does this work; restoreFileToVersion and writeOneProjectFile
 * each build a one-file change set for it and flatten the outcome with toLocalCallReply. Checks
 * come before effects, so a refusal or a dry run leaves the working copy as it was. The callback
 * is the one piece of state kept between calls, under its own mutex.
 */
#include "source_control/WorkingCopyGuard.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <spdlog/spdlog.h>

#include "config/ProjectProviders.h"
#include "platform/LogText.h"
#include "source_control/ProjectFileWrites.h"

namespace ostrel::source_control {

namespace fs = std::filesystem;

namespace {

// Guards g_liveApply and is held just long enough to replace or copy it; the callback itself runs
// without it.
std::mutex g_liveApplyMutex;
LiveApply g_liveApply;

constexpr const char* kConfigNotLive =
    "This would change the gateway configuration file (tags, devices, historian and other gateway settings). Those "
    "settings cannot yet be applied to a running gateway from source control, so only project files can be "
    "restored, reverted or switched.";
constexpr const char* kWholeCopyDirty =
    "The gateway has changes that are not committed. Commit them, or restore those files, before switching branch.";
constexpr const char* kWrittenFilesDirty =
    "Files this would change hold changes that are not committed. Commit them, or restore them, first.";
constexpr const char* kRestoreDirty =
    "The file holds changes that are not committed. Commit them first, or restore it with \"discard\": true to "
    "drop them.";

// Does not follow a symbolic link, so a link whose target is gone still counts as present. A
// lookup that ends in an error counts as absent.
bool placeExists(const fs::path& place) {
    std::error_code ec;
    const auto st = fs::symlink_status(place, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

// `paths` names the files that caused the refusal, while `files` describes the whole change.
// outcome.paths is left as the caller filled it.
WorkingCopyOutcome refuseWorkingCopyChange(WorkingCopyOutcome& outcome, const nlohmann::json& files,
                                           const std::string& code, const std::string& message,
                                           const std::vector<std::string>& paths) {
    outcome.status = WorkingCopyStatus::Refused;
    outcome.response = {409, {{"error", message}, {"code", code}, {"paths", paths}, {"files", files}}};
    return outcome;
}

}  // namespace

// An empty function switches the live step off, because applyWorkingCopyChange tests its copy
// before calling it.
void setWorkingCopyLiveApply(LiveApply apply) {
    std::lock_guard lock(g_liveApplyMutex);
    g_liveApply = std::move(apply);
}

GuardReply errorReply(int status, const std::string& message) {
    return {status, {{"error", message}}};
}

// The four named kinds are answered without a log entry; any other kind is logged and becomes a
// 500.
GuardReply repositoryErrorReply(const RepositoryError& error) {
    switch (error.kind) {
    case RepositoryErrorKind::NothingToCommit: return errorReply(409, error.message);
    case RepositoryErrorKind::NotFound: return errorReply(404, error.message);
    case RepositoryErrorKind::InvalidArgument: return errorReply(400, error.message);
    case RepositoryErrorKind::Conflict:
        return {409, {{"error", error.message}, {"code", "CONFLICT"}, {"paths", error.paths}}};
    default:
        spdlog::error("[GitController] {}", platform::sanitizedForLog(error.message, 400));
        return errorReply(500, error.message);
    }
}

// The outcome starts as Failed, so the early returns after a failed status query, apply step or
// file write set just the response and leave the status alone.
WorkingCopyOutcome applyWorkingCopyChange(ProjectRepository& repository, const fs::path& configPath,
                                          const WorkingCopyChangeSet& change, bool dryRun, const ApplyStep& apply,
                                          const RollbackStep& rollback) {
    WorkingCopyOutcome outcome;
    // The paths of the writes are relative to the config file's folder. A bare "gateway.json" has
    // no parent path, so the root becomes "." and configName "gateway.json".
    const fs::path root = configPath.has_parent_path() ? configPath.parent_path() : fs::path(".");
    const std::string configName = configPath.filename().string();

    auto status = repository.status();
    if (!status) {
        outcome.response = repositoryErrorReply(status.error());
        return outcome;
    }
    std::set<std::string> uncommitted, outOfBand;
    for (const auto& c : status->uncommitted) uncommitted.insert(c.path);
    for (const auto& c : status->outOfBand) outOfBand.insert(c.path);

    nlohmann::json files = nlohmann::json::array();
    std::vector<std::string> configWrites, dirtyWrites;
    for (const auto& w : change.writes) {
        outcome.paths.push_back(w.path);
        // A write without content is a deletion, whether or not the file is there. For the others
        // the disk decides between "modified" and "added", so this has to run before anything is
        // written.
        const std::string kind = !w.content ? "deleted" : placeExists(root / w.path) ? "modified" : "added";
        const bool isUncommitted = uncommitted.contains(w.path);
        const bool isOutOfBand = outOfBand.contains(w.path);
        if (w.path == configName) configWrites.push_back(w.path);
        // Collected even when refuseDirtyFiles is off; that flag is consulted further down.
        if ((isUncommitted || isOutOfBand) && std::ranges::find(change.dirtyAllowed, w.path) == change.dirtyAllowed.end())
            dirtyWrites.push_back(w.path);
        files.push_back({{"path", w.path}, {"change", kind}, {"uncommitted", isUncommitted},
                         {"outOfBand", isOutOfBand}});
    }

    // Tested first and under no flag: neither `dirtyAllowed` nor a dry run gets a change of the
    // config file past this point.
    if (!configWrites.empty())
        return refuseWorkingCopyChange(outcome, files, "GATEWAY_CONFIG_NOT_LIVE", kConfigNotLive, configWrites);
    // Looks at the whole working copy, not just the written files, and takes no account of
    // `dirtyAllowed`. The set lists a path once even if it is both uncommitted and out of band.
    if (change.requireCleanWorkingCopy && (!uncommitted.empty() || !outOfBand.empty())) {
        std::set<std::string> all = uncommitted;
        all.insert(outOfBand.begin(), outOfBand.end());
        return refuseWorkingCopyChange(outcome, files, "WORKING_COPY_DIRTY", kWholeCopyDirty,
                                       std::vector<std::string>(all.begin(), all.end()));
    }
    if (change.refuseDirtyFiles && !dirtyWrites.empty())
        return refuseWorkingCopyChange(outcome, files, "WORKING_COPY_DIRTY",
                                       change.dirtyFilesMessage.empty() ? kWrittenFilesDirty : change.dirtyFilesMessage,
                                       dirtyWrites);

    // Placed after the refusals, so a dry run gets the same 409 as the real call, and before
    // apply(), so it changes nothing.
    if (dryRun) {
        outcome.status = WorkingCopyStatus::DryRun;
        outcome.response = {200, {{"dryRun", true}, {"files", files}}};
        return outcome;
    }
    // Runs before the files are written. If it fails, rollback() is not called; that step belongs
    // to a failed file write alone.
    if (apply) {
        if (auto applied = apply(); !applied) {
            outcome.response = repositoryErrorReply(applied.error());
            return outcome;
        }
    }
    // Starts as a success, so a change set without writes skips the save and the live step and
    // still ends as Applied.
    ProjectFileWriteResult result = AppliedProjectFiles{};
    // A folder that is exactly as committed keeps that commit's revision; when
    // the check fails the project is stamped anew.
    const CommittedFolderCheck committed = [&repository, &change](const std::string& folder,
                                                                  const std::map<std::string, std::string>& own) {
        // A comparison that returns an error counts as no match. HEAD is tried first, then the
        // source commits until one matches.
        const auto sameAt = [&](const std::string& ref) {
            const auto same = repository.folderMatchesAt(ref, "projects/" + folder, own);
            return same && *same;
        };
        return sameAt("HEAD") || std::ranges::any_of(change.sourceRefs, sameAt);
    };
    if (!change.writes.empty())
        result = applyProjectFileWrites(configPath, change.writes, change.stampRevisions ? &committed : nullptr);
    if (!result) {
        if (rollback) rollback();
        spdlog::warn("[GitController] A working-copy change was refused: {}",
                     platform::sanitizedForLog(result.error(), 400));
        outcome.response = {422, {{"code", "INVALID_RESULT"}, {"error", result.error()}, {"files", files}}};
        return outcome;
    }
    if (!change.writes.empty()) {
        // The callback is copied under the mutex and called after its release, so a slow one does
        // not hold up setWorkingCopyLiveApply, and one that calls that function does not deadlock.
        LiveApply live;
        {
            std::lock_guard lock(g_liveApplyMutex);
            live = g_liveApply;
        }
        if (live) {
            try {
                live(result->document);
            } catch (const std::exception& e) {
                // The change is saved; it takes effect at the next start.
                spdlog::warn("[GitController] The saved change could not be applied live: {}",
                             platform::sanitizedForLog(e.what(), 400));
            }
        }
    }
    outcome.status = WorkingCopyStatus::Applied;
    outcome.stamped = result->stamped;
    outcome.response = {200, {{"dryRun", false}, {"files", files}, {"normalised", result->normalised}}};
    // These keys are present only when there is something to report; a client must read a missing
    // "restartRequired" as false.
    if (!result->restartSections.empty()) {
        outcome.response.body["restartRequired"] = true;
        outcome.response.body["restartSections"] = result->restartSections;
    }
    if (!result->providersChanged.empty()) {
        nlohmann::json warnings = nlohmann::json::array();
        for (const auto& project : result->providersChanged) warnings.push_back(config::providersRestartNotice(project));
        outcome.response.body["warnings"] = std::move(warnings);
    }
    return outcome;
}

// reachedGuard is true here whatever the outcome, which sets these replies apart from the early
// ones of restoreFileToVersion, where it is false.
LocalCallReply toLocalCallReply(const WorkingCopyOutcome& outcome) {
    return {outcome.response, true, outcome.status == WorkingCopyStatus::Applied,
            outcome.status == WorkingCopyStatus::DryRun, outcome.paths, outcome.stamped};
}

LocalCallReply restoreFileToVersion(ProjectRepository& repository, const fs::path& configPath,
                                    const std::string& ref, const std::string& path, bool dryRun, bool discard,
                                    bool stampRevisions) {
    auto write = repository.fileVersionAt(ref, path);
    if (!write) return {repositoryErrorReply(write.error()), false, false, false, {}, {}};
    const fs::path root = configPath.has_parent_path() ? configPath.parent_path() : fs::path(".");
    const fs::path place = root / path;
    // A folder on disk that the version does not hold would be answered as deleted while
    // nothing is removed: a restore names one file, as it does at the version.
    if (std::error_code ec; fs::is_directory(fs::symlink_status(place, ec)))
        return {errorReply(400, "'" + path + "' is a directory"), false, false, false, {}, {}};
    // If the file exists and the version lacks it, it is to be deleted; in the opposite case it is
    // created. With both present the bytes decide, and a file that cannot be read counts as
    // different. With both absent nothing is needed, which gives the 409 below.
    const bool existsNow = placeExists(place);
    bool needed = false;
    if (existsNow && !write->content) needed = true;
    else if (!existsNow && write->content) needed = true;
    else if (existsNow && write->content) {
        auto bytes = readWholeFile(place);
        needed = !bytes || *bytes != *write->content;
    }
    if (!needed) return {errorReply(409, "'" + path + "' already matches that version"), false, false, false, {}, {}};
    // Work not yet committed is dropped only when the caller says so.
    WorkingCopyChangeSet change{{std::move(*write)}, !discard, false, kRestoreDirty, {}, stampRevisions, {ref}};
    return toLocalCallReply(applyWorkingCopyChange(repository, configPath, change, dryRun));
}

// Passes no source commits, so HEAD is the only one compared: content that returns the project
// folder to its state at HEAD keeps that revision.
LocalCallReply writeOneProjectFile(ProjectRepository& repository, const fs::path& configPath, std::string path,
                                   std::string content, bool dryRun) {
    WorkingCopyChangeSet change{{FileWrite{std::move(path), std::move(content)}}, true, false, {}, {}, true, {}};
    return toLocalCallReply(applyWorkingCopyChange(repository, configPath, change, dryRun));
}

}  // namespace ostrel::source_control
