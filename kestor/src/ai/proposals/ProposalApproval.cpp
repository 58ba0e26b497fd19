/*
 * Takes a pending proposal through approval: approve() makes the checks both kinds share, then
 * hands over to approveResource or approveTagWrite. A tag write is marked through ApplyMark before
 * the tag is touched, then goes either through the e-signature service or through the plain write
 * pipeline. Both routes end in finishApplied once the value is written, while a value found
 * invalid is recorded as Failed. Other refusals after the mark release it first.
 */
#include <spdlog/spdlog.h>

#include "ai/AiSettingsStore.h"
#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalStore.h"
#include "ai/proposals/ProposalValues.h"
#include "core/TagManager.h"
#include "platform/LogText.h"
#include "security/Capability.h"
#include "security/ESignatureService.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagWritePipeline.h"
#include "tagapi/WriteValues.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// The capability the same change needs when made by hand. For a tag it depends on the path, so two
// tag proposals can need different capabilities.
Capability kindCapability(const ChangeProposal& p) {
    if (p.kind == ProposalKind::ResourceChange) return Capability::DesignerAccess;
    return api::tagWriteNeedsAdmin(p.target) ? Capability::AdminTagWrite : Capability::TagWrite;
}

// Carries the proposal number into the signature request, so the signature can be matched to its
// proposal; the proposer's name goes through auditText with a limit of 128.
std::string signatureComment(const ChangeProposal& p) {
    return "Ondira proposal #" + std::to_string(p.id) + " proposed by " + auditText(p.proposer, 128);
}

}  // namespace

// A person owns a proposal as its proposer, or as the user named under filedFor in its result. A
// filedFor that is missing or not a string matches nobody.
bool ProposalService::approvesOwn(const Actor& actor, const ChangeProposal& proposal) {
    if (proposal.proposer == actor.user) return true;
    const auto filedFor = proposal.result.find("filedFor");
    return filedFor != proposal.result.end() && filedFor->is_string() && *filedFor == actor.user;
}

// Looks at capabilities only. State, expiry and the separate approver rule are checked in
// approve(), so true here does not promise that an approval succeeds.
bool ProposalService::canApprove(const Actor& actor, const ChangeProposal& proposal) const {
    return hasCapability(actor, Capability::AiApprove) && hasCapability(actor, kindCapability(proposal));
}

// The order of the checks matters: claim, block, state, capabilities, separate approver, expiry,
// and only then the apply. A proposal that is already decided is therefore answered with 409
// before any capability is looked at, and leaves no denied row in the audit.
Decision ProposalService::approve(std::int64_t id, const Actor& actor, const ApproveOptions& options) {
    expireOverdue();
    // Claimed before the proposal is read, so that the state checked below is read under the
    // claim. As a local object it lasts until this function returns, which covers the write as
    // well.
    DecisionClaim claim(*this, id);
    if (!claim.claimed())
        return errorDecision(409, "IN_PROGRESS", "This proposal is being decided right now.", std::nullopt, json::object());
    // Asked before the store, because the stored state cannot tell: finishApplied blocks an id
    // exactly when the tag or file was changed but Approved could not be saved.
    if (isBlocked(id))
        return errorDecision(409, "ALREADY_APPLIED",
                             "This proposal was already applied, but its decision could not be stored. It is not "
                             "applied again.",
                             std::nullopt, json::object());
    auto proposal = store_.get(id);
    if (!proposal) return errorDecision(404, "NOT_FOUND", "No such proposal.", std::nullopt, json::object());
    if (proposal->state == ProposalState::Expired)
        return errorDecision(409, "PROPOSAL_EXPIRED", "This proposal has expired.", proposal, json::object());
    // Applying lands here too, so a proposal whose apply has begun cannot be started a second
    // time.
    if (proposal->state != ProposalState::Pending)
        return errorDecision(409, "ALREADY_DECIDED",
                             "This proposal is already " + proposalStateName(proposal->state) + ".", proposal,
                             json::object());
    if (!hasCapability(actor, Capability::AiApprove)) {
        auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", *proposal, "denied", actor.address,
                      "missing=AiApprove");
        return errorDecision(403, "FORBIDDEN", "Approving an Ondira proposal needs the AiApprove capability.",
                             std::nullopt, json::object());
    }
    // AiApprove alone is not enough. For a tag path that needs an admin, the actor must hold both
    // AiApprove and AdminTagWrite.
    const Capability needed = kindCapability(*proposal);
    if (!hasCapability(actor, needed)) {
        const std::string name = security::capabilityToString(needed);
        auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", *proposal, "denied", actor.address,
                      "missing=" + name);
        return errorDecision(403, "FORBIDDEN",
                             "Approving this change needs the " + name + " capability, the same as making it by hand.",
                             std::nullopt, json::object());
    }
    if (settings_.snapshot().requireSeparateApprover && approvesOwn(actor, *proposal)) {
        auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", *proposal, "denied", actor.address,
                      "code=SELF_APPROVAL");
        return errorDecision(403, "FORBIDDEN",
                             "This gateway requires another person to approve a change than the one who asked for it.",
                             std::nullopt, json::object());
    }
    // The times are compared as text, which works because the format runs from year down to
    // second. The limit itself still counts as in time: with an expiry at 10:00:00Z, approval
    // passes at 10:00:00Z and fails at 10:00:01Z. The check is repeated here because time has gone
    // by since expireOverdue().
    if (nowIso() > proposal->expires) {
        if (options.dryRun)
            return errorDecision(409, "PROPOSAL_EXPIRED", "This proposal has expired.", proposal, json::object());
        // Recorded under "system" and not under the actor, since the time limit decided and not
        // the person. If nothing comes back from recording, the reply shows the proposal as it was
        // read.
        auto expired = recordDecision(*proposal, ProposalState::Expired, Actor{"system", "", ""},
                                      "Not approved within its time limit.", json::object());
        return errorDecision(409, "PROPOSAL_EXPIRED", "This proposal has expired.", expired ? expired : proposal,
                             json::object());
    }
    // The apply works from these snapshots from here on, so one approval does not mix old and new
    // settings.
    const auto settings = settings_.snapshot();
    const auto services = servicesSnapshot();
    if (proposal->kind == ProposalKind::ResourceChange)
        return approveResource(std::move(*proposal), actor, options, settings, services);
    return approveTagWrite(std::move(*proposal), actor, options, settings, services);
}

// Ends an approval whose change is already made, so both replies say applied. The decision is
// recorded with Applying as the state it leaves, and result is moved into the reply only after
// recordDecision has used it.
Decision ProposalService::finishApplied(const ChangeProposal& proposal, const Actor& actor, json result) {
    auto updated = recordDecision(proposal, ProposalState::Approved, actor, "", result, ProposalState::Applying);
    Decision d;
    if (updated) {
        d.body = {{"applied", true}, {"proposal", proposalToJson(*updated)}, {"result", std::move(result)}};
        return d;
    }
    // The change is made; answering otherwise would invite a second apply.
    block(proposal.id);
    spdlog::error("[Ondira] Proposal #{} was applied but its decision could not be stored; it stays blocked from "
                  "further approvals until restart.",
                  proposal.id);
    // decisionRecorded appears only in this reply and tells the client that the change was made
    // but not stored as approved. There is no updated proposal to show, so the caller's copy is
    // sent.
    d.body = {{"applied", true},
              {"decisionRecorded", false},
              {"proposal", proposalToJson(proposal)},
              {"result", std::move(result)}};
    return d;
}

Decision ProposalService::approveTagWrite(ChangeProposal proposal, const Actor& actor, const ApproveOptions& options,
                                          const AiSettings& settings, const ProposalServices& services) {
    // Checked at approval as well, so a proposal filed while the switch was on is not applied
    // after it is turned off.
    if (!settings.proposeTagWrites)
        return refuse(proposal, actor, 403, "TAG_PROPOSALS_OFF",
                      "AI tag writes are switched off on this gateway (Ondira settings: AI may propose tag writes).",
                      json::object());
    if (!services.tagEngine)
        return errorDecision(503, "UNAVAILABLE", "The tag engine is not available.", proposal, json::object());
    auto& tags = *services.tagEngine;
    // This one reading supplies the quality check, the range check of a dry run and the old value
    // kept for the result.
    const auto sample = tags.readTag(proposal.target);
    if (!sample || !tags.hasTag(proposal.target))
        return refuse(proposal, actor, 409, "TAG_MISSING", "The tag no longer exists.",
                      json{{"current", {{"exists", false}}}});
    const json current = tagStateJson(tags, proposal.target);
    // Stands before the dry run branch, so a preview is refused on the same ground as a real
    // approval.
    if (sample->quality != core::TagQuality::Good)
        return refuse(proposal, actor, 409, "TAG_QUALITY_BAD",
                      "The tag's quality is " + qualityName(sample->quality) +
                          ", so its current value cannot be trusted. Not applied.",
                      json{{"current", current}});
    // A stored value that cannot be converted will not convert on a later try either, so the
    // proposal ends as Failed instead of staying open.
    const auto value = tagValueFromJson(proposal.newValue);
    if (!value) {
        const std::string reason = "The stored value is not a valid tag value.";
        auto failed = recordDecision(proposal, ProposalState::Failed, actor, reason, json::object());
        return errorDecision(422, "INVALID_VALUE", reason, failed ? failed : proposal, json::object());
    }
    const bool requiresSignature = settings.requireESignatureToApprove;
    // The preview returns before the password and the mark are dealt with. wouldWrite shows the
    // value the range check hands back, beside the proposed one as stored, and requiresSignature
    // lets a client ask for the password ahead of the real approval.
    if (options.dryRun) {
        const auto check = api::checkWriteRange(value, *sample, proposal.target,
                                                api::readEngineeringLimit(tags, proposal.target, "EngLow"),
                                                api::readEngineeringLimit(tags, proposal.target, "EngHigh"));
        if (!check.ok) return errorDecision(400, check.code, check.message, proposal, json{{"current", current}});
        Decision d;
        d.body = {{"dryRun", true},
                  {"kind", "tagWrite"},
                  {"target", proposal.target},
                  {"current", current},
                  {"proposed", proposal.newValue},
                  {"wouldWrite", security::tagValueText(check.value)},
                  {"requiresSignature", requiresSignature},
                  {"proposal", proposalToJson(proposal)}};
        return d;
    }
    // The exact value the tag held, so that writing it back needs no text parsing.
    const json oldValueJson = tagValueToJson(sample->value);
    if (requiresSignature) {
        // Must end here: going on without the service would skip the signature this gateway
        // demands.
        if (!services.eSignature)
            return errorDecision(503, "ESIGNATURE_UNAVAILABLE",
                                 "E-signature is required but not available. Nothing was applied.", proposal,
                                 json::object());
        // Asked for before the mark is taken, so a forgotten password does not move the proposal
        // out of Pending.
        if (options.password.empty())
            return errorDecision(400, "SIGNATURE_REQUIRED",
                                 "Approving needs your password: this gateway requires an e-signature for AI changes.",
                                 proposal, json{{"requiresSignature", true}});
        security::SignatureRequest request;
        request.action = security::SignedActionKind::tagWrite;
        request.targetPath = proposal.target;
        request.value = *value;
        request.meaning = security::SignatureMeaning::approved;
        request.comment = signatureComment(proposal);
        request.username = actor.user;
        request.password = options.password;
        request.clientIp = actor.address;
        // Taken after the checks that need no write and before the write itself. If the gateway
        // stops in between, the proposal is found as Applying and the start-up reconciliation can
        // settle it.
        ApplyMark mark(*this, proposal, actor, {});
        if (!mark.held())
            return errorDecision(409, "ALREADY_DECIDED", "Someone else decided this proposal first.", std::nullopt,
                                 json::object());
        // Checks the signer and writes the tag in one call, so no separate write follows on ok.
        const auto signedResult = services.eSignature->signAndExecute(request);
        // For outcomes that left the tag unwritten: the mark is released with the service's
        // message, and only then is the refusal made.
        const auto refusedUnapplied = [&](int status, const std::string& code) {
            mark.release(signedResult.message);
            return refuse(proposal, actor, status, code, signedResult.message, json::object());
        };
        switch (signedResult.status) {
        case security::SignatureStatus::ok: {
            // Prefers the value the service reports as written; the proposed one stands in when it
            // reports none.
            const core::TagValue written = signedResult.value ? *signedResult.value : *value;
            json result = {{"newValue", security::tagValueText(written)},
                           {"oldValue", signedResult.record ? signedResult.record->oldValue : std::string()},
                           {"oldValueJson", oldValueJson},
                           {"pending", signedResult.pending},
                           {"signed", true},
                           {"chainEntry", signedResult.record ? json(signedResult.record->entryId) : json(nullptr)},
                           {"dataType", core::tagValueTypeName(written)}};
            // The write and its result are noted on the mark before the decision is stored. done()
            // then closes the mark, and finishApplied takes the proposal from Applying to
            // Approved.
            mark.reached("written", result);
            mark.done();
            return finishApplied(proposal, actor, std::move(result));
        }
        case security::SignatureStatus::signerAuthFailed:
            // A wrong password says nothing about the proposal, so the mark is released with the
            // reason the proposal already had, and no Failed decision is recorded.
            mark.release(proposal.reason);
            auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", proposal, "denied", actor.address,
                          "code=SIGNATURE_FAILED");
            return errorDecision(401, "SIGNATURE_FAILED", "Re-authentication failed. Nothing was applied.", proposal,
                                 json::object());
        case security::SignatureStatus::notFound: return refusedUnapplied(409, "TAG_MISSING");
        case security::SignatureStatus::forbidden: return refusedUnapplied(403, "FORBIDDEN");
        case security::SignatureStatus::invalid: {
            // Closed and not released, because the proposal goes straight from Applying to Failed,
            // which is the state change recordDecision is asked for next.
            mark.done();
            auto failed = recordDecision(proposal, ProposalState::Failed, actor, signedResult.message, json::object(),
                                         ProposalState::Applying);
            return errorDecision(400, signedResult.code.empty() ? "INVALID_VALUE" : signedResult.code,
                                 signedResult.message, failed ? failed : proposal, json::object());
        }
        case security::SignatureStatus::throttled: return refusedUnapplied(429, "THROTTLED");
        default: return refusedUnapplied(500, "SIGNATURE_FAILED");
        }
    }
    api::TagWriteRequest request;
    request.path = proposal.target;
    request.value = *value;
    // The write goes out under the approver's name and role, not the proposer's, with policy and
    // audit switched on, so the pipeline judges it as the approver's own write.
    request.claims.username = actor.user;
    request.claims.role = actor.role;
    request.claims.authSource = "local";
    request.clientAddress = actor.address;
    request.audit = true;
    request.enforcePolicy = true;
    api::TagWriteServices writeServices{services.tagEngine, services.accounts, audit_, services.tagGroups};
    ApplyMark mark(*this, proposal, actor, {});
    if (!mark.held())
        return errorDecision(409, "ALREADY_DECIDED", "Someone else decided this proposal first.", std::nullopt,
                             json::object());
    api::WriteOutcome outcome;
    try {
        outcome = api::executeTagWrite(writeServices, request);
    } catch (const std::exception& e) {
        // The exception becomes an ordinary outcome, so the status checks below settle the mark
        // and the reply as for any other result.
        spdlog::error("[Ondira] Proposal #{} could not be applied: {}", proposal.id, platform::sanitizedForLog(e.what()));
        outcome = api::writeFailedOutcome();
    }
    if (outcome.status == 200) {
        // The pipeline's own previous value is preferred, since the tag may have changed after the
        // sample was read at the top; the sample is the fallback.
        json result = {{"oldValue", outcome.oldValueText},
                       {"newValue", outcome.newValueText},
                       {"oldValueJson", outcome.previous ? tagValueToJson(*outcome.previous) : oldValueJson},
                       {"pending", outcome.pending},
                       {"dataType", core::tagValueTypeName(outcome.value)}};
        mark.reached("written", result);
        mark.done();
        return finishApplied(proposal, actor, std::move(result));
    }
    // Status 400 is taken as a verdict on the value, the same status a dry run gives when the
    // range check fails, so the proposal ends as Failed. Any other status releases the mark and
    // goes through refuse().
    if (outcome.status == 400) {
        mark.done();
        auto failed = recordDecision(proposal, ProposalState::Failed, actor, outcome.message, json::object(),
                                     ProposalState::Applying);
        return errorDecision(400, outcome.code, outcome.message, failed ? failed : proposal, json{{"current", current}});
    }
    mark.release(outcome.message);
    return refuse(proposal, actor, outcome.status, outcome.code, outcome.message, json{{"current", current}});
}

}  // namespace ostrel::ai
