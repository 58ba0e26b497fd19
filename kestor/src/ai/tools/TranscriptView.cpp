/*
 * Copies a stored transcript and replaces the content of each tool result its reader may not see.
 * One pass over the messages records which tools were asked for under each call id; a second pass
 * over the copy looks up each result's id there and tests the tools found against the registry and
 * the reader's capabilities. The input stays untouched, and a body without a messages array comes
 * back as it is.
 */
#include "ai/tools/TranscriptView.h"

#include <map>
#include <set>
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
        // A tool the registry does not know counts as refused, so results stored under such a name
        // are withheld.
        if (!spec || !gates.hasCapability) return false;
        for (const Capability c : spec->capabilities)
            if (!gates.hasCapability(reader, c)) return false;
        return true;
    };
    // Tool call id -> the tools asked for under it. The ids come from the provider, so one may
    // name several calls; a result under such an id is shown only to a reader who may use them all.
    std::map<std::string, std::set<std::string>> calledTools;
    // This pass must finish before a result is judged: a later message may reuse an id and add a
    // tool to its set.
    for (const auto& m : *messages) {
        const auto calls = m.is_object() ? m.find("toolCalls") : m.end();
        if (calls == m.end() || !calls->is_array()) continue;
        for (const auto& c : *calls)
            if (c.is_object() && c.contains("id") && c["id"].is_string() && c.contains("name") && c["name"].is_string())
                calledTools[c["id"].get<std::string>()].insert(c["name"].get<std::string>());
    }
    json out = body;
    std::map<std::string, bool> allowed;
    for (auto& m : out["messages"]) {
        if (!m.is_object() || m.value("role", json()) != "tool") continue;
        const auto id = m.find("toolCallId");
        const auto named = id != m.end() && id->is_string() ? calledTools.find(id->get<std::string>()) : calledTools.end();
        if (named == calledTools.end()) {
            m["content"] = "[withheld: the result of a tool call this transcript does not name]";
            continue;
        }
        const std::string* refused = nullptr;
        for (const auto& tool : named->second) {
            // try_emplace reports a name's first appearance, so each tool is judged once per
            // transcript.
            auto [known, inserted] = allowed.try_emplace(tool, false);
            if (inserted) known->second = !tool.empty() && mayUse(tool);
            if (!known->second) {
                // The set is sorted, so an empty name is met first and selects the message that
                // names no tool.
                refused = &tool;
                break;
            }
        }
        if (!refused) continue;
        m["content"] = refused->empty() ? "[withheld: the result of a tool call this transcript does not name]"
                                        : "[withheld: the result of '" + *refused + "', a tool you may not use]";
    }
    return out;
}

}  // namespace ostrel::ai
