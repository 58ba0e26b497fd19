#pragma once
// The MCP server: JSON-RPC 2.0 messages of outside AI clients, one per HTTP
// request, over the tool registry; sessions live in memory only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/ToolTypes.h"

namespace ostrel::ai {

class ToolRegistry;

struct McpSession {
    std::string keyId;
    std::string protocolVersion;
    std::chrono::steady_clock::time_point lastUsed;
};

struct McpReply {
    int status = 200;
    std::optional<nlohmann::json> body;
    std::string sessionId;
    // A tool call (with an id) in a live session of the caller's key: the transport may send it as one event.
    bool eventStream = false;
};

// What a resource URI reads: one read tool with its arguments.
struct ResourceRead {
    std::string tool;
    nlohmann::json arguments = nlohmann::json::object();
    std::string mimeType = "application/json";
};

std::optional<ResourceRead> parseResourceUri(const std::string& uri);
std::optional<std::string> percentDecode(const std::string& segment);
std::string percentEncode(const std::string& text);

class McpServer {
public:
    struct Options {
        std::uint64_t maxSessionsPerKey = 16;
        std::uint64_t maxSessions = 256;
        std::int64_t sessionIdleSeconds = 1800;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ReplyCallback = std::function<void(McpReply)>;
    // The known-secret and pattern redaction every tool result and resource passes.
    using Redactor = std::function<std::string(std::string_view)>;

    McpServer(ToolRegistry* registry, std::string serverVersion, Options options);

    // Answers one body exactly once, on this thread or on the thread that ends its tool call.
    void handle(const Principal& principal, const std::string& body, const std::string& sessionId,
                const std::string& protocolHeader, ReplyCallback reply);

    std::string openSession(const std::string& keyId, const std::string& protocolVersion);
    std::optional<McpSession> findSession(const std::string& sessionId, const std::string& keyId);
    bool closeSession(const std::string& sessionId, const std::string& keyId);

    nlohmann::json listPrompts(const Principal& principal) const;
    std::optional<nlohmann::json> getPrompt(const Principal& principal, const std::string& name,
                                            const nlohmann::json& arguments, std::string& error) const;

    // For tests: the time source of session ages.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Set once, before the first message.
    void setRedactor(Redactor redactor) { redact_ = std::move(redactor); }

private:
    void dispatch(const Principal& principal, const nlohmann::json& message, const McpSession& session,
                  const ReplyCallback& reply);
    void expireSessions(std::chrono::steady_clock::time_point now);
    bool usable(const Principal& principal, const std::string& tool) const;

    ToolRegistry* registry_;
    std::string serverVersion_;
    Options options_;
    std::mutex mutex_;
    std::map<std::string, McpSession> sessions_;
    Clock clock_;
    Redactor redact_;
};

}  // namespace ostrel::ai
