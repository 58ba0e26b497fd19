#pragma once
// A stored transcript as one reader may see it: a tool result stays only when
// the reader could have called that tool themselves.

#include <nlohmann/json.hpp>

#include "ai/ToolTypes.h"

namespace ostrel::ai {

class ToolRegistry;

// `body` holds "messages" as the chat turn and agent runs store them; every
// other member is kept as it is.
nlohmann::json transcriptSeenBy(const nlohmann::json& body, const Principal& reader, const ToolRegistry& registry,
                                const ToolGates& gates);

}  // namespace ostrel::ai
