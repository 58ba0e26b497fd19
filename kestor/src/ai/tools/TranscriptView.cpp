#include "ai/tools/TranscriptView.h"

#include <map>
#include <string>

#include "ai/tools/ToolRegistry.h"

namespace ostrel::ai {

using nlohmann::json;

json transcriptSeenBy(const json& body, const Principal& reader, const ToolRegistry& registry, const ToolGates& gates) {
    if (!body.is_object()) return body;
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array()) return body;
    const auto mayUse = [&](const std::string& tool) {
        const auto spec = registry.find(tool);
        if (!spec || !gates.hasCapability) return false;
        for (const Capability c : spec->capabilities)
            if (!gates.hasCapability(reader, c)) return false;
        return true;
    };
    // Tool call id -> tool name, from the assistant messages that asked for them.
    std::map<std::string, std::string> calledTool;
    for (const auto& m : *messages) {
        const auto calls = m.is_object() ? m.find("toolCalls") : m.end();
        if (calls == m.end() || !calls->is_array()) continue;
        for (const auto& c : *calls)
            if (c.is_object() && c.contains("id") && c["id"].is_string() && c.contains("name") && c["name"].is_string())
                calledTool[c["id"].get<std::string>()] = c["name"].get<std::string>();
    }
    json out = body;
    std::map<std::string, bool> allowed;
    for (auto& m : out["messages"]) {
        if (!m.is_object() || m.value("role", json()) != "tool") continue;
        const auto id = m.find("toolCallId");
        const auto named = id != m.end() && id->is_string() ? calledTool.find(id->get<std::string>()) : calledTool.end();
        const std::string tool = named == calledTool.end() ? std::string() : named->second;
        auto [known, inserted] = allowed.try_emplace(tool, false);
        if (inserted) known->second = !tool.empty() && mayUse(tool);
        if (known->second) continue;
        m["content"] = tool.empty() ? "[withheld: the result of a tool call this transcript does not name]"
                                    : "[withheld: the result of '" + tool + "', a tool you may not use]";
    }
    return out;
}

}  // namespace ostrel::ai
