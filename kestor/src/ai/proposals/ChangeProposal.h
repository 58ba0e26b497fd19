#pragma once
// One change proposal as it is stored, passed around and shown: a tag write
// or the complete new text of one project file, waiting for a person.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

enum class ProposalKind { TagWrite = 0, ResourceChange = 1 };
// Applying: approved and being applied; the outcome is recorded from it, or
// the start-up reconciliation settles it when the gateway stopped meanwhile.
enum class ProposalState { Pending = 0, Approved = 1, Rejected = 2, Expired = 3, Failed = 4, Applying = 5 };

struct ChangeProposal {
    std::int64_t id = 0;
    ProposalKind kind = ProposalKind::TagWrite;
    std::string target;
    nlohmann::json newValue;
    std::string diff;
    std::string baseHash;  // empty for a new file and for a tag write
    std::string rationale;
    std::string proposer;
    std::string proposerRole;
    std::string surface;
    std::string provider;
    std::string model;
    std::uint64_t promptTokens = 0;
    std::uint64_t completionTokens = 0;
    std::int64_t transcriptId = 0;
    std::string created;  // "%Y-%m-%dT%H:%M:%SZ", compared as text
    std::string expires;
    ProposalState state = ProposalState::Pending;
    std::string approver;
    std::string approverRole;
    std::string decided;
    std::string reason;
    nlohmann::json result = nlohmann::json::object();
};

std::string proposalKindName(ProposalKind kind);
std::string proposalStateName(ProposalState state);
std::optional<ProposalState> parseProposalState(std::string_view text);
// The proposal's form in every reply; resource changes add diff, baseHash and newFile.
nlohmann::json proposalToJson(const ChangeProposal& proposal);

}  // namespace ostrel::ai
