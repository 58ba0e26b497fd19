/*
 * Decides the fate of proposals already on record and builds the JSON that describes them.
 * Rejecting holds a claim on the id while it checks and records the decision, while restoring
 * works under the configuration write lock and leaves the proposal's state alone. Putting a tag's
 * old value back writes nothing here: it goes through fileTagWrite and becomes a new proposal.
 * Failures come back as a Decision carrying a status, a code and a message. The flags that
 * describe returns follow the conditions the actions test, so a change to one needs the same
 * change in the other.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "ai/AiSettingsStore.h"
#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalStore.h"
#include "ai/proposals/ProposalValues.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "platform/Utf8.h"
#include "source_control/ProjectRepository.h"
#include "source_control/WorkingCopyGuard.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// A body that is not a JSON object is replaced by an empty one, because restore adds members to it
// by key and the library throws when that is tried on a string or an array.
Decision parseLocalReply(const source_control::LocalCallReply& reply) {
    Decision d;
    d.status = reply.response.status;
    d.body = reply.response.body.is_object() ? reply.response.body : json::object();
    return d;
}

// The old value of an applied write, exactly as stored where it was, else rebuilt from its text.
std::optional<json> oldValueOf(const json& result) {
    // Only a boolean, number or string is taken as the exact value; null, an object or an array
    // falls through to the text form below.
    if (result.contains("oldValueJson")) {
        const json& exact = result["oldValueJson"];
        if (exact.is_boolean() || exact.is_number() || exact.is_string()) return exact;
    }
    const std::string text = result.value("oldValue", std::string());
    const std::string type = result.value("dataType", std::string());
    if (type == "bool") return json(text == "true");
    if (type == "int" || type == "int32" || type == "int64") {
        // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // make a good value look out of range.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // When no digits are found, end stays at the start of the text. Empty text therefore
        // yields no value instead of 0, and 99999999999999999999 is refused for its range.
        if (end == text.c_str() || errno == ERANGE) return std::nullopt;
        return json(static_cast<std::int64_t>(v));
    }
    if (type == "float" || type == "double") {
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod also accepts words such as "inf" and "nan" without a range error, so the finite
        // check has to catch them; JSON has no way to write either.
        if (end == text.c_str() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
        return json(v);
    }
    // String tags end here, and so does any type name not matched above, including a missing one.
    return json(text);
}

}  // namespace

// The claim comes before the proposal is read, so the state tested below is read while this call
// holds the id. It is a local object and stays in place until the method returns.
Decision ProposalService::reject(std::int64_t id, const Actor& actor, const std::string& reason) {
    expireOverdue();
    DecisionClaim claim(*this, id);
    if (!claim.claimed())
        return errorDecision(409, "IN_PROGRESS", "This proposal is being decided right now.", std::nullopt, json::object());
    // The stored state cannot be relied on for a blocked id: its change was applied but the record
    // does not say so. This test must come before the Pending check, which could otherwise let an
    // applied change be rejected.
    if (isBlocked(id))
        return errorDecision(409, "ALREADY_APPLIED",
                             "This proposal was already applied, but its decision could not be stored. It is not "
                             "applied again.",
                             std::nullopt, json::object());
    auto proposal = store_.get(id);
    if (!proposal) return errorDecision(404, "NOT_FOUND", "No such proposal.", std::nullopt, json::object());
    if (proposal->state != ProposalState::Pending)
        return errorDecision(409, "ALREADY_DECIDED",
                             "This proposal is already " + proposalStateName(proposal->state) + ".", proposal,
                             json::object());
    // Rejecting takes the same right as approving, and a denied try is audited before the reply.
    if (!canApprove(actor, *proposal)) {
        auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", *proposal, "denied", actor.address,
                      "action=reject");
        return errorDecision(403, "FORBIDDEN", "Rejecting needs the same rights as approving this change.",
                             std::nullopt, json::object());
    }
    const std::string cleaned = auditText(reason, 500);
    auto rejected = recordDecision(*proposal, ProposalState::Rejected, actor, cleaned, json::object());
    // An empty result means the record was no longer open to this decision, so the earlier Pending
    // check alone does not settle who decided first.
    if (!rejected)
        return errorDecision(409, "ALREADY_DECIDED", "Someone else decided this proposal first.", std::nullopt,
                             json::object());
    Decision d;
    d.body = {{"proposal", proposalToJson(*rejected)}};
    return d;
}

// Puts the target file back to its text from before the proposal's commit. The refusals run from
// the proposal's own kind and state, through the actor's capability, to the services, and only
// then is the write lock taken. With dryRun the same path runs, but nothing is announced, merged
// into the result or audited as restored.
Decision ProposalService::restore(std::int64_t id, const Actor& actor, bool dryRun) {
    auto proposal = store_.get(id);
    if (!proposal) return errorDecision(404, "NOT_FOUND", "No such proposal.", std::nullopt, json::object());
    if (proposal->kind == ProposalKind::TagWrite)
        return errorDecision(409, "NOT_RESTORABLE", "A tag write has no restore. Propose the old value instead.",
                             proposal, json::object());
    // The commit can be an empty string on an approved proposal, as when recovery settled a
    // written change whose commit failed. The type test keeps get from throwing on another JSON
    // type.
    const std::string commit = proposal->result.contains("commit") && proposal->result["commit"].is_string()
                                   ? proposal->result["commit"].get<std::string>()
                                   : std::string();
    if (proposal->state != ProposalState::Approved || commit.empty())
        return errorDecision(409, "NOT_RESTORABLE", "Only an approved and committed change can be restored.",
                             proposal, json::object());
    // Filing sets baseHash only for edits, so an empty one marks a proposal that created its file.
    if (proposal->baseHash.empty())
        return errorDecision(409, "NOT_RESTORABLE", "A proposal that created a file has no earlier version.", proposal,
                             json::object());
    if (!hasCapability(actor, Capability::SourceControl)) {
        auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", *proposal, "denied", actor.address,
                      "missing=SourceControl action=restore");
        return errorDecision(403, "FORBIDDEN", "Restoring needs the SourceControl capability.", std::nullopt,
                             json::object());
    }
    const auto services = servicesSnapshot();
    if (!services.repository || services.configPath.empty())
        return errorDecision(503, "UNAVAILABLE", "Source control is not available.", proposal, json::object());
    // In Git's revision syntax a trailing ^ names the first parent, so abc123^ is the project just
    // before the proposal's commit.
    const std::string revision = commit + "^";
    Decision d;
    std::vector<std::pair<std::string, std::string>> stamped;
    {
        // The lock spans the reads, the rights check and the write, so other holders of this mutex
        // cannot change the file between the text that was checked and the text that is replaced.
        std::lock_guard lock(core::configWriteMutex());
        const auto current = readProjectFile(projectRootOf(services.configPath), proposal->target);
        const auto earlier = services.repository->readFileAt(revision, proposal->target);
        std::string rewritten;
        // A version that cannot be read is passed as empty text. The call either returns a refusal
        // or may fill rewritten, which selects the branch below.
        if (auto refused = checkRestoreRights(*proposal, actor, current.read ? current.bytes : std::string(),
                                              earlier ? *earlier : std::string(), rewritten))
            return *refused;
        // The project gets a new revision, so a copy read before cannot be saved over the restore.
        source_control::LocalCallReply reply;
        if (rewritten.empty()) {
            // Work not committed in the file is never dropped by a proposal's restore.
            reply = source_control::restoreFileToVersion(*services.repository, services.configPath, revision,
                                                         proposal->target, dryRun, false, true);
        } else {
            source_control::WorkingCopyChangeSet change;
            change.writes = {source_control::FileWrite{proposal->target, rewritten}};
            change.refuseDirtyFiles = true;
            change.stampRevisions = true;
            change.sourceRefs = {revision};
            reply = source_control::toLocalCallReply(
                source_control::applyWorkingCopyChange(*services.repository, services.configPath, change, dryRun));
        }
        d = parseLocalReply(reply);
        // The stamped list is carried out of this block so that announceRevised runs after the
        // lock is released.
        if (reply.applied) stamped = std::move(reply.stamped);
    }
    // The reply has its sentence in "error" and its short code in "code", while callers of this
    // service get them in "message" and "error". Both are copied out before either is overwritten:
    // {"error": "File is busy", "code": "BUSY"} gains that sentence as its message, and its error
    // becomes BUSY.
    if (d.status != 200) {
        const std::string message =
            d.body.contains("error") && d.body["error"].is_string() ? d.body["error"].get<std::string>()
                                                                    : "Restore was refused.";
        const std::string code =
            d.body.contains("code") && d.body["code"].is_string() ? d.body["code"].get<std::string>() : "REFUSED";
        d.body["message"] = message;
        d.body["error"] = code;
        return d;
    }
    if (!dryRun) {
        announceRevised(stamped, actor.user);
        store_.mergeResult(id, {{"restoredAt", nowIso()}, {"restoredBy", actor.user}});
        auditProposal(actor.user, actor.role, "AI_PROPOSAL_RESTORED", *proposal, "success", actor.address,
                      "to=" + commit.substr(0, 12) + "^");
        // Read again so that the answer and the notification carry the restoredAt and restoredBy
        // just merged. If the read finds nothing, the earlier copy is returned and no notification
        // goes out.
        if (auto again = store_.get(id)) {
            proposal = std::move(again);
            notifyChanged(*proposal);
        }
    }
    d.body["restoredTo"] = revision;
    d.body["proposal"] = proposalToJson(*proposal);
    return d;
}

// The filing runs the same tag, range and size checks as any other tag write, so an old value can
// be refused if the engineering limits have since changed. The new proposal is filed in the name
// of the actor who asked.
Decision ProposalService::proposeOldValue(std::int64_t id, const Actor& actor) {
    auto proposal = store_.get(id);
    if (!proposal) return errorDecision(404, "NOT_FOUND", "No such proposal.", std::nullopt, json::object());
    if (proposal->kind != ProposalKind::TagWrite || proposal->state != ProposalState::Approved ||
        !proposal->result.contains("oldValue"))
        return errorDecision(409, "NOT_RESTORABLE", "Only an approved tag write has an old value to propose again.",
                             proposal, json::object());
    if (!hasCapability(actor, Capability::AiApprove))
        return errorDecision(403, "FORBIDDEN", "This needs the AiApprove capability.", std::nullopt, json::object());
    const auto value = oldValueOf(proposal->result);
    if (!value)
        return errorDecision(409, "NOT_RESTORABLE", "The old value could not be read back.", proposal, json::object());
    Principal principal;
    principal.kind = PrincipalKind::User;
    principal.name = actor.user;
    principal.role = actor.role;
    principal.clientAddress = actor.address;
    principal.surface = "rest:propose-old-value";
    // The old value is the tag's own, read when the write was made, not text the model was shown.
    const auto filed = fileTagWrite(principal, proposal->target, *value,
                                    "Restore the value this tag held before proposal #" + std::to_string(id) + ".",
                                    false);
    // Every filing refusal becomes a 409, whatever its code; the code and message tell the caller
    // whether, say, tag proposals are off or the tag is gone.
    if (!filed.ok) return errorDecision(409, filed.code, filed.message, proposal, json::object());
    Decision d;
    d.status = 201;
    d.body = {{"proposal", proposalToJson(*filed.proposal)}};
    return d;
}

json ProposalService::listJson(const std::string& state, unsigned limit, std::int64_t beforeId) {
    expireOverdue();
    json rows = json::array();
    for (const auto& p : store_.list(state, limit, beforeId)) {
        json j = proposalToJson(p);
        if (j["newValue"].is_string()) {
            // This reference points into j. The clipped copy is complete before the assignment
            // replaces the string, so the order is sound; the text must not be used after that.
            const auto& text = j["newValue"].get_ref<const std::string&>();
            if (text.size() > 200) j["newValue"] = clipUtf8(text, 200) + "\xE2\x80\xA6";
        }
        // Rows leave out the diff and long values; describe returns the proposal without these
        // cuts.
        j.erase("diff");
        rows.push_back(std::move(j));
    }
    // The count covers all pending proposals, whatever state, limit or beforeId the caller chose
    // for the rows.
    return {{"pendingCount", store_.count("pending")}, {"proposals", std::move(rows)}};
}

Decision ProposalService::describe(std::int64_t id, const Actor& actor) {
    expireOverdue();
    const auto proposal = store_.get(id);
    if (!proposal) return errorDecision(404, "NOT_FOUND", "No such proposal.", std::nullopt, json::object());
    Decision d;
    d.body = {{"proposal", proposalToJson(*proposal)}};
    const auto services = servicesSnapshot();
    if (proposal->kind == ProposalKind::ResourceChange && !services.configPath.empty()) {
        const auto file = readProjectFile(projectRootOf(services.configPath), proposal->target);
        // The caller must tell three shapes apart: a missing file has only exists=false, one that
        // cannot be read or is not UTF-8 has unreadable=true, and otherwise the text comes with
        // its hash. The UTF-8 test matters because the JSON library throws when it serialises
        // invalid text.
        if (!file.exists) d.body["current"] = {{"exists", false}};
        else if (!file.read || !platform::isValidUtf8(file.bytes))
            d.body["current"] = {{"exists", true}, {"unreadable", true}};
        else {
            const auto hash = hashText(file.bytes);
            d.body["current"] = {{"exists", true},
                                 {"content", file.bytes},
                                 {"hash", hash},
                                 {"changedSinceProposal", hash != proposal->baseHash}};
        }
    } else if (proposal->kind == ProposalKind::TagWrite && services.tagEngine) {
        d.body["current"] = tagStateJson(*services.tagEngine, proposal->target);
    }
    const auto settings = settings_.snapshot();
    const bool pending = proposal->state == ProposalState::Pending;
    const bool decide = pending && canApprove(actor, *proposal);
    // This bars only approval. With a separate approver required, someone may still reject their
    // own proposal, so reject below uses decide alone.
    const bool ownBarred = settings.requireSeparateApprover && approvesOwn(actor, *proposal);
    const bool approved = proposal->state == ProposalState::Approved;
    const std::string commit = proposal->result.contains("commit") && proposal->result["commit"].is_string()
                                   ? proposal->result["commit"].get<std::string>()
                                   : std::string();
    // The kind, state, commit and baseHash terms match the refusals in restore. A true flag is no
    // promise, since restore can still be refused, for example when the file holds uncommitted
    // work.
    const bool restore = proposal->kind == ProposalKind::ResourceChange && approved && !commit.empty() &&
                         !proposal->baseHash.empty() && hasCapability(actor, Capability::SourceControl) &&
                         hasCapability(actor, Capability::DesignerAccess);
    // The setting is part of this flag because fileTagWrite refuses every filing while tag
    // proposals are off.
    const bool oldValue = proposal->kind == ProposalKind::TagWrite && approved &&
                          proposal->result.contains("oldValue") && settings.proposeTagWrites &&
                          hasCapability(actor, Capability::AiApprove);
    d.body["can"] = {{"approve", decide && !ownBarred}, {"reject", decide}, {"restore", restore}, {"proposeOldValue", oldValue}};
    d.body["requiresSignature"] = settings.requireESignatureToApprove;
    d.body["tagWritesEnabled"] = settings.proposeTagWrites;
    return d;
}

}  // namespace ostrel::ai
