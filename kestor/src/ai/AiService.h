#pragma once
// Ondira, the gateway's assistant: the root that owns its settings, its
// database, the governor of budgets and rate limits, the two work pools and
// the provider directory, and through which every chat and provider test runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/AiGovernor.h"
#include "ai/AiSettingsStore.h"
#include "ai/AiStore.h"
#include "ai/AiWorkPool.h"
#include "ai/ChatTypes.h"
#include "ai/ProviderDirectory.h"
#include "ai/ToolTypes.h"

namespace ostrel::api {
class ITokenVerifier;
}
namespace ostrel::security {
class AuditLogger;
class ISecretStore;
}  // namespace ostrel::security

namespace ostrel::ai {

class AgentService;
class McpKeyStore;
class McpServer;
class SummaryService;
class ProposalService;
class ProposalStore;
class ToolRegistry;
class Validator;
class UserToolService;
struct ReadToolServices;

struct ProviderTestResult {
    bool ok = false;
    std::string errorCode;
    std::string message;
    int httpStatus = 0;
    std::int64_t latencyMs = 0;
    std::string model;
    std::string toolCalling = "unconfirmed";
    std::string toolDetail;
};

// The change proposals of a chat, kept by the proposal stage; the service
// works without one (proposals are then neither filed nor described).
class IProposalLedger {
public:
    virtual ~IProposalLedger() = default;
    virtual void recordUsage(const std::vector<std::int64_t>& ids, const std::string& providerId,
                             const std::string& model, std::uint64_t promptTokens, std::uint64_t completionTokens,
                             std::int64_t transcriptId) = 0;
    // Removes decided proposals older than `days`; the number removed.
    virtual std::int64_t purgeDecided(int days) = 0;
    // {HTTP status, body} of one proposal as `viewer` (user, role, address) may see it.
    virtual std::pair<int, nlohmann::json> describe(std::int64_t id, const std::vector<std::string>& viewer) = 0;
};

class AiService {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    struct Options {
        // Tool calls of chats, agents and people; of MCP keys; of summaries and scripts.
        AiWorkPool::Options toolPool{4, 32};
        std::filesystem::path mcpKeysPath;
        std::string serverVersion;
        // One worker and four queue places are kept for alarm and root-cause agent runs.
        AiWorkPool::Options modelPool{4, 16, 1, 4};
        std::filesystem::path settingsPath;
        std::filesystem::path dbPath;
        Clock clock;
        AiWorkPool::Options mcpToolPool{4, 16};
        AiWorkPool::Options backgroundPool{2, 16};
    };

    AiService(const api::ITokenVerifier* auth, security::AuditLogger* audit, std::function<bool()> tagAccessRestricted,
              Options options);
    ~AiService();
    AiService(const AiService&) = delete;
    AiService& operator=(const AiService&) = delete;

    // Stops the pools (queued chats are answered "STOPPING"); safe to repeat.
    // Never from a pool thread.
    void shutdown();
    void setSecretStore(security::ISecretStore* store);

    void audit(const Principal& principal, const std::string& action, const std::string& target,
               const std::string& result) const;
    void recordProposalUsage(const std::vector<std::int64_t>& ids, const std::string& providerId,
                             const std::string& model, std::uint64_t promptTokens, std::uint64_t completionTokens,
                             std::int64_t transcriptId);
    void retentionTick();
    void runRetention();
    // Every stored secret value (short ones are matched only as whole JSON member values).
    std::vector<std::string> knownSecrets() const;
    std::string redact(std::string_view text) const;

    // The person who granted authority (an MCP key's creator, an agent's author)
    // as they stand now: `gone` when their account no longer exists; `cap` their
    // current role when it holds less than `grantedRole`, so what they granted
    // is capped by it; neither when it holds all of it or cannot be known (a
    // single sign-on user between sign-ins).
    struct GrantorStanding {
        bool gone = false;
        std::optional<std::string> cap;
    };
    GrantorStanding grantorStanding(const std::string& username, const std::string& grantedRole) const;

    // A present result is a refusal (the callbacks are then never called);
    // otherwise `onDone` is called exactly once, from a pool thread.
    std::optional<ChatOutcome> chatAsync(const Principal& principal, ChatInput input, ChatEventSink onEvent,
                                         ChatDone onDone);
    // The two halves of chatAsync, for work that prepares its question after
    // admission: the checks and holds (the principal's place, the request
    // window, the budget estimate), then the turn on the model pool. Dropping
    // a ticket gives its holds back; startChat takes one ticket once.
    struct ChatRun;
    using ChatTicket = std::shared_ptr<ChatRun>;
    std::variant<ChatOutcome, ChatTicket> admitChat(const Principal& principal, ChatInput input);
    std::optional<ChatOutcome> startChat(ChatTicket ticket, ChatEventSink onEvent, ChatDone onDone);
    // The input a ticket will ask with (a summary writes its gathered data into it).
    static ChatInput& ticketInput(const ChatTicket& ticket);
    std::optional<ProviderTestResult> testProviderAsync(const Principal& principal, const std::string& providerId,
                                                        std::function<void(ProviderTestResult)> onDone);

    AiSettingsStore& settings() { return *settings_; }
    AiStore& store() { return *store_; }
    AiGovernor& governor() { return *governor_; }
    const ProviderDirectory& providers() const { return providers_; }
    AiWorkPool& modelPool() { return *modelPool_; }
    std::shared_ptr<AiWorkPool> toolPool() { return toolPool_; }
    // Background work (summary gathering): tools called from it run on its own thread.
    AiWorkPool& backgroundPool() { return *backgroundPool_; }
    const ToolGates& gates() const { return gates_; }
    const api::ITokenVerifier* authManager() const { return auth_; }
    security::AuditLogger* auditLogger() const { return audit_; }
    std::chrono::system_clock::time_point now() const { return clock_(); }
    const Clock& clock() const { return clock_; }
    bool stopping() const { return stopping_.load(); }

    // The registry every tool call passes; `setToolRegistry` replaces what chats use (tests).
    IToolRegistry* toolRegistry() const { return toolRegistry_.get(); }
    void setToolRegistry(std::shared_ptr<IToolRegistry> registry) { toolRegistry_ = std::move(registry); }
    ToolRegistry& tools() { return *tools_; }
    McpKeyStore& mcpKeys() { return *mcpKeys_; }
    McpServer& mcpServer() { return *mcpServer_; }
    UserToolService& userTools() { return *userTools_; }
    // Registers the read-only plant tools once the gateway's components exist.
    void installReadTools(const ReadToolServices& services);
    bool tagAccessRestricted() const { return tagAccessRestricted_ && tagAccessRestricted_(); }

    // Components of later stages, null until they are built.
    IProposalLedger* proposals() const { return proposals_.get(); }
    SummaryService& summaries() { return *summaries_; }
    AgentService& agents() { return *agents_; }
    void setProposalLedger(std::unique_ptr<IProposalLedger> ledger) {
        proposalService_ = nullptr;
        proposals_ = std::move(ledger);
    }
    // Filing and deciding change proposals; null only after setProposalLedger.
    ProposalService* proposalService() const { return proposalService_; }
    // The one draft checker of the gateway (proposal tools, design tools, assist).
    Validator& validator() { return *validator_; }

    struct TestRun;

private:
    ChatOutcome refuseChat(const Principal& principal, const ChatInput& input, const std::string& code,
                           const std::string& message, const std::string& providerId) const;
    void runChatTurn(const std::shared_ptr<ChatRun>& run, AiWorkPool::Deadline& deadline);
    ChatResult chatModelCall(ChatRun& run, const ChatRequest& request, const std::vector<std::string>& secrets,
                             const CancelCheck& cancelled, const DeltaSink& forwardDelta);
    void finishChat(ChatRun& run, ChatOutcome outcome, const std::vector<ChatMessage>* promptMessages,
                    const std::vector<ChatMessage>* addedMessages);
    void runProviderTest(const std::shared_ptr<TestRun>& run, AiWorkPool::Deadline& deadline);
    void finishProviderTest(TestRun& run, ProviderTestResult result);
    ProviderTestResult refuseProviderTest(const Principal& principal, const std::string& providerId,
                                          const std::string& code, const std::string& message) const;
    // A place among the principal's chats in progress, given back by the
    // returned call; empty when the principal already has its most.
    std::function<void()> takeChatSlot(const std::string& label);

    const api::ITokenVerifier* auth_;
    security::AuditLogger* audit_;
    std::function<bool()> tagAccessRestricted_;
    std::shared_ptr<AiWorkPool> toolPool_;
    std::shared_ptr<AiWorkPool> mcpToolPool_;
    std::shared_ptr<AiWorkPool> backgroundPool_;
    std::unique_ptr<AiWorkPool> modelPool_;
    ToolGates gates_;
    std::shared_ptr<ToolRegistry> tools_;
    std::shared_ptr<IToolRegistry> toolRegistry_;
    std::unique_ptr<McpKeyStore> mcpKeys_;
    std::unique_ptr<McpServer> mcpServer_;
    std::unique_ptr<UserToolService> userTools_;
    std::unique_ptr<AiSettingsStore> settings_;
    ProviderDirectory providers_;
    std::unique_ptr<AiStore> store_;
    std::unique_ptr<AiGovernor> governor_;
    std::unique_ptr<ProposalStore> proposalStore_;
    std::unique_ptr<Validator> validator_;
    std::unique_ptr<IProposalLedger> proposals_;
    std::unique_ptr<SummaryService> summaries_;
    std::unique_ptr<AgentService> agents_;
    ProposalService* proposalService_ = nullptr;
    Clock clock_;
    std::atomic<bool> stopping_{false};
    std::mutex chatSlotsMutex_;
    std::map<std::string, std::size_t> chatSlots_;
    std::size_t chatsPerPrincipal_ = 1;
    std::mutex retentionMutex_;
    std::chrono::system_clock::time_point lastRetention_{};
    std::mutex shutdownMutex_;
};

std::filesystem::path resolveAiDataPath(const std::filesystem::path& given, const std::filesystem::path& mcpKeysPath,
                                        const char* defaultName);

}  // namespace ostrel::ai
