// Bodies an outside AI client posts to the MCP endpoint, through the server's request
// reader: JSON-RPC envelopes, batches, notifications and responses, sessions and protocol
// headers, and the methods behind them (tools with their argument checks and redaction,
// prompts, resources) over a real tool registry and work pool.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/AiWorkPool.h"
#include "ai/SecretRedaction.h"
#include "ai/mcp/McpServer.h"
#include "ai/tools/ToolRegistry.h"
#include "FuzzSupport.h"

using namespace ostrel::ai;
using nlohmann::json;
using ostrel::fuzz::require;

namespace {

// Read tools of the shapes the gateway registers; their answers carry what they were given,
// so the client's text goes back through the response cap and the redaction.
struct Tools {
    std::shared_ptr<AiWorkPool> pool = std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32});
    ToolRegistry registry{ToolGates{[](const Principal& p, Capability c) { return p.capabilities.contains(c); },
                                    [] { return false; }},
                          {}, pool};

    Tools() {
        const auto add = [&](const char* name, ToolClass toolClass, json schema, std::size_t cap) {
            ToolSpec spec;
            spec.name = name;
            spec.description = name;
            spec.toolClass = toolClass;
            spec.capabilities = {Capability::RuntimeAccess};
            spec.inputSchema = std::move(schema);
            spec.maxResponseBytes = cap;
            spec.handler = [](const json& arguments, ToolContext&) {
                if (arguments.value("path", "") == "missing") return ToolResult::error("NOT_FOUND", "no such folder");
                return ToolResult::success({{"arguments", arguments}, {"text", "token sk-ant-0123456789abcdef0123"}});
            };
            registry.add(std::move(spec));
        };
        add("read_tags", ToolClass::Read,
            json::parse(R"({"type":"object","required":["paths"],"properties":{"paths":{"type":"array",
                "maxItems":100,"items":{"type":"string","maxLength":512}}}})"),
            262144);
        add("list_tags", ToolClass::Read,
            json::parse(R"({"type":"object","properties":{"path":{"type":"string"},"limit":{"type":"integer",
                "minimum":1,"maximum":500},"cursor":{"type":"string"}}})"),
            4096);
        add("get_screen", ToolClass::Read,
            json::parse(R"({"type":"object","additionalProperties":false,"required":["project","name"],
                "properties":{"project":{"type":"string"},"name":{"type":"string"}}})"),
            262144);
        add("propose_write", ToolClass::Propose, json::parse(R"({"type":"object"})"), 4096);
    }
};

Principal keyPrincipal() {
    Principal p;
    p.kind = PrincipalKind::McpKey;
    p.keyId = "0a0b0c0d";
    p.name = "bot";
    p.role = "operator";
    p.capabilities = {Capability::RuntimeAccess};
    p.surface = "mcp";
    return p;
}

}  // namespace

// Input: a byte that picks the session (bits 0-1: none, live, unknown) and the protocol header
// (bits 2-3: none, current, older, unknown), then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 256 * 1024) return -1;
    static Tools tools;
    static const Principal principal = keyPrincipal();
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    // A server of its own per input, so sessions opened by one input never change another.
    McpServer server(&tools.registry, "fuzz", {});
    server.setRedactor([](std::string_view text) { return redactSecrets(text); });
    const std::string live = server.openSession(principal.keyId, "2025-06-18");
    static const std::string sessions[] = {"", "", "0123456789abcdef", ""};
    static const std::string headers[] = {"", "2025-11-25", "2025-03-26", "1999-01-01"};
    const std::string session = (data[0] & 3) == 1 ? live : sessions[data[0] & 3];
    const std::string& header = headers[(data[0] >> 2) & 3];

    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        int count = 0;
        McpReply reply;
    };
    auto answer = std::make_shared<Answer>();
    server.handle(principal, body, session, header, [answer](McpReply reply) {
        std::lock_guard lock(answer->mutex);
        ++answer->count;
        answer->reply = std::move(reply);
        answer->done.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // A tool call answers from the pool; its time limit is far below this.
    require(answer->done.wait_for(lock, std::chrono::seconds(20), [&] { return answer->count > 0; }),
            "a body that was never answered");
    require(answer->count == 1, "a body answered twice");
    const McpReply& reply = answer->reply;
    require(reply.status == 200 || reply.status == 202 || reply.status == 400 || reply.status == 404,
            "an answer with another status");
    require(reply.status == 202 ? !reply.body : reply.body.has_value(), "an answer without its body");
    // The tools' own secret never reaches the client (one the client sent may come back in an error).
    if (reply.body && body.find("sk-ant-") == std::string::npos) {
        const std::string text = reply.body->dump(-1, ' ', false, json::error_handler_t::replace);
        require(text.find("sk-ant-0123456789abcdef0123") == std::string::npos, "a secret left unredacted");
    }
    return 0;
}
