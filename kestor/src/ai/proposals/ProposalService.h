#pragma once
// The rules of change proposals: filing (checks, pending caps, expiry), the
// decisions (approve and apply, reject, expire, restore, propose the old value
// again), the detail view and the audit trail of every proposal event.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/AiService.h"
#include "ai/ToolTypes.h"
#include "ai/proposals/ChangeProposal.h"

namespace ostrel::core {
class TagManager;
class TagGroupManager;
}  // namespace ostrel::core
namespace ostrel::api {
class ITokenVerifier;
}
namespace ostrel::security {
class AuditLogger;
class ESignatureService;
}  // namespace ostrel::security
namespace ostrel::source_control {
class ProjectRepository;
}

namespace ostrel::ai {

class AiSettingsStore;
struct AiSettings;
class ProposalStore;

// What approval and filing need of the gateway; handed over once at start-up
// by the proposal controller. Any member may be absent.
struct ProposalServices {
    core::TagManager* tagEngine = nullptr;
    const api::ITokenVerifier* accounts = nullptr;
    source_control::ProjectRepository* repository = nullptr;
    std::string configPath;  // its folder holds projects/
    security::ESignatureService* eSignature = nullptr;
    std::function<void(std::int64_t, const std::string&)> onChanged;
    // A change gave a project a new revision: project, revision, the user who made it.
    std::function<void(const std::string&, const std::string&, const std::string&)> onProjectRevised;
    // Lets an approved write go out as a commanded write where its group asks for one.
    const core::TagGroupManager* tagGroups = nullptr;
};

struct FilingOutcome {
    bool ok = false;
    std::string code;
    std::string message;
    std::optional<ChangeProposal> proposal;

    static FilingOutcome refused(std::string code, std::string message);
};

// Who decides: the signed-in person (or "system" for expiry).
struct Actor {
    std::string user;
    std::string role;
    std::string address;
};

struct ApproveOptions {
    bool dryRun = false;
    std::string password;  // only when approvals must be signed
};

// HTTP status and JSON body of a decision operation.
struct Decision {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

class ProposalService final : public IProposalLedger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr std::size_t kMaxPendingTotal = 200;
    static constexpr std::size_t kMaxPendingPerProposer = 25;

    ProposalService(ProposalStore& store, AiSettingsStore& settings, ToolGates gates, security::AuditLogger* audit,
                    Clock clock);
    ~ProposalService() override;

    // The first wiring also settles the applies a stop of the gateway cut short.
    void wire(ProposalServices services);
    // Called at each step of an apply ("applying", "written", "committed"); a test pauses there.
    using ApplyCheckpoint = std::function<void(std::int64_t id, const std::string& stage)>;
    void setApplyCheckpoint(ApplyCheckpoint checkpoint) { applyCheckpoint_ = std::move(checkpoint); }
    // Brings every proposal left applying to the state its files, commits and
    // tag say; each is recorded and audited. The number settled.
    std::int64_t reconcileInterruptedApplies();
    ProposalServices servicesSnapshot() const;
    // The check a hand-made save of an agent passes, with the actor as its author;
    // set once, before the first decision. Without it no approval changes agents.
    using AgentCheck = std::function<std::pair<bool, nlohmann::json>(const nlohmann::json& agent, const Actor& actor)>;
    void setAgentCheck(AgentCheck check) { agentCheck_ = std::move(check); }

    // Filing. These are what a chat tool, an agent run or a gateway script
    // calls; the principal becomes the proposer ("agent:<name>" for an agent).
    FilingOutcome checkTagWrite(const Principal& caller, const std::string& path, const nlohmann::json& value,
                                const std::string& rationale);
    FilingOutcome checkResourceChange(const Principal& caller, const std::string& path, const std::string& content,
                                      const std::string& rationale, bool create);
    FilingOutcome create(ChangeProposal proposal, const Principal& caller);

    // Decisions and views.
    Decision approve(std::int64_t id, const Actor& actor, const ApproveOptions& options);
    Decision reject(std::int64_t id, const Actor& actor, const std::string& reason);
    Decision restore(std::int64_t id, const Actor& actor, bool dryRun);
    Decision proposeOldValue(std::int64_t id, const Actor& actor);
    Decision describe(std::int64_t id, const Actor& actor);
    // {"pendingCount": n, "proposals": [...]} with long texts shortened and no diffs.
    nlohmann::json listJson(const std::string& state, unsigned limit, std::int64_t beforeId);

    std::int64_t expireOverdue();
    bool canApprove(const Actor& actor, const ChangeProposal& proposal) const;
    // The actor asked for the proposal: they filed it, or it was filed by their agent or key.
    static bool approvesOwn(const Actor& actor, const ChangeProposal& proposal);
    bool hasCapability(const Actor& actor, Capability capability) const;

    // IProposalLedger
    void recordUsage(const std::vector<std::int64_t>& ids, const std::string& providerId, const std::string& model,
                     std::uint64_t promptTokens, std::uint64_t completionTokens, std::int64_t transcriptId) override;
    std::int64_t purgeDecided(int days) override;
    std::pair<int, nlohmann::json> describe(std::int64_t id, const std::vector<std::string>& viewer) override;

    ProposalStore& store() { return store_; }
    std::string nowIso() const;

    // A claim on one proposal id while it is being decided.
    class DecisionClaim {
    public:
        DecisionClaim(ProposalService& service, std::int64_t id);
        ~DecisionClaim();
        DecisionClaim(const DecisionClaim&) = delete;
        DecisionClaim& operator=(const DecisionClaim&) = delete;
        bool claimed() const { return claimed_; }

    private:
        ProposalService& service_;
        std::int64_t id_;
        bool claimed_ = false;
    };

    // Shared steps of the decision operations (public for the controller's tests).
    std::optional<ChangeProposal> recordDecision(ChangeProposal proposal, ProposalState state, const Actor& actor,
                                                 const std::string& reason, nlohmann::json result,
                                                 ProposalState from = ProposalState::Pending);
    void auditProposal(const std::string& user, const std::string& role, const std::string& action,
                       const ChangeProposal& proposal, const std::string& result, const std::string& address,
                       const std::string& extra) const;
    void notifyChanged(const ChangeProposal& proposal) const;
    // Designers holding an older copy of each project learn that it is stale, and by whom.
    void announceRevised(const std::vector<std::pair<std::string, std::string>>& stamped, const std::string& user) const;
    static Decision errorDecision(int status, const std::string& code, const std::string& message,
                                  const std::optional<ChangeProposal>& proposal, const nlohmann::json& extra);
    Decision refuse(ChangeProposal& proposal, const Actor& actor, int status, const std::string& code,
                    const std::string& message, const nlohmann::json& extra);

private:
    // checkTagWrite; `modelText` for a value that may carry what the model was shown redacted.
    FilingOutcome fileTagWrite(const Principal& caller, const std::string& path, const nlohmann::json& value,
                               const std::string& rationale, bool modelText);
    Decision approveTagWrite(ChangeProposal proposal, const Actor& actor, const ApproveOptions& options,
                             const AiSettings& settings, const ProposalServices& services);
    Decision approveResource(ChangeProposal proposal, const Actor& actor, const ApproveOptions& options,
                             const AiSettings& settings, const ProposalServices& services);
    // The checks a hand-made save of a project's agents and tools passes; a refusal, or nothing.
    std::optional<Decision> checkManifestRights(ChangeProposal& proposal, const Actor& actor,
                                                const std::string& currentText, std::string& text);
    // What a restore of a file to `restoredText` needs beyond SourceControl: a refusal, or nothing (with
    // `rewritten` set when the agents it brings back were made the restorer's).
    std::optional<Decision> checkRestoreRights(ChangeProposal& proposal, const Actor& actor,
                                               const std::string& currentText, const std::string& restoredText,
                                               std::string& rewritten);
    // Records an applied change (from applying); answers 200 even when the decision cannot be stored.
    Decision finishApplied(const ChangeProposal& proposal, const Actor& actor, nlohmann::json result);

    // The stored mark of an apply in progress: the row goes pending → applying
    // before anything is changed; its outcome is then recorded from applying,
    // or it goes back to pending when nothing was changed. A mark left open
    // keeps the row applying (blocked here, settled at the next start).
    class ApplyMark {
    public:
        ApplyMark(ProposalService& service, const ChangeProposal& proposal, const Actor& actor,
                  std::vector<std::string> paths);
        ~ApplyMark();
        ApplyMark(const ApplyMark&) = delete;
        ApplyMark& operator=(const ApplyMark&) = delete;
        bool held() const { return held_; }
        // How far the apply got, stored, then the checkpoint.
        void reached(const std::string& stage, const nlohmann::json& outcome = nlohmann::json::object());
        // Nothing was changed: pending again with this reason.
        void release(const std::string& reason);
        // The outcome was recorded (or is left for the next start on purpose).
        void done() { open_ = false; }

    private:
        ProposalService& service_;
        std::int64_t id_;
        nlohmann::json before_;
        nlohmann::json progress_;
        bool held_ = false;
        bool open_ = false;
    };
    void checkpoint(std::int64_t id, const std::string& stage) const;
    void reconcileResource(ChangeProposal& proposal, const ProposalServices& services);
    void reconcileTagWrite(ChangeProposal& proposal);
    bool isBlocked(std::int64_t id) const;
    void block(std::int64_t id);

    ProposalStore& store_;
    AiSettingsStore& settings_;
    ToolGates gates_;
    security::AuditLogger* audit_;
    Clock clock_;
    mutable std::mutex servicesMutex_;
    ProposalServices services_;
    mutable std::mutex claimsMutex_;
    std::set<std::int64_t> claims_;
    // Applied but the decision could not be stored: never applied again until restart.
    std::set<std::int64_t> blocked_;
    AgentCheck agentCheck_;
    ApplyCheckpoint applyCheckpoint_;
    bool reconciled_ = false;
};

// Path rules of proposed project files; an error text, or nothing.
std::optional<std::string> checkProposalPath(const std::string& path);
// The extra rules for a file a proposal creates: {code, message}, or nothing.
std::optional<std::pair<std::string, std::string>> checkNewFilePath(const std::string& path, const std::string& root);
// At most n bytes, never splitting a UTF-8 character.
std::string clipUtf8(std::string_view text, std::size_t n);
// As clipUtf8, with control bytes turned into spaces first.
std::string auditText(std::string_view text, std::size_t n);
// The message of the commit that applies a proposal; its last line is "Ondira-Proposal: <id>".
std::string proposalCommitMessage(const ChangeProposal& proposal, const std::string& approver);
// The folder that holds projects/: the project file's parent, or ".".
std::string projectRootOf(const std::string& configPath);
// "projects/<project>/project.json" of a repository path; empty for fewer than two parts.
std::string manifestPathOf(const std::string& path);

}  // namespace ostrel::ai
