/*
 * Prefixes a principal's name with its kind, as in "agent:bob"; kinds without a case give the bare
 * name.
 */
#include "ai/ToolTypes.h"

namespace ostrel::ai {

std::string Principal::label() const {
    switch (kind) {
    case PrincipalKind::McpKey:
        return "key:" + name;
    case PrincipalKind::Agent:
        return "agent:" + name;
    case PrincipalKind::Script:
        return "script:" + name;
    default:
        return name;
    }
}

}  // namespace ostrel::ai
