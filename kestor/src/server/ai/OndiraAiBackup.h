#pragma once
// The assistant's section ("ondira") of configuration backups.

#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::ai {
class AiService;
}

namespace ostrel::api {

// Null without an assistant (the backup then has no such section).
nlohmann::json exportAiBackupSection(ai::AiService* service);
// The first problem, or an empty text when the section was applied.
std::string restoreAiBackupSection(ai::AiService* service, const nlohmann::json& section);

}  // namespace ostrel::api
