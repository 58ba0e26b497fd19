/*
 * Carries an approved proposal into the working copy and its repository, and checks that the
 * person approving or restoring has the rights the change needs. approveResource runs the flow:
 * under the config write lock it confirms that the file still matches what the proposal was based
 * on, checks manifest rights, then either does a dry run or takes an ApplyMark, writes and
 * commits. When a signature is required, the write and the commit run inside the signature
 * service's executor; otherwise they are called directly. A failed commit does not undo the write:
 * the proposal still counts as applied and the result carries the commit error. checkRestoreRights
 * is a separate entry that guards putting an older version back.
 */
#include <algorithm>
#include <functional>
#include <mutex>

#include <spdlog/spdlog.h>

#include "ai/AgentDefinition.h"
#include "ai/AiSettings.h"
#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalValues.h"
#include "core/TagConfigDocument.h"
#include "config/PathRules.h"
#include "platform/BoundedJson.h"
#include "platform/Utf8.h"
#include "project/ProjectDocument.h"
#include "security/ESignatureService.h"
#include "source_control/ProjectRepository.h"
#include "source_control/WorkingCopyGuard.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// The flags tell how far an attempt got: `executed` that it ran, `applied` that the files were
// written, and `commit` or `commitError` how the commit ended. An applied outcome with an empty
// `commit` is therefore normal and means that the files are changed but not committed.
struct ApplyOutcome {
    bool executed = false;
    bool applied = false;
    int status = 500;
    std::string code;
    std::string message;
    std::string commit;
    std::string commitError;
    json body = json::object();
    // Projects the change gave a new revision: name, revision.
    std::vector<std::pair<std::string, std::string>> stamped;
};

// Callers look members up by name and add their own, which nlohmann::json permits on an object but
// not on an array or a string, so any other body becomes an empty object.
json replyBody(const source_control::LocalCallReply& reply) {
    return reply.response.body.is_object() ? reply.response.body : json::object();
}

// `contains` has to come first: `[]` on a const json needs the key to be present.
json arrayMember(const json& body, const char* name) {
    return body.contains(name) && body[name].is_array() ? body[name] : json::array();
}

std::string textMember(const json& body, const char* name, const std::string& fallback) {
    return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : fallback;
}

// A manifest as stored, in the working copy or a commit: one nested past the stored depth counts as
// one that does not parse, since comparing, copying or writing it walks it recursively.
json parseManifest(std::string_view text) {
    return platform::parseBoundedJson(text, platform::kMaxStoredJsonDepth);
}

// A rename carries two paths, and either one is enough to count.
bool touches(const source_control::FileChange& change, const std::string& path) {
    return change.path == path || change.oldPath == path;
}

// What the project's files hold that is not committed yet, as a proposal's commit sees it.
struct UncommittedWork {
    // The manifest holds nothing of anyone's but maybe a new revision (a restore or an
    // earlier apply stamped it), so committing it takes no one's work along.
    bool manifestOnlyRevised = false;
    // No other file of the project but the target holds such work either.
    bool restOfProjectClean = false;
};

// Both flags start false, so a return before they are worked out reads as "other work may be here"
// and keeps the manifest out of the commit or refuses a new file. Changes to the target itself are
// left out, because the proposal commits that file anyway.
UncommittedWork uncommittedWork(source_control::ProjectRepository& repository, const std::string& root,
                                const std::string& manifest, const std::string& target) {
    UncommittedWork work;
    const auto status = repository.status();
    if (!status) return work;
    // The slash stays on the end: "a/b/project.json" gives "a/b/", so a file under "a/bc/" is not
    // taken for this project's. The manifest path must end in project.json.
    const std::string folder = manifest.substr(0, manifest.size() - std::string_view("project.json").size());
    // A file renamed out of the project counts as well, through its old path.
    const auto elsewhereInProject = [&](const source_control::FileChange& c) {
        return !touches(c, manifest) && !touches(c, target) &&
               (c.path.starts_with(folder) || (!c.oldPath.empty() && c.oldPath.starts_with(folder)));
    };
    bool manifestStaged = false;
    work.restOfProjectClean = true;
    for (const auto& c : status->outOfBand) {
        // An out-of-band change to the manifest ends the search. restOfProjectClean then covers
        // only the entries seen so far, so it is to be read together with manifestOnlyRevised.
        if (touches(c, manifest)) return work;
        if (elsewhereInProject(c)) work.restOfProjectClean = false;
    }
    for (const auto& c : status->uncommitted) {
        if (touches(c, manifest)) manifestStaged = true;
        else if (elsewhereInProject(c)) work.restOfProjectClean = false;
    }
    // The manifest is in neither list, so it has nothing pending and committing it adds only what
    // the apply itself writes.
    if (!manifestStaged) {
        work.manifestOnlyRevised = true;
        return work;
    }
    const auto file = readProjectFile(root, manifest);
    const auto committed = repository.readFileAt("HEAD", manifest);
    if (!file.read || !committed) return work;
    // The comparison is of parsed values, so indentation and the order of object keys do not count
    // as work.
    json now = parseManifest(file.bytes);
    json then = parseManifest(*committed);
    if (!now.is_object() || !then.is_object()) return work;
    // With the revision taken out of both, {"name":"A","updatedAt":"2"} equals a committed
    // {"name":"A","updatedAt":"1"} and the flag becomes true; a changed name would leave it false.
    now.erase("updatedAt");
    then.erase("updatedAt");
    work.manifestOnlyRevised = now == then;
    return work;
}

// A new file joins its project only when the manifest's order lists it, so the
// manifest is written (and committed) with it.
source_control::LocalCallReply writeProposedFiles(const ProposalServices& services, const std::string& target,
                                                  const std::string& text, bool newFile, bool dryRun) {
    if (!newFile) return source_control::writeOneProjectFile(*services.repository, services.configPath, target, text, dryRun);
    std::vector<std::string> parts;
    // Splits the target at its slashes. "a/b/projectScripts/x/y.py" gives five parts; the third,
    // projectScripts, is the key in `$order`, and the rest joined again, "x/y.py", is the stored
    // path.
    for (std::size_t start = 0;;) {
        const auto slash = target.find('/', start);
        parts.push_back(target.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // One refusal serves the checks below: too few path parts, a stored path that does not
    // validate, and a manifest that is missing or no JSON object.
    source_control::LocalCallReply refused;
    refused.response = source_control::errorReply(422, "The new file's project manifest could not be read.");
    refused.response.body["code"] = "INVALID_RESULT";
    // parts[2] and the loop from index 3 need at least four parts, or there would be no folder or
    // no file name.
    if (parts.size() < 4) return refused;
    const std::string folder = parts[2];
    std::string stored;
    for (std::size_t i = 3; i < parts.size(); ++i) stored += (i > 3 ? "/" : "") + parts[i];
    // The validated result, not the raw path, is what goes into the order. Only projectScripts
    // expects .py; the other folders expect .json.
    const auto decoded = config::validateStoredPath(stored, true, folder == "projectScripts" ? ".py" : ".json");
    const std::string manifestPath = manifestPathOf(target);
    const auto manifestFile = readProjectFile(projectRootOf(services.configPath), manifestPath);
    json manifest = manifestFile.read ? parseManifest(manifestFile.bytes) : json();
    if (!decoded || !manifest.is_object()) return refused;
    // A missing or wrongly typed `$order` starts again as an empty object, and the folder's list
    // below likewise as an empty array, so the first file of a folder needs no preparation.
    if (!manifest.contains("$order") || !manifest["$order"].is_object()) manifest["$order"] = json::object();
    json& order = manifest["$order"][folder];
    if (!order.is_array()) order = json::array();
    // A path already listed keeps its place and is not listed twice; a new one goes to the end.
    if (std::find(order.begin(), order.end(), json(*decoded)) == order.end()) order.push_back(*decoded);
    source_control::WorkingCopyChangeSet change;
    // File and manifest go into a single change set, so they are checked and handed over for
    // writing together.
    change.writes = {source_control::FileWrite{target, text}, source_control::FileWrite{manifestPath, manifest.dump(2) + "\n"}};
    change.refuseDirtyFiles = true;
    // A revision stamped by an earlier apply or restore already makes the manifest differ from
    // HEAD. The exemption keeps that alone from counting as a dirty file, while real edits to the
    // manifest still do.
    if (uncommittedWork(*services.repository, projectRootOf(services.configPath), manifestPath, target).manifestOnlyRevised)
        change.dirtyAllowed = {manifestPath};
    change.stampRevisions = true;
    return source_control::toLocalCallReply(
        source_control::applyWorkingCopyChange(*services.repository, services.configPath, change, dryRun));
}

// The manifest as written, but with the revision HEAD holds; nothing when it cannot be made.
std::optional<std::string> manifestAtHeadRevision(source_control::ProjectRepository& repository,
                                                  const std::string& root, const std::string& manifest) {
    // Starts from the file on disk, so the new `$order` entry is kept and only the revision is
    // swapped.
    const auto file = readProjectFile(root, manifest);
    const auto committed = repository.readFileAt("HEAD", manifest);
    if (!file.read || !committed) return std::nullopt;
    json now = parseManifest(file.bytes);
    const json then = parseManifest(*committed);
    if (!now.is_object() || !then.is_object()) return std::nullopt;
    // When HEAD has no revision the member is removed, so that the commit does not bring in one
    // that is meant to stay uncommitted.
    if (then.contains("updatedAt")) now["updatedAt"] = then["updatedAt"];
    else now.erase("updatedAt");
    // By default dump throws on text that is not valid UTF-8; `replace` puts a substitute
    // character there instead.
    return now.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// `paths` are committed; `reached` is told when the files are written and when they are committed.
// With `headRevision` the manifest is committed carrying HEAD's revision, its new one left uncommitted.
ApplyOutcome applyResourceChange(const ProposalServices& services, const ChangeProposal& proposal,
                                 const std::string& text, const Actor& actor, bool newFile,
                                 const std::vector<std::string>& paths, bool headRevision,
                                 const std::function<void(const std::string&, const json&)>& reached) {
    ApplyOutcome out;
    // Set before the write, so that a refused write also counts as executed and approveResource
    // does not mistake it for a failed signature.
    out.executed = true;
    const auto reply = writeProposedFiles(services, proposal.target, text, newFile, false);
    out.status = reply.response.status;
    out.body = replyBody(reply);
    // Nothing is committed and no stage is reported after a refusal. The fallbacks give the caller
    // a code and a message even when the reply has none.
    if (out.status != 200) {
        out.code = textMember(out.body, "code", "REFUSED");
        out.message = textMember(out.body, "error", "The change was refused.");
        return out;
    }
    out.applied = true;
    out.stamped = reply.stamped;
    // Reported before the commit starts, so the mark already knows that files have changed if the
    // commit fails or the process stops.
    reached("written", json{{"files", arrayMember(out.body, "files")}, {"normalised", arrayMember(out.body, "normalised")}});
    // The files are on disk by now. An exception that escaped would lose `applied`, so it is
    // turned into commitError.
    try {
        std::map<std::string, std::string> content;
        if (headRevision) {
            const std::string manifest = manifestPathOf(proposal.target);
            // The replacement text is only for the commit; the manifest in the working copy keeps
            // its new revision. If the text cannot be made, `content` stays empty.
            if (auto older = manifestAtHeadRevision(*services.repository, projectRootOf(services.configPath), manifest))
                content[manifest] = std::move(*older);
        }
        auto committed = services.repository->commitPaths(paths, proposalCommitMessage(proposal, actor.user),
                                                          {actor.user, ""}, content);
        // An empty commitError means "no error" to the caller, so a failure without a message gets
        // a general one.
        if (committed) out.commit = *committed;
        else out.commitError = committed.error().message.empty() ? "The commit failed." : committed.error().message;
    } catch (const std::exception& e) {
        out.commitError = e.what();
    }
    if (!out.commit.empty()) reached("committed", json{{"commit", out.commit}});
    return out;
}

// One matching entry is enough. A value that is no array counts as holding none, and entries that
// are no objects are passed over.
bool hasProposeClassTool(const json& tools) {
    if (!tools.is_array()) return false;
    for (const auto& t : tools)
        if (t.is_object() && t.contains("class") && t["class"] == "propose") return true;
    return false;
}

}  // namespace

// The subject line is followed by a blank line and one "Name: value" line each for proposer,
// approver and number. Proposal 12 ends in "Ondira-Proposal: 12"; an empty model is written as
// "unknown model".
std::string proposalCommitMessage(const ChangeProposal& proposal, const std::string& approver) {
    const std::string id = std::to_string(proposal.id);
    return "Apply Ondira proposal #" + id + " to " + auditText(proposal.target, 200) + "\n\nProposed-by: Ondira (" +
           auditText(proposal.model.empty() ? "unknown model" : proposal.model, 96) + ") for " +
           auditText(proposal.proposer, 128) + "\nApproved-by: " + auditText(approver, 128) +
           "\nOndira-Proposal: " + id + "\n";
}

// Returns nothing when the approval may go on and a finished refusal when it may not. `text` is
// also an output: validation can change the agents, and the caller must write, hash and sign the
// text as it stands after this call.
std::optional<Decision> ProposalService::checkManifestRights(ChangeProposal& proposal, const Actor& actor,
                                                             const std::string& currentText, std::string& text) {
    if (proposal.target != manifestPathOf(proposal.target)) return std::nullopt;
    json next = parseManifest(text);
    if (!next.is_object()) return std::nullopt;
    json previous = parseManifest(currentText);
    // With no readable manifest before, each proposed agent and tool counts as new.
    if (!previous.is_object()) previous = json::object();
    const json noTools = json::array();
    // A missing list is read as an empty one, so adding an empty mcpTools is no change.
    const json& oldTools = previous.contains("mcpTools") ? previous["mcpTools"] : noTools;
    const json& newTools = next.contains("mcpTools") ? next["mcpTools"] : noTools;
    // The rule a hand-made save of a project's tools applies: no propose-class tool added, changed or
    // taken away without AiAdmin (a list left with none still takes the old ones away).
    json kept = next;
    // If the new list holds a propose-class tool, any difference in the list needs AiAdmin, even
    // one in another tool. Otherwise the second test looks for old propose-class tools being
    // dropped, as when a list with one of them becomes []. It works on the copy `kept`, so `next`
    // is not altered.
    const bool touchesProposeTools =
        newTools != oldTools &&
        (hasProposeClassTool(newTools) || project::keepProposeClassTools(kept, &oldTools));
    if (touchesProposeTools && !hasCapability(actor, Capability::AiAdmin))
        return refuse(proposal, actor, 403, "FORBIDDEN",
                      "Approving a change of a project's propose-class tools needs the AiAdmin capability.",
                      json::object());
    // A null pointer tells the validator that the project had no agents before.
    const json* stored = previous.contains("agents") ? &previous["agents"] : nullptr;
    // A copy, because validation may change `next` in place and the agents as proposed are needed
    // afterwards. Unlike tools, a missing member is null here, so adding an empty agents list does
    // count as a change.
    const json before = next.contains("agents") ? next["agents"] : json();
    // The rule of every hand-made save of agents: AiAdmin, and each changed agent checked as the approver's.
    if (before != (stored ? *stored : json()) && !hasCapability(actor, Capability::AiAdmin))
        return refuse(proposal, actor, 403, "FORBIDDEN", "Approving a change of a project's agents needs the AiAdmin capability.",
                      json::object());
    // The approver becomes each changed agent's author, so an agent never holds more rights than they do.
    project::AgentValidator asApprover;
    if (agentCheck_) asApprover = [this, &actor](const json& agent) { return agentCheck_(agent, actor); };
    const std::string refusal = project::validateProjectAgents(next, stored, asApprover);
    if (!refusal.empty()) return refuse(proposal, actor, 422, "INVALID_CONTENT", "The proposed agents were refused: " + refusal, json::object());
    // The text is rebuilt only when validation changed the agents; otherwise the proposed bytes,
    // with their own formatting, are written as they are.
    if (next.contains("agents") && next["agents"] != before) text = next.dump(2) + "\n";
    return std::nullopt;
}

// `rewritten` is set only when validation changed the restored agents; in the other cases the
// caller's value is left alone. Refusals go through `deny`, not `refuse`, which would act on the
// proposal.
std::optional<Decision> ProposalService::checkRestoreRights(ChangeProposal& proposal, const Actor& actor,
                                                            const std::string& currentText,
                                                            const std::string& restoredText, std::string& rewritten) {
    // A refusal leaves the approved proposal as it was; the audit row says why.
    const auto deny = [&](int status, const std::string& code, const std::string& message) {
        auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", proposal, "denied", actor.address,
                      "action=restore code=" + code);
        return std::optional<Decision>(errorDecision(status, code, message, std::nullopt, json::object()));
    };
    // Putting a file back is changing it: the rights of making the change by hand.
    if (!hasCapability(actor, Capability::DesignerAccess))
        return deny(403, "FORBIDDEN", "Restoring this file needs the DesignerAccess capability, the same as changing it by hand.");
    // For files other than the manifest, DesignerAccess is enough.
    if (proposal.target != manifestPathOf(proposal.target)) return std::nullopt;
    json current = parseManifest(currentText);
    json restored = parseManifest(restoredText);
    // An unreadable current manifest counts as empty, so agents or tools in the restored version
    // are treated as a change.
    if (!current.is_object()) current = json::object();
    if (!restored.is_object()) return std::nullopt;
    const auto member = [](const json& document, const char* name) {
        return document.contains(name) ? document[name] : json();
    };
    // Differences in other members need no more than DesignerAccess. This is stricter than
    // approval: any change of the tools needs AiAdmin, not only one that concerns propose-class
    // tools.
    if (member(current, "agents") == member(restored, "agents") && member(current, "mcpTools") == member(restored, "mcpTools"))
        return std::nullopt;
    if (!hasCapability(actor, Capability::AiAdmin))
        return deny(403, "FORBIDDEN",
                    "Restoring this file changes the project's agents or tools, which needs the AiAdmin capability.");
    // The agents it brings back run as the restorer's, so they must pass as theirs.
    project::AgentValidator asRestorer;
    if (agentCheck_) asRestorer = [this, &actor](const json& agent) { return agentCheck_(agent, actor); };
    // The validator works on a copy, so that the comparison below can tell whether it changed
    // anything.
    json checked = restored;
    const json* stored = current.contains("agents") ? &current["agents"] : nullptr;
    const std::string refusal = project::validateProjectAgents(checked, stored, asRestorer);
    if (!refusal.empty())
        return deny(422, "INVALID_CONTENT", "The agents of that version were refused: " + refusal);
    if (checked != restored) rewritten = checked.dump(2) + "\n";
    return std::nullopt;
}

Decision ProposalService::approveResource(ChangeProposal proposal, const Actor& actor, const ApproveOptions& options,
                                          const AiSettings& settings, const ProposalServices& services) {
    if (!services.repository || services.configPath.empty())
        return errorDecision(503, "UNAVAILABLE", "Source control is not available, so this change cannot be applied.",
                             proposal, json::object());
    const bool requiresSignature = settings.requireESignatureToApprove;
    // A dry run writes nothing and so needs no signature. A missing service or password is
    // answered here, before the lock is taken; a wrong password shows only in signAndExecute.
    if (requiresSignature && !options.dryRun) {
        if (!services.eSignature)
            return errorDecision(503, "ESIGNATURE_UNAVAILABLE",
                                 "E-signature is required but not available. Nothing was applied.", proposal,
                                 json::object());
        if (options.password.empty())
            return errorDecision(400, "SIGNATURE_REQUIRED",
                                 "Approving needs your password: this gateway requires an e-signature for AI changes.",
                                 proposal, json{{"requiresSignature", true}});
    }
    std::string text = proposal.newValue.is_string() ? proposal.newValue.get<std::string>() : std::string();
    // An empty base hash stands for a file that did not exist when the change was proposed.
    const bool newFile = proposal.baseHash.empty();
    const std::string root = projectRootOf(services.configPath);

    // Held from the first read until the commit is done, so that nobody else who takes this lock
    // can change the file between the hash check and the write.
    std::unique_lock lock(core::configWriteMutex());
    json current = {{"exists", false}};
    std::string oldHash;
    if (newFile) {
        if (auto refused = checkNewFilePath(proposal.target, root)) {
            // 409 is for a project tree that does not fit the proposal, with the file already
            // there or something not found; 422 is for a path refused for other reasons.
            const int status = refused->first == "ALREADY_EXISTS" || refused->first == "NOT_FOUND" ? 409 : 422;
            lock.unlock();
            return refuse(proposal, actor, status, refused->first, refused->second,
                          json{{"current", {{"exists", refused->first == "ALREADY_EXISTS"}}}});
        }
        const std::string manifest = manifestPathOf(proposal.target);
        // Checked before the mark is taken, so the proposal is not put into applying for nothing.
        // Work in other files of the project does not block a new file; headRevision deals with
        // that below.
        if (!uncommittedWork(*services.repository, root, manifest, proposal.target).manifestOnlyRevised) {
            lock.unlock();
            return refuse(proposal, actor, 409, "WORKING_COPY_DIRTY",
                          "The project's manifest (" + manifest +
                              ") has changes that are not committed. Commit them or restore them first.",
                          json{{"current", {{"exists", false}}}, {"paths", json::array({manifest})}});
        }
    } else {
        const auto file = readProjectFile(root, proposal.target);
        // The content goes into JSON replies, which must be valid UTF-8. A file that was read but
        // is not text is still reported as existing.
        if (!file.read || !platform::isValidUtf8(file.bytes)) {
            lock.unlock();
            return refuse(proposal, actor, 409, "RESOURCE_MISSING", "The file no longer exists or is not text.",
                          json{{"current", {{"exists", file.read}}}});
        }
        oldHash = hashText(file.bytes);
        current = {{"exists", true}, {"content", file.bytes}, {"hash", oldHash}};
        // Any difference in the bytes counts, even one in whitespace, since the proposal was made
        // against exactly that text.
        if (oldHash != proposal.baseHash) {
            lock.unlock();
            return refuse(proposal, actor, 409, "RESOURCE_CHANGED",
                          "The file has changed since this was proposed. Ask for a new proposal.",
                          json{{"current", current}});
        }
    }
    // Runs before the dry-run branch, so a preview meets the same rights checks as the real
    // approval. A new file has no current content and passes an empty string.
    if (auto refused = checkManifestRights(proposal, actor, current.value("content", std::string()), text)) {
        lock.unlock();
        return *refused;
    }
    if (options.dryRun) {
        const auto reply = writeProposedFiles(services, proposal.target, text, newFile, true);
        lock.unlock();
        json body = replyBody(reply);
        Decision d;
        d.status = reply.response.status;
        if (d.status == 200) {
            body["kind"] = "resourceChange";
            body["newFile"] = newFile;
            body["target"] = proposal.target;
            body["current"] = current;
            body["proposed"] = proposal.newValue;
            body["diff"] = proposal.diff;
            body["requiresSignature"] = requiresSignature;
            body["proposal"] = proposalToJson(proposal);
        } else {
            // The reply's `error` holds a sentence at first. It must be copied to `message` before
            // the code takes its place, or the sentence would be lost.
            const std::string code = textMember(body, "code", "REFUSED");
            body["message"] = textMember(body, "error", "The change would be refused.");
            body["error"] = code;
            body["current"] = current;
            body["proposal"] = proposalToJson(proposal);
        }
        d.body = std::move(body);
        return d;
    }
    // Stored before anything is written, so a stop of the gateway part-way is settled at the next start.
    // The manifest carries the project's new revision. It goes into the commit when the
    // project holds no other work not yet committed, so that the committed revision names
    // exactly the committed files; otherwise the new revision stays uncommitted with that work.
    // A new file needs the manifest's order in its commit, so beside other work the
    // manifest is committed with HEAD's revision.
    std::vector<std::string> paths{proposal.target};
    bool headRevision = false;
    // When the target is the manifest itself, it is already the only path. With unrelated work in
    // the project, an edit commits just the target, while a new file commits target and manifest
    // with headRevision true; in a clean project both commit the manifest with its new revision.
    if (const std::string manifest = manifestPathOf(proposal.target); manifest != proposal.target) {
        const auto work = uncommittedWork(*services.repository, root, manifest, proposal.target);
        if (newFile) {
            paths.push_back(manifest);
            headRevision = !work.restOfProjectClean;
        } else if (readProjectFile(root, manifest).exists && work.manifestOnlyRevised && work.restOfProjectClean) {
            paths.push_back(manifest);
        }
    }
    // Claims the proposal for this approver, together with the paths to be committed. Once it is
    // held, each return below comes after a call to done or release.
    ApplyMark mark(*this, proposal, actor, paths);
    if (!mark.held()) {
        lock.unlock();
        return errorDecision(409, "ALREADY_DECIDED", "Someone else decided this proposal first.", std::nullopt,
                             json::object());
    }
    const auto reached = [&mark](const std::string& stage, const json& detail) { mark.reached(stage, detail); };
    ApplyOutcome outcome;
    json signedMembers = json::object();
    if (requiresSignature) {
        security::SignatureRequest request;
        request.action = security::SignedActionKind::resourceChange;
        request.targetPath = proposal.target;
        request.meaning = security::SignatureMeaning::approved;
        request.comment = "Ondira proposal #" + std::to_string(proposal.id) + " proposed by " +
                          auditText(proposal.proposer, 128);
        request.username = actor.user;
        request.password = options.password;
        request.clientIp = actor.address;
        // Captures locals by reference and fills `outcome`, so it must run before signAndExecute
        // returns; the code after that call reads the result.
        request.executor = [&]() {
            outcome = applyResourceChange(services, proposal, text, actor, newFile, paths, headRevision, reached);
            security::ExecutorResult r;
            // A failed commit still reports ok, because the files did change; the message then
            // leaves out the commit.
            r.ok = outcome.applied;
            r.message = outcome.applied ? "Applied" + (outcome.commit.empty() ? std::string()
                                                                                : " as commit " + outcome.commit.substr(0, 12))
                                        : outcome.message;
            // The signature record gets hashes instead of file contents. The new hash is of `text`
            // after the rights check, which may differ from the proposal's own value.
            r.oldValue = newFile ? "(new file)" : "sha256:" + oldHash;
            r.newValue = "sha256:" + hashText(text);
            return r;
        };
        const auto signedResult = services.eSignature->signAndExecute(request);
        // This tests the outcome, not the signature status: once files have been written, the
        // change must be recorded as applied even if the service reports a problem afterwards.
        if (!outcome.executed) {
            mark.release(proposal.reason);
            lock.unlock();
            auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", proposal, "denied", actor.address,
                          "code=SIGNATURE_FAILED");
            if (signedResult.status == security::SignatureStatus::signerAuthFailed)
                return errorDecision(401, "SIGNATURE_FAILED", "Re-authentication failed. Nothing was applied.",
                                     proposal, json::object());
            return errorDecision(500, "SIGNATURE_FAILED", signedResult.message, proposal, json::object());
        }
        // chainEntry is null when the service returned no record, so a reader can tell that from
        // an unsigned approval, which has neither member.
        signedMembers = {{"signed", true},
                         {"chainEntry", signedResult.record ? json(signedResult.record->entryId) : json(nullptr)}};
    } else {
        outcome = applyResourceChange(services, proposal, text, actor, newFile, paths, headRevision, reached);
    }
    // Writing and committing are over, so announcing and recording need not hold up other config
    // writers.
    lock.unlock();
    if (outcome.applied) announceRevised(outcome.stamped, actor.user);

    if (outcome.applied) {
        json result = {{"commit", outcome.commit},
                       {"files", arrayMember(outcome.body, "files")},
                       {"normalised", arrayMember(outcome.body, "normalised")}};
        if (!outcome.commitError.empty()) {
            result["commitError"] = outcome.commitError;
            spdlog::error("[Ondira] Proposal #{} was applied to '{}' but could not be committed: {}", proposal.id,
                          auditText(proposal.target, 200), auditText(outcome.commitError, 300));
        }
        for (const auto& [key, value] : signedMembers.items()) result[key] = value;
        mark.done();
        Decision d = finishApplied(proposal, actor, result);
        // The audit row must show the decided state and the approver, which the local proposal
        // does not carry yet.
        ChangeProposal applied = proposal;
        applied.state = ProposalState::Approved;
        applied.approver = actor.user;
        applied.approverRole = actor.role;
        // A missing flag counts as recorded; the success row is left out only when finishApplied
        // says that the decision was not stored.
        if (d.body.value("decisionRecorded", true))
            auditProposal(actor.user, actor.role, "AI_PROPOSAL_APPLIED", applied, "success", actor.address,
                          outcome.commit.empty() ? "uncommitted" : "commit=" + outcome.commit);
        return d;
    }
    // 422 means that the content itself was refused, so the proposal ends as Failed. Other
    // statuses concern the surroundings, such as uncommitted files, and release the mark instead.
    if (outcome.status == 422) {
        mark.done();
        // Applying is passed as the state the proposal is expected to be in, since the mark put it
        // there. If nothing comes back, the reply falls back to the local copy.
        auto failed = recordDecision(proposal, ProposalState::Failed, actor, outcome.message, json::object(),
                                     ProposalState::Applying);
        return errorDecision(422, outcome.code, outcome.message, failed ? failed : proposal,
                             json{{"current", current}});
    }
    mark.release(outcome.message);
    return refuse(proposal, actor, outcome.status, outcome.code, outcome.message,
                  json{{"current", current},
                       {"files", arrayMember(outcome.body, "files")},
                       {"paths", arrayMember(outcome.body, "paths")}});
}

}  // namespace ostrel::ai
