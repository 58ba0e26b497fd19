/*
 * Builds the assistant's parts in dependency order, stops them, and runs the upkeep they share.
 * The constructor makes the pools, then the capability gates, settings and database, and then the
 * governor, tool registry, proposals, MCP server, summaries and agents, each taking references to
 * earlier ones. Tool calls, MCP calls and background work get separate lanes, so a backlog in one
 * does not fill the queue of another. Shutdown first ends running tool handlers and the parts that
 * start work, and only then the pools. Retention, secret redaction and the standing of people who
 * granted authority also live here.
 */
#include "ai/AiService.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "ai/agents/AgentService.h"
#include "ai/mcp/McpKeyStore.h"
#include "ai/mcp/McpServer.h"
#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalStore.h"
#include "ai/proposals/ProposalTools.h"
#include "ai/tools/ReadTools.h"
#include "ai/summaries/SummaryService.h"
#include "ai/validation/AssistTools.h"
#include "ai/validation/Validator.h"
#include "ai/tools/ToolRegistry.h"
#include "ai/tools/UserToolService.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "security/ITokenVerifier.h"

namespace ostrel::ai {

// An explicit path wins; otherwise the file goes beside the MCP key file, so with keys at
// data/keys.json the name ostrel_ai.db gives data/ostrel_ai.db. With neither path the result is
// empty, and the caller's store has to cope with that.
std::filesystem::path resolveAiDataPath(const std::filesystem::path& given, const std::filesystem::path& mcpKeysPath,
                                        const char* defaultName) {
    if (!given.empty()) return given;
    if (!mcpKeysPath.empty()) return mcpKeysPath.parent_path() / defaultName;
    return {};
}

// Neither auth nor audit is owned, and the callbacks built here keep both pointers, so they must
// outlive the service. Either may be null: people then hold no capability through the gates, and
// tool calls leave no audit row.
AiService::AiService(const api::ITokenVerifier* auth, security::AuditLogger* audit,
                     std::function<bool()> tagAccessRestricted, Options options)
    : auth_(auth), audit_(audit), tagAccessRestricted_(std::move(tagAccessRestricted)) {
    clock_ = options.clock ? options.clock : Clock([] { return std::chrono::system_clock::now(); });
    toolPool_ = std::make_shared<AiWorkPool>(options.toolPool);
    mcpToolPool_ = std::make_shared<AiWorkPool>(options.mcpToolPool);
    backgroundPool_ = std::make_shared<AiWorkPool>(options.backgroundPool);
    modelPool_ = std::make_unique<AiWorkPool>(options.modelPool);
    {
        // Below the workers that take chats, so one caller always leaves one free.
        const std::size_t workers = std::max<std::size_t>(1, options.modelPool.workers);
        // At least one worker stays general, however many are reserved. With 4 workers and 1
        // reserved, general is 3 and each principal may have 2 chats; with a single worker nothing
        // is reserved and the limit is 1.
        const std::size_t general = workers - std::min(options.modelPool.reservedWorkers, workers - 1);
        chatsPerPrincipal_ = general > 1 ? general - 1 : 1;
    }
    // Agents and scripts are judged by the capability set they carry, without asking the verifier.
    // Everyone else needs a role that holds the capability, and when a grantor role is set that
    // role must hold it too, so the result is the overlap of both: granted authority never exceeds
    // what the grantor's role has now.
    gates_.hasCapability = [auth](const Principal& p, Capability capability) {
        if (p.kind == PrincipalKind::Agent || p.kind == PrincipalKind::Script) return p.capabilities.contains(capability);
        if (!auth || p.role.empty()) return false;
        api::TokenClaims claims;
        claims.username = p.name;
        claims.role = p.role;
        claims.authSource = "local";
        if (!auth->hasCapability(claims, capability)) return false;
        if (!p.grantorRole) return true;
        claims.role = *p.grantorRole;
        return auth->hasCapability(claims, capability);
    };
    gates_.tagAccessRestricted = tagAccessRestricted_;
    settings_ = std::make_unique<AiSettingsStore>(resolveAiDataPath(options.settingsPath, options.mcpKeysPath, "ostrel_ai.json"));
    store_ = std::make_unique<AiStore>(resolveAiDataPath(options.dbPath, options.mcpKeysPath, "ostrel_ai.db"));
    governor_ = std::make_unique<AiGovernor>(*store_, clock_);
    tools_ = std::make_shared<ToolRegistry>(gates_, [audit](const AuditRow& row) {
        if (audit) audit->log(row.username, row.role, row.action, row.target, row.result, row.ip);
    }, ToolLanes{toolPool_, mcpToolPool_, backgroundPool_});
    // Chats start on the same registry object as everything else. setToolRegistry swaps only this
    // pointer; tools_ keeps the built one, which is also the one shutdown stops.
    toolRegistry_ = tools_;
    // Resolved from the same arguments as the main store, so both work on one database file.
    proposalStore_ = std::make_unique<ProposalStore>(resolveAiDataPath(options.dbPath, options.mcpKeysPath, "ostrel_ai.db"));
    validator_ = std::make_unique<Validator>();
    {
        auto proposalService = std::make_unique<ProposalService>(*proposalStore_, *settings_, gates_, audit, clock_);
        // The setting is read on each call of the lambda, so a change applies without registering
        // the tools again.
        registerProposalTools(*tools_, *proposalService, [this] { return settings_->snapshot().proposeTagWrites; },
                              validator_.get());
        registerAssistTools(*tools_, *validator_);
        // The typed pointer is taken before ownership moves into proposals_, which knows the
        // object only as a ledger. It does not own, so setProposalLedger clears it before
        // replacing the ledger.
        proposalService_ = proposalService.get();
        proposals_ = std::move(proposalService);
    }
    mcpKeys_ = std::make_unique<McpKeyStore>(options.mcpKeysPath);
    mcpServer_ = std::make_unique<McpServer>(tools_.get(), options.serverVersion, McpServer::Options{16, 256, 1800});
    mcpServer_->setRedactor([this](std::string_view text) { return redact(text); });
    userTools_ = std::make_unique<UserToolService>(tools_.get());
    summaries_ = std::make_unique<SummaryService>(*this);
    // Agents get time as a count of 100-nanosecond steps since the clock's epoch: one second is
    // 10,000,000. It comes from clock_, so an injected clock drives agents as well.
    agents_ = std::make_unique<AgentService>(*this, [this] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count() / 100;
    });
    // Set only now because the proposal service is built before the agents it has to ask.
    proposalService_->setAgentCheck([this](const nlohmann::json& agent, const Actor& actor) {
        return agents_->checkProjectAgent(agent, {actor.user, actor.role});
    });
    spdlog::info("[AiService] Ondira registered: tool pool {} thread(s) queue {}, model pool {} thread(s) queue {}; {}.",
                 toolPool_->workerCount(), toolPool_->queueLimit(), modelPool_->workerCount(), modelPool_->queueLimit(),
                 settings_->snapshot().defaultProvider() ? "a provider is configured" : "not configured");
}

AiService::~AiService() { shutdown(); }

void AiService::installReadTools(const ReadToolServices& services) { registerReadTools(*tools_, services); }

void AiService::shutdown() {
    // Held for the whole stop, so a second caller returns only after the first has finished, and
    // then repeats the stops on parts already stopped.
    std::lock_guard lock(shutdownMutex_);
    stopping_.store(true);
    // Running tool handlers end now rather than at their time limits, so the pools stop promptly.
    if (tools_) tools_->stop();
    // Later stages stop their script bridge, agents and user tools here, before the pools.
    if (userTools_) {
        userTools_->stop();
        // The engine stops after the assistant; a handler started later finds none.
        userTools_->setScriptEngine(nullptr);
    }
    if (agents_) agents_->stop();
    if (modelPool_) modelPool_->stop();
    if (backgroundPool_) backgroundPool_->stop();
    if (toolPool_) toolPool_->stop();
    if (mcpToolPool_) mcpToolPool_->stop();
    // The keys' last uses reach the file.
    if (mcpKeys_) mcpKeys_->stop();
}

void AiService::setSecretStore(security::ISecretStore* store) { providers_.setSecretStore(store); }

void AiService::audit(const Principal& principal, const std::string& action, const std::string& target,
                      const std::string& result) const {
    if (!audit_) return;
    audit_->log(principal.label(), principal.role, action, target, result, principal.clientAddress);
}

void AiService::recordProposalUsage(const std::vector<std::int64_t>& ids, const std::string& providerId,
                                    const std::string& model, std::uint64_t promptTokens,
                                    std::uint64_t completionTokens, std::int64_t transcriptId) {
    if (proposals_ && !ids.empty())
        proposals_->recordUsage(ids, providerId, model, promptTokens, completionTokens, transcriptId);
}

// lastRetention_ starts at the clock's epoch, so with a real clock the first tick runs retention
// at once, and later ticks at most hourly. The lock covers only the copy: runRetention takes the
// same mutex, and holding it across that call would deadlock.
void AiService::retentionTick() {
    std::chrono::system_clock::time_point last;
    const auto now = clock_();
    {
        std::lock_guard lock(retentionMutex_);
        last = lastRetention_;
    }
    if (now - last >= std::chrono::hours(1)) runRetention();
}

void AiService::runRetention() {
    const auto now = clock_();
    {
        std::lock_guard lock(retentionMutex_);
        // Stamped before the work, so a pass that fails is not repeated on every tick but waits
        // out the hour.
        lastRetention_ = now;
    }
    const int days = settings_->snapshot().transcriptRetentionDays;
    // With 30 days the cutoff lies 720 hours back. At zero or below it goes unused: finished agent
    // runs and transcripts are then purged whatever their age.
    const std::string cutoff = formatIsoUtc(now - std::chrono::hours(24) * days);
    // The store has logged why; the runs stay until a later pass can remove them.
    if ((days > 0 ? store_->purgeAgentRunsBefore(cutoff) : store_->purgeFinishedAgentRuns()) < 0)
        spdlog::warn("[AiService] Retention could not remove agent runs; they are kept until a later pass.");
    if (proposals_) {
        if (const auto removed = proposals_->purgeDecided(days); removed > 0)
            spdlog::info("[AiService] Retention removed {} decided proposal(s).", removed);
    }
    if (days <= 0) {
        if (const auto removed = store_->purgeTranscripts(); removed > 0)
            spdlog::info("[AiService] Transcripts are off: removed {}.", removed);
    } else if (const auto removed = store_->purgeTranscriptsBefore(cutoff); removed > 0) {
        spdlog::info("[AiService] Retention ({} days) removed {} transcript(s).", days, removed);
    }
}

// Reads the secret store afresh on each call, so a replaced secret is covered from the next call
// on. Names that yield no value or an empty one are skipped. The result holds plain secrets and
// must not be logged.
std::vector<std::string> AiService::knownSecrets() const {
    std::vector<std::string> values;
    auto* store = providers_.secretStore();
    if (!store) return values;
    for (const auto& name : store->listNames())
        if (auto value = store->get(name); value && !value->empty()) values.push_back(std::move(*value));
    return values;
}

std::string AiService::redact(std::string_view text) const { return redactKnownSecrets(text, knownSecrets()); }

AiService::GrantorStanding AiService::grantorStanding(const std::string& username, const std::string& grantedRole) const {
    GrantorStanding standing;
    // The cast also gives null when auth_ is null, and the grantor then counts as present and
    // uncapped.
    const auto* accounts = dynamic_cast<const security::AuthManager*>(auth_);
    if (!accounts) return standing;  // no account system to check against
    if (const auto role = accounts->accountRole(username)) {
        const auto held = accounts->roleCapabilities(*role).value_or(security::CapabilitySet{});
        const auto granted = accounts->roleCapabilities(grantedRole).value_or(security::CapabilitySet{});
        // std::includes needs both sets in the same sorted order. If the grant covers A, B and C
        // and the person now holds A and B, their current role becomes the cap; holding A to D
        // sets none. A current role with no known capabilities counts as holding nothing.
        if (!std::includes(held.begin(), held.end(), granted.begin(), granted.end())) standing.cap = *role;
        return standing;
    }
    // A single sign-on user's role is known only when they sign in.
    if (!username.empty() && accounts->isFederatedUser(username)) return standing;
    standing.gone = true;
    return standing;
}

}  // namespace ostrel::ai
