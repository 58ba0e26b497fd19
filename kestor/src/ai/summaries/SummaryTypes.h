#pragma once
// What a scope summary takes, gathers and gives back.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ChatTypes.h"

namespace ostrel::ai {

struct SummaryScope {
    std::string kind;
    std::string id;
};

struct SummaryInput {
    SummaryScope scope;
    bool refresh = false;
    std::shared_ptr<CancelToken> cancel;
};

struct SummaryCitation {
    std::string kind;
    std::string ref;
    bool operator==(const SummaryCitation&) const = default;
};

struct SummaryOutcome {
    bool ok = false;
    std::string code;
    std::string message;
    int status = 200;
    std::string summary;
    std::vector<SummaryCitation> citations;
    std::vector<std::string> dataClasses;
    std::string generatedAt;
    bool cached = false;
    std::string provider;
    std::string model;
    TokenUsage usage;
    std::int64_t transcriptId = 0;
};

namespace summary_detail {

// The plant data of one scope as the model sees it, and the references it supports.
struct Gathered {
    nlohmann::json data = nlohmann::json::object();
    std::set<std::string> tagPaths;
    std::set<std::string> alarmIds;
    std::set<std::string> deviceNames;
    std::string scopeId;
    std::vector<std::string> dataClasses;
    std::string errorCode;
    std::string errorMessage;
    bool truncated = false;
};

}  // namespace summary_detail

}  // namespace ostrel::ai
