#pragma once
// Help on the text of a designer editor (explain, fix, generate, complete):
// one question to the model through the ordinary chat machinery, the code
// pulled from its answer and checked as it would look applied, one retry
// with the problems listed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/ChatTypes.h"
#include "ai/ToolTypes.h"

namespace ostrel::ai {

class AiService;

struct AssistRequest {
    std::string editor;  // "script", "namedQuery" or "expression"
    std::string action;  // "explain", "fix", "generate" or "complete"
    std::string text;
    std::string selection;
    std::optional<std::uint64_t> cursor;
    std::string error;
    std::string resource;
    std::string database;
    std::shared_ptr<CancelToken> cancel;
};

struct AssistOutcome {
    bool ok = false;
    std::string code;
    std::string message;
    std::string explanation;
    std::string suggestion;
    std::string scope;  // "cursor", "selection" or "text"
    nlohmann::json validation;
    std::string provider;
    std::string model;
    TokenUsage usage;
    int attempts = 0;
    std::int64_t transcriptId = 0;
};

// A present outcome finishes the request at once and `done` is never called;
// otherwise `done` is called exactly once, from a worker thread.
std::optional<AssistOutcome> assistAsync(AiService& service, const Principal& principal, AssistRequest request,
                                         std::function<void(AssistOutcome)> done);

std::string extractCodeBlock(const std::string& answer);
std::pair<std::string, std::string> applyAssistScope(const AssistRequest& request, const std::string& code);
std::string assistSystemPrompt(const AssistRequest& request);
std::string assistUserMessage(const AssistRequest& request);
std::string fenceData(const std::string& name, const std::string& data);

}  // namespace ostrel::ai
