#pragma once
// The stored form of an agent (projects[].agents), its checks and its JSON forms.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

class IToolRegistry;

enum class AgentTriggerKind { AlarmRaised = 0, AlarmCleared = 1, Schedule = 2, TagCondition = 3, Manual = 4 };
enum class AgentOutput { AlarmNote = 0, NotificationEnrichment = 1, Report = 2, Proposal = 3, Email = 4 };

struct AgentDefinition {
    std::string name;
    bool enabled = false;
    struct Trigger {
        AgentTriggerKind kind = AgentTriggerKind::Manual;
        std::string tagPrefix;
        std::string minPriority;
        std::string cron;
        std::string tag;
        std::string op;
        double value = 0;
        std::int32_t holdOffSec = 60;
    } trigger;
    std::string instructions;
    std::vector<std::string> tools;
    std::string provider;
    std::string model;
    struct Budget {
        std::int64_t tokensPerRun = 20000;
        std::int32_t runsPerHour = 30;
    } budget;
    std::int32_t maxSteps = 6;
    std::int32_t timeoutSec = 60;
    std::vector<AgentOutput> outputs;
    std::string roster;
    struct Author {
        std::string name;
        std::string role;
    } author;
    std::string project;
    bool valid = true;
    std::string problem;

    bool hasOutput(AgentOutput output) const;
    bool hasProposeTool() const;
};

struct AgentDefinitionParse {
    AgentDefinition definition;
    std::vector<std::string> errors;
};

// Every problem found, each with its field path; never throws. Without a
// registry tool names are checked only for type and duplicates.
AgentDefinitionParse parseAgentDefinition(const nlohmann::json& value, const IToolRegistry* registry = nullptr);
nlohmann::json agentDefinitionToJson(const AgentDefinition& definition);
nlohmann::json agentStatusToJson(const AgentDefinition& definition);
bool isValidAgentName(const std::string& name);
bool isAlarmPriorityName(const std::string& name);

// The reader of one JSON object of a definition; errors read path + "." + field + ": " + text.
class AgentFieldReader {
public:
    AgentFieldReader(const nlohmann::json& object, std::string path, std::vector<std::string>& errors);
    void addError(const std::string& field, const std::string& text);
    bool readBool(const char* field, bool& target);
    bool readInt(const char* field, std::int64_t min, std::int64_t max, std::int64_t& target);
    bool readString(const char* field, std::string& target, std::size_t maxBytes);
    void rejectUnknown(std::initializer_list<const char*> allowed);
    bool has(const char* field) const;
    const nlohmann::json& at(const char* field) const;

private:
    const nlohmann::json& object_;
    std::string path_;
    std::vector<std::string>& errors_;
};

}  // namespace ostrel::ai
