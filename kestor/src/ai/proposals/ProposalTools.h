#pragma once
// The two tools through which the assistant files change proposals.

#include <functional>

namespace ostrel::ai {

class ProposalService;
class ToolRegistry;
class Validator;

// propose_tag_write (switched by `tagWritesOn`) and propose_resource_change
// (whose drafts `validator`, when given, checks first). Both objects must
// outlive the registry.
void registerProposalTools(ToolRegistry& registry, ProposalService& service, std::function<bool()> tagWritesOn,
                           const Validator* validator);

}  // namespace ostrel::ai
