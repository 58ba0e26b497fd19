#pragma once
// The project's `alarmPipelines` section: node graphs that each alarm is run
// through. The reader checks structure only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "notify/NotificationSettings.h"

namespace ostrel::core::notify {

enum class PipelineNodeType : std::int32_t {
    Start = 0, End = 1, Delay = 2, Notification = 3, Splitter = 4, Switch = 5, Expression = 6,
    SetProperty = 7, Jump = 8, Script = 9, Webhook = 10, Log = 11, Unknown = 12,
};

struct PipelineNode {
    std::string id;
    PipelineNodeType kind = PipelineNodeType::Unknown;
    std::string type;
    nlohmann::json props = nlohmann::json::object();
};

struct PipelineEdge {
    std::string id;
    std::string fromNode;
    std::string fromPort;
    std::string toNode;
    std::string toPort;
};

struct AlarmPipeline {
    std::string id;
    std::string name;
    std::vector<PipelineNode> nodes;
    std::vector<PipelineEdge> edges;
};

struct PipelineProblem {
    ProblemSeverity severity = ProblemSeverity::Error;
    std::string path;
    std::string pipelineId;
    std::string nodeId;
    std::string message;
};

struct AlarmPipelineSettings {
    bool enabled = false;
    std::vector<AlarmPipeline> pipelines;
    std::vector<PipelineProblem> problems;
};

AlarmPipelineSettings parseAlarmPipelines(const nlohmann::json& document);
// The pipelines the gateway runs, as one document for parseAlarmPipelines: the project
// file's own section and each project's (the designer keeps them per project), in that
// order, each only when it is enabled. The result is enabled when any of them is.
nlohmann::json runnablePipelinesDocument(const nlohmann::json& document);
PipelineNodeType parsePipelineNodeType(std::string_view type);
const AlarmPipeline* findPipeline(const std::vector<AlarmPipeline>& pipelines, const std::string& id);
const PipelineNode* findPipelineNode(const AlarmPipeline& pipeline, const std::string& nodeId);
std::string pipelineStartNode(const AlarmPipeline& pipeline);
std::vector<std::string> pipelineSuccessors(const AlarmPipeline& pipeline, const std::string& nodeId,
                                            const std::string& port);
bool isNumberedOutPort(std::string_view port);
void addPipelineProblem(std::vector<PipelineProblem>& problems, ProblemSeverity severity, std::string path,
                        std::string pipelineId, std::string nodeId, std::string message);
std::string stringMemberOrEmpty(const nlohmann::json& object, const std::string& key);

}  // namespace ostrel::core::notify
