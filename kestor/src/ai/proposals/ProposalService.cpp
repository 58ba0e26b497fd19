/*
 * Files change proposals, records what was decided about them, and keeps the stored mark of an
 * apply in progress. A new proposal passes through create, which stamps it, checks the caps and
 * inserts it; later decisions go through recordDecision, which moves the row only from the state
 * it is expected to be in. Auditing and notification follow a stored change, so a decision the
 * store turned down leaves no trace of success. DecisionClaim keeps two threads from deciding one
 * id at once, while ApplyMark persists progress so that an interrupted apply can be settled later.
 * Claims and blocked ids share claimsMutex_; the wired services have their own mutex.
 */
#include "ai/proposals/ProposalService.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ai/AiSettingsStore.h"
#include "ai/AiStore.h"
#include "ai/proposals/ProposalStore.h"
#include "security/AuditLogger.h"

namespace ostrel::ai {

using nlohmann::json;

// Leaves ok false and proposal unset, so callers can test ok alone.
FilingOutcome FilingOutcome::refused(std::string code, std::string message) {
    FilingOutcome out;
    out.code = std::move(code);
    out.message = std::move(message);
    return out;
}

ProposalService::ProposalService(ProposalStore& store, AiSettingsStore& settings, ToolGates gates,
                                 security::AuditLogger* audit, Clock clock)
    : store_(store), settings_(settings), gates_(std::move(gates)), audit_(audit), clock_(std::move(clock)) {
    // Calling an empty std::function throws, so a missing clock is replaced by the system clock
    // before anything asks for the time.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

ProposalService::~ProposalService() = default;

// May be called again to replace the services, but only the first call starts reconciliation:
// std::exchange returns the old flag and sets it in one step under the lock.
void ProposalService::wire(ProposalServices services) {
    bool first = false;
    {
        std::lock_guard lock(servicesMutex_);
        services_ = std::move(services);
        first = !std::exchange(reconciled_, true);
    }
    // Runs after the lock is released. servicesMutex_ is not recursive, and notifyChanged, which
    // recordDecision calls, takes it again through servicesSnapshot.
    if (first) reconcileInterruptedApplies();
}

// Exceptions from the callback are swallowed, because it runs in the middle of an apply and must
// not cut that short.
void ProposalService::checkpoint(std::int64_t id, const std::string& stage) const {
    if (!applyCheckpoint_) return;
    try {
        applyCheckpoint_(id, stage);
    } catch (...) {
    }
}

// Callers must test held() before changing anything: it is false when the row was no longer
// pending or the store could not write. The earlier result is kept in before_, so that release can
// put it back without the "applying" member.
ProposalService::ApplyMark::ApplyMark(ProposalService& service, const ChangeProposal& proposal, const Actor& actor,
                                      std::vector<std::string> paths)
    : service_(service), id_(proposal.id), before_(proposal.result) {
    ChangeProposal marked = proposal;
    marked.approver = actor.user;
    marked.approverRole = actor.role;
    progress_ = {{"stage", "applying"}, {"paths", paths}, {"started", service_.nowIso()}};
    if (!before_.is_object()) before_ = json::object();
    marked.result = before_;
    marked.result["applying"] = progress_;
    held_ = service_.store_.beginApply(id_, marked);
    open_ = held_;
    if (held_) service_.checkpoint(id_, "applying");
}

ProposalService::ApplyMark::~ApplyMark() {
    // True for a mark that was never held as well as for one that was released or finished.
    if (!open_) return;
    // The outcome is unknown here: never applied again until the next start settles it.
    service_.block(id_);
    spdlog::error("[Ondira] Proposal #{} was left being applied; it is settled when the gateway next starts.", id_);
}

// Stores the earlier result plus the updated progress, since setApplyProgress replaces the whole
// column. An outcome given at one stage stays in progress_ when a later stage passes none. The
// store is written before the checkpoint runs, so whoever pauses there finds the stage already
// recorded.
void ProposalService::ApplyMark::reached(const std::string& stage, const json& outcome) {
    if (!held_) return;
    progress_["stage"] = stage;
    if (!outcome.empty()) progress_["outcome"] = outcome;
    json result = before_;
    result["applying"] = progress_;
    service_.store_.setApplyProgress(id_, result);
    service_.checkpoint(id_, stage);
}

void ProposalService::ApplyMark::release(const std::string& reason) {
    if (!open_) return;
    // Cleared first, so the destructor does not block the id and log an error for a mark that was
    // given back.
    open_ = false;
    // If the row cannot return to pending it may still say applying, so the id is blocked in this
    // process as well.
    if (!service_.store_.abandonApply(id_, before_, reason)) service_.block(id_);
}

// Returns a copy, so callbacks can be invoked without holding the mutex. The raw pointers inside
// still refer to the shared objects.
ProposalServices ProposalService::servicesSnapshot() const {
    std::lock_guard lock(servicesMutex_);
    return services_;
}

std::string ProposalService::nowIso() const { return formatIsoUtc(clock_()); }

ProposalService::DecisionClaim::DecisionClaim(ProposalService& service, std::int64_t id) : service_(service), id_(id) {
    std::lock_guard lock(service_.claimsMutex_);
    // insert reports false when the id is already claimed; the second claimant then holds nothing
    // and must not go on.
    claimed_ = service_.claims_.insert(id).second;
}

ProposalService::DecisionClaim::~DecisionClaim() {
    // A claim that lost must not erase the entry, or it would free the id while the winner is
    // still deciding.
    if (!claimed_) return;
    std::lock_guard lock(service_.claimsMutex_);
    service_.claims_.erase(id_);
}

bool ProposalService::isBlocked(std::int64_t id) const {
    std::lock_guard lock(claimsMutex_);
    return blocked_.contains(id);
}

void ProposalService::block(std::int64_t id) {
    std::lock_guard lock(claimsMutex_);
    blocked_.insert(id);
}

FilingOutcome ProposalService::create(ChangeProposal proposal, const Principal& caller) {
    // Overdue proposals are expired first so they no longer count towards the caps below.
    expireOverdue();
    proposal.proposer = caller.label();
    proposal.proposerRole = caller.role;
    proposal.surface = caller.surface;
    // Who asked for it, for the rule that another person approves.
    const std::string filedFor = caller.kind == PrincipalKind::User ? caller.name : caller.grantor;
    if (!filedFor.empty()) proposal.result["filedFor"] = filedFor;
    // One reading of the clock serves both times, so they differ by exactly the configured
    // minutes: with 60, a proposal created at 10:00 expires at 11:00.
    const auto now = clock_();
    const auto ttl = settings_.snapshot().proposalTtlMinutes;
    proposal.created = formatIsoUtc(now);
    proposal.expires = formatIsoUtc(now + std::chrono::minutes(ttl));
    proposal.state = ProposalState::Pending;
    proposal.id = 0;
    if (!store_.openError().empty())
        return FilingOutcome::refused("UNAVAILABLE", "Change proposals cannot be stored right now.");
    const auto pending = store_.countPending(proposal.proposer);
    // The caps are inclusive: a proposer with 25 waiting is refused the 26th, and with 200 waiting
    // in total everyone is refused.
    if (pending.total >= static_cast<std::int64_t>(kMaxPendingTotal) ||
        pending.proposer >= static_cast<std::int64_t>(kMaxPendingPerProposer))
        return FilingOutcome::refused(
            "TOO_MANY_PENDING",
            "Too many proposals are waiting for approval. Ask a person to approve or reject some first.");
    const auto id = store_.insert(proposal);
    if (id == 0) return FilingOutcome::refused("UNAVAILABLE", "The proposal could not be stored.");
    proposal.id = id;
    auditProposal(caller.label(), caller.role, "AI_PROPOSAL_CREATED", proposal, "success", caller.clientAddress, "");
    notifyChanged(proposal);
    FilingOutcome out;
    out.ok = true;
    out.proposal = std::move(proposal);
    return out;
}

// Returns the proposal as stored, or nothing when the row was not in state `from` or the write
// failed; neither case is audited or announced.
std::optional<ChangeProposal> ProposalService::recordDecision(ChangeProposal proposal, ProposalState state,
                                                              const Actor& actor, const std::string& reason,
                                                              json result, ProposalState from) {
    proposal.state = state;
    proposal.approver = actor.user;
    proposal.approverRole = actor.role;
    proposal.decided = nowIso();
    proposal.reason = reason;
    proposal.result = std::move(result);
    if (!store_.decide(proposal.id, state, proposal, from)) return std::nullopt;
    const char* action = "AI_PROPOSAL_CREATED";
    switch (state) {
    case ProposalState::Approved: action = "AI_PROPOSAL_APPROVED"; break;
    case ProposalState::Rejected: action = "AI_PROPOSAL_REJECTED"; break;
    case ProposalState::Expired: action = "AI_PROPOSAL_EXPIRED"; break;
    case ProposalState::Failed: action = "AI_PROPOSAL_FAILED"; break;
    default: break;
    }
    const std::string extra = state != ProposalState::Approved && !reason.empty() ? "reason=" + reason : "";
    auditProposal(actor.user, actor.role, action, proposal, state == ProposalState::Failed ? "failure" : "success",
                  actor.address, extra);
    notifyChanged(proposal);
    return proposal;
}

// Free text goes through auditText, which clips it and turns control bytes into spaces, so a line
// break in a target cannot split the entry.
void ProposalService::auditProposal(const std::string& user, const std::string& role, const std::string& action,
                                    const ChangeProposal& p, const std::string& result, const std::string& address,
                                    const std::string& extra) const {
    if (!audit_) return;
    std::string detail = "proposal=" + std::to_string(p.id) + " kind=" + proposalKindName(p.kind) +
                         " target=" + auditText(p.target, 200) + " proposer=" + auditText(p.proposer, 128) +
                         " proposerRole=" + auditText(p.proposerRole, 64) + " approver=" + auditText(p.approver, 128) +
                         " approverRole=" + auditText(p.approverRole, 64) + " surface=" + auditText(p.surface, 64);
    // An empty base hash on a resource change means there was no earlier file to compare with,
    // hence a creation.
    if (p.kind == ProposalKind::ResourceChange && p.baseHash.empty()) detail += " op=create";
    if (!p.model.empty()) detail += " model=" + auditText(p.model, 96);
    if (!extra.empty()) detail += " " + auditText(extra, 400);
    audit_->log(user, role, action, detail, result, address);
}

void ProposalService::notifyChanged(const ChangeProposal& proposal) const {
    const auto services = servicesSnapshot();
    if (!services.onChanged) return;
    // The change is already stored at this point, so a failing listener must not turn it into an
    // error for the caller.
    try {
        services.onChanged(proposal.id, proposalStateName(proposal.state));
    } catch (...) {
    }
}

void ProposalService::announceRevised(const std::vector<std::pair<std::string, std::string>>& stamped,
                                      const std::string& user) const {
    if (stamped.empty()) return;
    const auto services = servicesSnapshot();
    if (!services.onProjectRevised) return;
    for (const auto& [project, revision] : stamped) {
        // Caught for each project separately, so one failure does not keep the remaining projects
        // from being announced.
        try {
            services.onProjectRevised(project, revision, user);
        } catch (const std::exception& e) {
            spdlog::warn("[Ondira] Project '{}' changed; telling the designers failed: {}", auditText(project, 200),
                         auditText(e.what(), 300));
        }
    }
}

Decision ProposalService::errorDecision(int status, const std::string& code, const std::string& message,
                                        const std::optional<ChangeProposal>& proposal, const json& extra) {
    Decision d;
    d.status = status;
    d.body = {{"error", code}, {"message", message}};
    if (proposal) d.body["proposal"] = proposalToJson(*proposal);
    // Copied last, so a key in extra replaces a standard one of the same name, such as "message".
    if (extra.is_object())
        for (const auto& [key, value] : extra.items()) d.body[key] = value;
    return d;
}

// Turns down the attempt, not the proposal: the state is left alone and a pending row can be tried
// again. The message is also set on the caller's object, so the returned body shows it.
Decision ProposalService::refuse(ChangeProposal& proposal, const Actor& actor, int status, const std::string& code,
                                 const std::string& message, const json& extra) {
    store_.setReason(proposal.id, message);
    proposal.reason = message;
    auditProposal(actor.user, actor.role, "AI_PROPOSAL_DENIED", proposal, "denied", actor.address, "code=" + code);
    return errorDecision(status, code, message, proposal, extra);
}

std::int64_t ProposalService::expireOverdue() {
    std::int64_t count = 0;
    for (auto& p : store_.listExpired(nowIso())) {
        {
            std::lock_guard lock(claimsMutex_);
            // Someone is deciding this one now; that decision settles it, or a later sweep finds
            // it again.
            if (claims_.contains(p.id)) continue;
        }
        p.state = ProposalState::Expired;
        p.decided = nowIso();
        p.reason = "Not approved within its time limit.";
        // The claim check was made under a lock that is already released, so the conditional
        // update has the last word; a row that moved meanwhile is not audited or counted.
        if (!store_.decide(p.id, ProposalState::Expired, p)) continue;
        auditProposal("system", "", "AI_PROPOSAL_EXPIRED", p, "success", "", "");
        notifyChanged(p);
        ++count;
    }
    return count;
}

bool ProposalService::hasCapability(const Actor& actor, Capability capability) const {
    // Without a gate the answer is no.
    if (!gates_.hasCapability) return false;
    Principal p;
    p.kind = PrincipalKind::User;
    p.name = actor.user;
    p.role = actor.role;
    p.clientAddress = actor.address;
    return gates_.hasCapability(p, capability);
}

void ProposalService::recordUsage(const std::vector<std::int64_t>& ids, const std::string& providerId,
                                  const std::string& model, std::uint64_t promptTokens,
                                  std::uint64_t completionTokens, std::int64_t transcriptId) {
    store_.recordUsage(ids, providerId, model, promptTokens, completionTokens, transcriptId);
}

std::int64_t ProposalService::purgeDecided(int days) {
    // Zero or a negative number would put the cutoff at or after the present and take in fresh
    // decisions, so at least one day is kept.
    if (days < 1) days = 1;
    const auto cutoff = clock_() - std::chrono::hours(24) * days;
    return store_.purgeDecidedBefore(formatIsoUtc(cutoff));
}

// Reads viewer by position: user, role, address. Missing entries stay empty, and the overload
// taking an Actor does the work.
std::pair<int, json> ProposalService::describe(std::int64_t id, const std::vector<std::string>& viewer) {
    Actor actor;
    if (viewer.size() > 0) actor.user = viewer[0];
    if (viewer.size() > 1) actor.role = viewer[1];
    if (viewer.size() > 2) actor.address = viewer[2];
    auto d = describe(id, actor);
    return {d.status, std::move(d.body)};
}

}  // namespace ostrel::ai
