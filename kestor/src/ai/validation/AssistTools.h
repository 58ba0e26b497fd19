#pragma once
// Read-only tools that help the assistant draft designer content: the
// scripting API, the component catalog, UDTs, the named-query schema and a
// draft check that files nothing.

namespace ostrel::ai {

class ToolRegistry;
class Validator;

void registerAssistTools(ToolRegistry& registry, Validator& validator);

}  // namespace ostrel::ai
