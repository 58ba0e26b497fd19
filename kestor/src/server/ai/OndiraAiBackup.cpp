/*
 * Moves the assistant's configuration in and out of a backup as one JSON section. Export takes a
 * snapshot of the settings plus the MCP switches and lists in plain text what the section leaves
 * out. Restore works in two phases: it first parses and validates the whole section without
 * touching anything, then applies it in a fixed order of stored keys, main settings, MCP settings.
 * Problems come back as text for the user, so callers must test for an empty string rather than
 * expect an exception.
 */
#include "server/ai/OndiraAiBackup.h"

#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/AiSettings.h"
#include "ai/mcp/McpKeyStore.h"
#include "platform/LogText.h"

namespace ostrel::api {

using nlohmann::json;

json exportAiBackupSection(ai::AiService* service) {
    if (!service) return nullptr;
    const auto mcp = service->mcpKeys().settings();
    // The format number is what restore tests first, so a change of layout here needs a matching
    // change there.
    return {{"format", 1},
            {"settings", ai::settingsToJson(service->settings().snapshot())},
            {"mcp", {{"enabled", mcp.enabled}, {"allowedOrigins", mcp.allowedOrigins}}},
            {"notIncluded",
             {"Provider API keys: they live in the secrets store. Enter them again on the target (Vestrin > Ondira AI).",
              "MCP API keys: they are credentials. Issue new ones on the target.",
              "The AI database (usage, transcripts, agent run history, proposals): operational history, not "
              "configuration."}}};
}

std::string restoreAiBackupSection(ai::AiService* service, const json& section) {
    if (!service) return "Ondira is not available.";
    // The object test comes first because only an object has named members. The number must be an
    // integer: 1 passes, while 1.0, "1" and a missing format are refused.
    const auto format = section.is_object() ? section.find("format") : section.end();
    const bool formatOne = section.is_object() &&
                           (format != section.end() && format->is_number_integer() && format->get<std::int64_t>() == 1);
    if (!formatOne) return "The Ondira section is not in a format this Kestor understands.";
    const auto settingsJson = section.find("settings");
    if (settingsJson == section.end()) return "The Ondira section has no settings.";
    auto parsed = ai::parseAiSettings(*settingsJson);
    if (!parsed.settings) return parsed.error;
    if (auto problem = ai::validateAiSettings(*parsed.settings)) return *problem;
    // Stays empty when the section has no "mcp" member, and the MCP settings in use are then left
    // as they are.
    std::optional<ai::McpSettings> mcp;
    if (auto m = section.find("mcp"); m != section.end()) {
        if (!m->is_object() || (m->contains("enabled") && !(*m)["enabled"].is_boolean()) ||
            (m->contains("allowedOrigins") && (!(*m)["allowedOrigins"].is_array() ||
                                               (*m)["allowedOrigins"].size() > ai::McpSettings::kMaxAllowedOrigins)))
            return "The Ondira MCP settings are malformed.";
        ai::McpSettings restored;
        // An "mcp" object without "enabled" restores MCP as switched off.
        restored.enabled = m->value("enabled", false);
        if (m->contains("allowedOrigins"))
            for (const auto& origin : (*m)["allowedOrigins"]) {
                if (!origin.is_string()) return "The Ondira MCP allowed origins must be strings.";
                // A backup is a file from outside: its origins pass the same check as the settings route's.
                if (!ai::isAllowedOriginText(origin.get<std::string>())) return "The Ondira MCP settings are malformed.";
                restored.allowedOrigins.push_back(origin.get<std::string>());
            }
        mcp = std::move(restored);
    }
    std::string error;
    std::vector<std::string> dropped;
    {
        // Held from the snapshot to the save, so the providers compared below are still the ones
        // being replaced when the new settings are written.
        std::lock_guard lock(service->settings().changeMutex());
        const ai::AiSettings current = service->settings().snapshot();
        // A stored key goes only to the address it was entered for: a restored
        // provider that points elsewhere (or is new under an old id) loses it.
        for (const auto& restored : parsed.settings->providers) {
            const auto before = current.findProvider(restored.id);
            // Example: a provider restored with the same endpoints keeps its key, and one with a
            // changed endpoint goes on the list if a key is stored for its id.
            if ((!before || !ai::sameProviderEndpoints(*before, restored)) && service->providers().hasKey(restored.id))
                dropped.push_back(restored.id);
        }
        // Removed before the settings change, so a failure leaves no key next to a new address.
        for (const auto& id : dropped) {
            try {
                service->providers().eraseKey(id);
            } catch (const std::exception& e) {
                spdlog::error("[AiService] Could not erase the key of restored provider '{}': {}",
                              platform::sanitizedForLog(id), platform::sanitizedForLog(e.what()));
                // Returning here skips the save, so the old settings stay in force.
                return "The Ondira settings were not restored: the stored key of provider '" + id +
                       "' could not be removed.";
            }
            spdlog::warn("[AiService] The restored provider '{}' points to another address than before, so its stored "
                         "API key was removed. Enter the key again.",
                         platform::sanitizedForLog(id));
        }
        // The parsed settings are moved away here, so nothing below may read them.
        if (!service->settings().save(std::move(*parsed.settings), &error))
            return error.empty() ? std::string("The Ondira settings could not be saved.") : error;
    }
    // Comes last and has its own message, because the main settings are already saved by now and
    // are not rolled back.
    if (mcp && !service->mcpKeys().setSettings(*mcp))
        return "The Ondira settings were restored but the MCP settings could not be saved.";
    return {};
}

}  // namespace ostrel::api
